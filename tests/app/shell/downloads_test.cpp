/*
 * Tests how downloads are named. A suggested name becomes a single file name, and download_target
 * picks a free path in a folder by asking an exists callback instead of the disk.
 */
#include "app/shell/downloads.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/cases.hpp"

namespace kithward_lib::shell::downloads {
namespace {

TEST(Downloads, SuggestedNamesBecomeOneFileName) {
    // Separators and control characters become underscores before leading dots are dropped, so a
    // relative path keeps its inner dots. A name left empty becomes download.
    const std::vector<kithward_test::NamedCase<std::string>> cases = {
        {"a plain name", "Ann_Lee_card.svg", "Ann_Lee_card.svg"},
        {"Chinese", "林一_kithward_qr.svg", "林一_kithward_qr.svg"},
        {"a path", "../../etc/passwd", "_.._etc_passwd"},
        {"a backslash path", "..\\x.svg", "_x.svg"},
        {"a hidden name", ".bashrc", "bashrc"},
        {"control characters", "a\nb\tc.svg", "a_b_c.svg"},
        {"empty", "", "download"},
        {"dots only", "...", "download"},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(safe_file_name(c.input), c.expected); });
}

TEST(Downloads, AnExistingFileIsNeverReplaced) {
    std::set<std::string> taken = {"/d/Ann_card.svg", "/d/Ann_card (1).svg", "/d/notes"};
    const auto exists = [&](const std::filesystem::path& p) { return taken.contains(p.string()); };
    // The copy number goes before the extension and skips taken copies. With the name and its (1)
    // copy both taken, the answer is (2).
    EXPECT_EQ(download_target("/d", "Ann_card.svg", exists).string(), "/d/Ann_card (2).svg");
    EXPECT_EQ(download_target("/d", "notes", exists).string(), "/d/notes (1)");
    EXPECT_EQ(download_target("/d", "new.svg", exists).string(), "/d/new.svg");
    EXPECT_EQ(download_target("/d", "a.b.svg", exists).string(), "/d/a.b.svg");
}

}  // namespace
}  // namespace kithward_lib::shell::downloads
