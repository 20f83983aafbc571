// The self-test program: hands the registry of the library's cases to the harness.
#include <array>

#include "integrations/harness.hpp"
#include "test_registry.inc"

int main(int argc, char** argv) {
  integrations::harness::test_main_static(argc, argv, integrations::TEST_REGISTRY);
}
