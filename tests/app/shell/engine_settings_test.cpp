// The engine settings the window starts with: the processor's painting only on a machine
// without a render node, never over the user's own choice, and what counts as a render node.
#include "app/shell/engine_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace {

namespace engine = kithward_lib::shell::engine_settings;
using kithward_test::for_each_case;
using kithward_test::TempWorkspace;

// The only variable that chosen is expected to return in these cases, compared by name and value.
constexpr std::string_view kPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

TEST(EngineSettings, TheProcessorPaintsOnlyWithoutAGraphicsProcessorAndTheUsersChoice) {
    struct Case {
        std::string name;
        bool has_render_node;
        std::vector<std::string_view> user_set;
        std::vector<engine::Variable> expected;
    };
    // chosen sets kPainting to 1 only when there is no render node and the user has not set
    // kPainting; other variables the user set do not matter.
    const Case cases[] = {
        {"no render node", false, {}, {{kPainting, "1"}}},
        {"no render node, other variables set",
         false,
         {"WEBKIT_DISABLE_DMABUF_RENDERER"},
         {{kPainting, "1"}}},
        {"no render node, the user chose", false, {kPainting}, {}},
        {"a render node", true, {}, {}},
        {"a render node, the user chose", true, {kPainting}, {}},
    };
    for_each_case(cases, [](const Case& c) {
        // Answers from the case's list, so the test changes no real environment variable.
        const auto user_set = [&c](std::string_view name) {
            return std::find(c.user_set.begin(), c.user_set.end(), name) != c.user_set.end();
        };
        EXPECT_EQ(engine::chosen(c.has_render_node, user_set), c.expected);
    });
}

TEST(EngineSettings, ARenderNodeIsAnEntryNamedRenderD) {
    struct Case {
        std::string name;
        std::vector<std::string> entries;  // made in the folder
        bool folder;                       // whether the folder is there at all
        bool expected;
    };
    // An entry whose name begins with renderD counts, whatever its number; card0 alone does not.
    const Case cases[] = {
        {"no folder", {}, false, false},
        {"an empty folder", {}, true, false},
        {"a display card only", {"card0"}, true, false},
        {"a card and its render node", {"card0", "renderD128"}, true, true},
        {"a render node only", {"renderD129"}, true, true},
    };
    for_each_case(cases, [](const Case& c) {
        // Each case gets a fresh workspace. Writing an entry as an empty file under dri also
        // creates the folder.
        TempWorkspace root(TempWorkspace::Manifest::None);
        for (const std::string& entry : c.entries)
            root.write_file("dri/" + entry, "");
        // Only the empty-folder case makes the folder by hand. The no-folder case leaves the path
        // missing, and has_render_node must answer false for it.
        if (c.folder && c.entries.empty())
            std::filesystem::create_directories(root.path("dri"));
        EXPECT_EQ(engine::has_render_node(root.path("dri")), c.expected);
    });
}

}  // namespace
