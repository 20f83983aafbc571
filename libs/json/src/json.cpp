#include "integrations/json.hpp"
