// JSON written as text in a test, read as the page's payloads are read: the keys kept in
// their order. Header only.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/json.hpp"

namespace kithward_test {

// The value of `text`; a text that does not parse fails the current test and reads as null.
inline kithward_core::json::Value parse_json(std::string_view text) {
    auto value = kithward_core::json::parse_ordered(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(kithward_core::json::Value());
}

}  // namespace kithward_test
