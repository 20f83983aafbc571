// The harness with no cases: whatever its command line, it can only refuse it, print help or a
// listing, or run nothing.
#include <span>

#include "integrations/harness.hpp"

int main(int argc, char** argv) {
  integrations::harness::test_main_static(argc, argv, {});
  return 0;
}
