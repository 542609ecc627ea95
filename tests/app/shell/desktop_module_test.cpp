/*
 * Tests the desktop module's display check and its loader. ScopedVariable sets DISPLAY and
 * WAYLAND_DISPLAY for each case and restores them afterwards, so cases do not leak into each other
 * or into later tests.
 */
#include "app/shell/desktop_module.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/cases.hpp"

namespace {

namespace desktop = kithward_lib::shell::desktop;

// Sets an environment variable (or removes it) for the test's length.
class ScopedVariable {
  public:
    // Reads the old value before setting the new one. A variable that was unset leaves old_ empty,
    // so the destructor unsets it again instead of writing an empty string.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Only the caller's pointer is kept, so the name must outlive the object; the string literals
    // used here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DesktopModule, ADisplayIsAvailableWhenTheSessionNamesOne) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        bool available;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, false},
        {"both empty", "", "", false},
        {"X display", ":0", std::nullopt, true},
        {"Wayland display", std::nullopt, "wayland-0", true},
        {"empty X display, Wayland display", "", "wayland-0", true},
    };
    // The cases show that an empty variable counts as unset and that either variable alone is
    // enough.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        ScopedVariable display("DISPLAY", c.display);
        ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(desktop::display_available(), c.available);
    });
}

// The test program's folder holds no module: loading says which file it looked for.
TEST(DesktopModule, AMissingModuleIsAnErrorNamingTheFile) {
    auto entry = desktop::load();
    ASSERT_FALSE(entry.has_value());
    EXPECT_NE(entry.error().message.find(desktop::kModuleFile), std::string::npos)
        << entry.error().message;
}

}  // namespace
