/*
 * Tests the lookup of the app's folders and the conversion of raw path bytes to text. ScopedEnv
 * sets or clears one variable and restores it on destruction, so each case runs with HOME fixed
 * and the three XDG variables set as given. A variable is used only when it is a non-empty
 * absolute path; otherwise the folder falls back to its default under HOME. The second test checks
 * path_text's replacement of invalid UTF-8 and compares each input with is_valid_utf8.
 */
#include "app/platform/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "core/text/text.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::platform::paths {
namespace {

// Sets or unsets environment variables for one scope and puts them back afterwards.
class ScopedEnv {
  public:
    // The old value is copied before setenv, since the pointer returned by getenv may not stay
    // valid once the variable changes.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Kept as a raw pointer, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppDirs, FollowTheXdgVariablesAndFallBackToHome) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg_config;
        std::optional<std::string> xdg_cache;
        std::optional<std::string> xdg_data;
        std::string config;
        std::string cache;
        std::string data;
    };
    const Case cases[] = {
        {"variables set", "/x/config", "/x/cache", "/x/data", "/x/config/com.kithward.desktop",
         "/x/cache/com.kithward.desktop", "/x/data/com.kithward.desktop"},
        {"variables unset", std::nullopt, std::nullopt, std::nullopt,
         "/home/u/.config/com.kithward.desktop", "/home/u/.cache/com.kithward.desktop",
         "/home/u/.local/share/com.kithward.desktop"},
        {"empty values ignored", "", "", "", "/home/u/.config/com.kithward.desktop",
         "/home/u/.cache/com.kithward.desktop", "/home/u/.local/share/com.kithward.desktop"},
        {"relative values ignored", "rel/config", "rel/cache", "rel/data",
         "/home/u/.config/com.kithward.desktop", "/home/u/.cache/com.kithward.desktop",
         "/home/u/.local/share/com.kithward.desktop"},
    };
    // Declared outside the loop, so HOME stays fixed for every case while the three XDG scopes are
    // rebuilt and restored on each iteration.
    ScopedEnv home("HOME", "/home/u");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
        ScopedEnv cache("XDG_CACHE_HOME", c.xdg_cache);
        ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
        EXPECT_EQ(app_config_dir()->string(), c.config);
        EXPECT_EQ(app_cache_dir()->string(), c.cache);
        EXPECT_EQ(app_data_dir()->string(), c.data);
    }
}

TEST(PathText, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        bool valid;
    };
    // U+FFFD encoded in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // Each maximal invalid prefix becomes one replacement: the cut-off sequence E2 82 before z
    // gives a single U+FFFD. The surrogate ED A0 80, the overlong C0 AF and F4 90 80 80 above
    // U+10FFFF cannot continue past their first byte, so they give one replacement per byte:
    // three, two and four.
    const Case cases[] = {
        {"ascii", "/a/b", "/a/b", true},
        {"chinese", "/家/暖邻", "/家/暖邻", true},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        {"latin-1 byte", "caf\xE9", "caf" + r, false},
        {"truncated sequence is one replacement", "a\xE2\x82z", "a" + r + "z", false},
        {"surrogate bytes each replaced", "\xED\xA0\x80", r + r + r, false},
        {"overlong", "\xC0\xAF", r + r, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(path_text(c.bytes), c.text);
        EXPECT_EQ(kithward_core::text::is_valid_utf8(c.bytes), c.valid);
    });
}

}  // namespace
}  // namespace kithward_lib::platform::paths
