// The kept search texts answer every needle as a search of each entry would, whether the
// entries were added one by one or reached through changes that delete, create and rewrite
// them (the slots of entries gone are given up and, once they outnumber the rest, taken
// afresh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/scan/list_facts.hpp"

namespace {

using kithward_lib::KindChange;
using kithward_lib::commands::list_facts::SearchTexts;

// Entries with CJK names, a character twice, fields apart, an ill-formed byte before and
// inside a character, a four-byte character.
const std::vector<std::string> kEntries = {
    "李明\x1F"
    "li\x1F",
    "张李李\x1F",
    "anna\x1F"
    "coffee with ann\x1F",
    "\xE6"
    "a\x1F",
    "\xE6\x9D"
    "\xE6\x9D\x8E\x1F",
    "",
    "\xF0\x9F\x98\x80 smile\x1F",
    "ab\x1F"
    "c\x1F",
    "coffee\x1F",
};

const std::vector<std::string> kNeedles = {
    "李",
    "李李",
    "李明",
    "a",
    "an",
    "ann",
    "coffee",
    "e w",
    "\xE6",
    "\x9D\x8E",
    "\xF0\x9F\x98\x80",
    "😀 s",
    "bc",
    "c",
    "x",
};

std::vector<char> searched(const std::vector<std::string>& entries, std::string_view needle) {
    std::vector<char> hits(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i)
        hits[i] = entries[i].find(needle) != std::string::npos ? 1 : 0;
    return hits;
}

void expect_answers(const SearchTexts& texts, const std::vector<std::string>& entries) {
    ASSERT_EQ(texts.size(), entries.size());
    for (const std::string& needle : kNeedles) {
        if (!SearchTexts::searchable(needle))
            continue;
        SCOPED_TRACE("needle " + needle);
        std::vector<char> hits(entries.size(), 0);
        const std::size_t count = texts.mark_matches(needle, hits);
        const std::vector<char> wanted = searched(entries, needle);
        EXPECT_EQ(hits, wanted);
        EXPECT_EQ(count, static_cast<std::size_t>(std::count(wanted.begin(), wanted.end(), 1)));
        // Places marked before are neither marked again nor counted.
        const std::size_t again = texts.mark_matches(needle, hits);
        EXPECT_EQ(again, 0u);
    }
}

TEST(SearchTextsTest, NeedlesFindWhatASearchOfEachEntryFinds) {
    SearchTexts texts;
    for (const std::string& entry : kEntries)
        texts.push_back(entry);
    expect_answers(texts, kEntries);
}

TEST(SearchTextsTest, ChangesLeaveWhatTheEntriesAddedAfreshGive) {
    std::mt19937 random(69);
    auto pick = [&](std::size_t n) { return static_cast<std::uint32_t>(random() % n); };
    std::vector<std::string> entries;
    SearchTexts texts;
    for (int i = 0; i < 6; ++i) {
        entries.push_back(kEntries[pick(kEntries.size())]);
        texts.push_back(entries.back());
    }
    // Enough rounds that the slots of entries gone come to outnumber the live ones several
    // times over.
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto size = static_cast<std::uint32_t>(entries.size());
        KindChange change;
        std::vector<std::string> came;
        std::vector<std::string> next;
        // One or two spans, each deleting, creating or rewriting entries.
        std::uint32_t at = 0;
        std::uint32_t shift = 0;
        const int spans = 1 + static_cast<int>(pick(2));
        for (int s = 0; s < spans && at <= size; ++s) {
            const std::uint32_t begin = at + pick(size - at + 1);
            const std::uint32_t gone = std::min<std::uint32_t>(pick(3), size - begin);
            const std::uint32_t made = size + shift - gone > 40 ? 0 : pick(3);
            if (gone == 0 && made == 0)
                continue;
            next.insert(next.end(), entries.begin() + at, entries.begin() + begin);
            for (std::uint32_t k = 0; k < made; ++k) {
                came.push_back(kEntries[pick(kEntries.size())]);
                next.push_back(came.back());
            }
            change.spans.push_back({begin, begin + gone, begin + shift, begin + shift + made});
            shift = shift + made - gone;
            at = begin + gone;
            if (at >= size)
                break;
            ++at;
            next.push_back(entries[at - 1]);
        }
        if (at < size)
            next.insert(next.end(), entries.begin() + at, entries.end());
        texts.splice(change, came);
        entries = std::move(next);
        expect_answers(texts, entries);
    }
}

}  // namespace
