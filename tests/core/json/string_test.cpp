#include "core/json/string.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"

namespace json = kithward_core::json;
using json::String;
using namespace std::string_literals;

namespace {

// The lengths around the edge between a text held inline and one in a heap block, and
// texts with NULs inside (a JSON string may hold U+0000).
std::vector<std::string> edge_texts() {
    std::vector<std::string> texts;
    for (std::size_t n : {0, 1, 15, 16, 22, 23, 24, 25, 36, 200})
        texts.push_back(std::string(n, 'a') + (n == 0 ? "" : "z"));
    texts.push_back("\0"s);
    texts.push_back("a\0b"s);
    texts.push_back(std::string(22, '\0'));
    texts.push_back(std::string(23, '\0'));
    texts.push_back("a"s + std::string(30, '\0') + "b");
    texts.push_back("数据与时间");
    return texts;
}

TEST(JsonString, KeepsEveryTextWholeAndEndsItWithNul) {
    for (const std::string& text : edge_texts()) {
        SCOPED_TRACE(text.size());
        const String s(text);
        EXPECT_EQ(s.view(), text);
        EXPECT_EQ(s.size(), text.size());
        EXPECT_EQ(s.empty(), text.empty());
        EXPECT_EQ(s.c_str()[s.size()], '\0');
        EXPECT_EQ(s.on_heap(), text.size() > String::kInline);
        EXPECT_EQ(s.str(), text);

        // Every way of copying and moving keeps the text and leaves the source valid.
        String copy(s);
        EXPECT_EQ(copy, s);
        String assigned("something else entirely, longer than the inline room");
        assigned = s;
        EXPECT_EQ(assigned.view(), text);
        String moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        String move_assigned("short");
        move_assigned = std::move(moved);
        EXPECT_EQ(move_assigned.view(), text);
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
        move_assigned = std::as_const(move_assigned);
        EXPECT_EQ(move_assigned.view(), text);
        String other("x");
        swap(other, move_assigned);
        EXPECT_EQ(other.view(), text);
        EXPECT_EQ(move_assigned, "x");
    }
}

TEST(JsonString, ComparesAndOrdersByBytesWithEveryTextType) {
    const std::vector<std::string> texts = edge_texts();
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const String sa(a);
            const String sb(b);
            EXPECT_EQ(sa == sb, a == b);
            EXPECT_EQ(sa <=> sb, a <=> b);
            EXPECT_EQ(sa == b, a == b);
            EXPECT_EQ(sa == std::string_view(b), a == b);
            EXPECT_EQ(sa <=> b, a <=> b);
            EXPECT_EQ(b == sa, a == b);
            EXPECT_EQ(std::hash<String>()(sa) == std::hash<String>()(sb),
                      std::hash<std::string_view>()(a) == std::hash<std::string_view>()(b));
        }
    }
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE("abd" > String("abc"));
    EXPECT_EQ(fmt::format("<{}>", String("short")), "<short>");
    EXPECT_EQ(String("ab") + "cd", "abcd");
    EXPECT_EQ("ab" + String("cd"), "abcd");
}

TEST(JsonString, ValuesOfDocumentsStaySmall) {
    // What a decoded document costs: a member is its key and its value.
    EXPECT_EQ(sizeof(String), 24u);
    EXPECT_EQ(sizeof(json::Value), 32u);
    EXPECT_EQ(sizeof(json::Object::value_type), 40u);
}

TEST(JsonString, CopiesAreIndependentAcrossThreads) {
    const String shared(std::string(100, 'q'));
    std::vector<std::thread> threads;
    std::vector<String> copies(8);
    for (std::size_t t = 0; t < copies.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                String c(shared);
                copies[t] = std::move(c);
            }
        });
    for (auto& th : threads)
        th.join();
    for (const String& c : copies)
        EXPECT_EQ(c, shared);
}

}  // namespace
