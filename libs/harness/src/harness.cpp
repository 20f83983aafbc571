#include "integrations/harness.hpp"
