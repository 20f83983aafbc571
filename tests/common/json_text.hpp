// Test documents are written as JSON text; a typo in one must fail the test that uses it, not
// quietly read as null.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "integrations/json.hpp"

namespace integrations::test_support {

inline json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    ADD_FAILURE() << "bad test JSON: " << value.error().to_string() << "\n" << text;
    return {};
  }
  return std::move(*value);
}

}  // namespace integrations::test_support
