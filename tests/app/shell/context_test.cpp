/*
 * Checks the shell context that comes from the built-in configuration. context_builder with no
 * overrides must give the built-in identity, window size and flags, no content security policy and
 * one updater endpoint. build_context must reject any configuration or grant text that does not
 * fit the program. Each failing case edits the built-in JSON in one place, so it differs from a
 * valid pair by exactly one change, and only the start of each error message is compared.
 */
#include "app/shell/context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/cases.hpp"

namespace {

using kithward_lib::shell::build_context;
using kithward_lib::shell::builtin_config_json;
using kithward_lib::shell::builtin_grant_json;
using kithward_lib::shell::context_builder;

// An empty argument means no overrides, so every field must hold its built-in value. The minimum
// size of 1024 by 720 stays below the initial 1280 by 820, which is the rule the last failing case
// below breaks.
TEST(BuiltinContext, CarriesTheIdentityAndTheWindow) {
    auto context = context_builder({});
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->product_name, "Kithward");
    EXPECT_EQ(context->version, "1.0.0");
    EXPECT_EQ(context->identifier, "com.kithward.desktop");
    EXPECT_EQ(context->package_description, "Kithward desktop shell");
    EXPECT_EQ(context->window.label, "main");
    EXPECT_EQ(context->window.title, "Kithward");
    EXPECT_EQ(context->window.page, "index.html");
    EXPECT_EQ(context->window.width, 1280u);
    EXPECT_EQ(context->window.height, 820u);
    EXPECT_EQ(context->window.min_width, 1024u);
    EXPECT_EQ(context->window.min_height, 720u);
    EXPECT_TRUE(context->window.resizable);
    EXPECT_FALSE(context->window.centered);
    EXPECT_FALSE(context->window.maximized);
    EXPECT_FALSE(context->window.private_browsing);
    EXPECT_FALSE(context->content_security_policy.has_value());
    ASSERT_EQ(context->updater.endpoints.size(), 1u);
    EXPECT_TRUE(context->updater.endpoints[0].ends_with("/updates/kithward/latest.json"));
}

TEST(BuildContext, FailsOnAConfigurationThatDoesNotFitTheProgram) {
    const std::string config(builtin_config_json());
    const std::string grant(builtin_grant_json());
    // Replaces only the first occurrence. It records a failure when the search text is absent,
    // before text.replace is reached with npos, which would throw std::out_of_range.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string config;
        std::string grant;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"another version", replace(config, "\"1.0.0\"", "\"2.0.0\""), grant,
         "identity: \"version\" is \"2.0.0\", the program is built as \"1.0.0\""},
        {"another identifier", replace(config, "com.kithward.desktop", "org.other"), grant,
         "identity: \"identifier\" is \"org.other\", the program is built as "
         "\"com.kithward.desktop\""},
        {"grant bound to another window", config,
         replace(grant, "\"window\": \"main\"", "\"window\": \"side\""),
         "grant: bound to window \"side\", which is not configured"},
        {"broken JSON", config + "}", grant, "configuration: trailing characters"},
        {"minimum larger than the window",
         replace(config, "\"min_width\": 1024", "\"min_width\": 2000"), grant,
         "window: the minimum size exceeds the initial size"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Empty overrides again. Errors are matched by prefix only, so any text after the stated
        // message is not compared.
        auto context = build_context(c.config, c.grant, {});
        ASSERT_FALSE(context);
        EXPECT_TRUE(context.error().message.starts_with(c.error)) << context.error().message;
    });
}

}  // namespace
