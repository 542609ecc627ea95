#include "core/json/key.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/json/string.hpp"

namespace json = kithward_core::json;

namespace {

// A value of either kind whose texts a table keeps: an object key or a String.
using Held = std::variant<json::Key, json::String>;

bool in_table(const Held& held) {
    if (const auto* key = std::get_if<json::Key>(&held))
        return key->interned();
    return std::get<json::String>(held).shared();
}

std::string_view text_of(const Held& held) {
    return std::visit([](const auto& value) { return std::string_view(value); }, held);
}

struct TableCase {
    const char* name;
    std::size_t bound;
    std::size_t (*count)();
    // The n-th of endless distinct texts that the table takes while it has room.
    std::string (*text)(std::size_t n);
    Held (*make)(std::string_view text);
    // Far more distinct texts than the table holds, as a hostile workspace would carry.
    std::size_t flood;
};

const TableCase kTables[] = {
    {"object keys", json::kMaxInternedKeys, json::interned_key_count,
     [](std::size_t n) { return fmt::format("bound test {}", n); },
     [](std::string_view text) { return Held(json::Key(text)); }, 3 * json::kMaxInternedKeys},
    {"UUID texts of strings", json::kMaxSharedTexts, json::shared_text_count,
     [](std::size_t n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", n % 0xffffffff, n); },
     [](std::string_view text) { return Held(json::String(text)); }, 2 * json::kMaxSharedTexts},
};

// In a child process each, since filling a table is for the life of the process: past the
// bound, new texts are owned by their values and freed with them, and the texts held before
// stay shared.
TEST(JsonInternTables, StopGrowingAtTheirBounds) {
    for (const TableCase& table : kTables) {
        SCOPED_TRACE(table.name);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int failures = 0;
            auto expect = [&](bool ok, const char* what) {
                if (!ok) {
                    std::fprintf(stderr, "%s: failed: %s\n", table.name, what);
                    ++failures;
                }
            };
            const Held early = table.make(table.text(7));
            expect(in_table(early), "a text made while there is room is shared");

            const std::size_t held_before = table.count();
            std::size_t shared = 0;
            std::vector<Held> made;
            made.reserve(table.flood);
            for (std::size_t i = 0; i < table.flood; ++i) {
                const std::string text = table.text(10'000'000 + i);
                made.push_back(table.make(text));
                shared += in_table(made.back()) ? 1 : 0;
                expect(text_of(made.back()) == text, "a value keeps its text's bytes");
            }
            expect(table.count() == table.bound, "the table fills to its bound");
            expect(shared == table.bound - held_before, "only the room left is used");
            const Held again = table.make(table.text(7));
            expect(in_table(again) && text_of(again).data() == text_of(early).data(),
                   "shared texts stay shared");
            const std::string late_text = table.text(99'000'000);
            const Held late = table.make(late_text);
            expect(!in_table(late) && text_of(late) == late_text, "past the bound texts are owned");
            made.clear();

            // Owned texts cost only while they live: a hundred thousand made and dropped
            // leave nothing behind.
            const std::size_t before = mallinfo2().uordblks;
            {
                std::vector<Held> many;
                many.reserve(100'000);
                for (std::size_t i = 0; i < 100'000; ++i)
                    many.push_back(table.make(table.text(50'000'000 + i)));
                for (const Held& held : many)
                    expect(!in_table(held), "texts past the bound are owned");
            }
            const std::size_t after = mallinfo2().uordblks;
            expect(after < before + 64 * 1024, "owned texts are freed with their values");
            std::_Exit(failures == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
