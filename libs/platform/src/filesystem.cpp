#include "integrations/platform.hpp"
