#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/list_facts.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "tests/app/commands/kept_facts_fixture.hpp"

namespace {

using namespace kithward_test::kept_facts;
using Step = ws::ScanMarks::KindStep;
using Op = Step::Op;

// A kind's documents as the steps leave them: the earlier ones by their earlier place, the
// ones that came (or took new content) numbered from 1000 on.
std::vector<int> stepped(std::size_t count, const std::vector<std::pair<Op, std::uint32_t>>& ops) {
    std::vector<int> documents(count);
    for (std::size_t i = 0; i < count; ++i)
        documents[i] = static_cast<int>(i);
    int next = 1000;
    for (const auto& [op, place] : ops) {
        const auto at = documents.begin() + place;
        if (op == Op::kInsert)
            documents.insert(at, next++);
        else if (op == Op::kErase)
            documents.erase(at);
        else
            *at = next++;
    }
    return documents;
}

// The change the steps give, applied to the earlier documents with what came taken from
// the later ones, is the later documents; and every document that came lies in a span.
void expect_change_of(std::size_t count, const std::vector<std::pair<Op, std::uint32_t>>& ops) {
    std::vector<Step> steps;
    for (const auto& [op, place] : ops)
        steps.push_back({0, 0, place, op});
    const std::vector<int> later = stepped(count, ops);
    const auto change = scan_facts::change_of_steps(steps, count, later.size());
    ASSERT_TRUE(change);
    std::vector<int> came;
    change->for_each_came([&](std::uint32_t place) { came.push_back(later[place]); });
    for (std::size_t place = 0; place < later.size(); ++place) {
        if (later[place] >= 1000) {
            EXPECT_NE(std::find(came.begin(), came.end(), later[place]), came.end()) << place;
        }
    }
    std::vector<int> earlier = stepped(count, {});
    change->splice(earlier, std::move(came));
    EXPECT_EQ(earlier, later);
    // Spans ascend and lie apart, on both sides.
    for (std::size_t i = 1; i < change->spans.size(); ++i) {
        EXPECT_LT(change->spans[i - 1].old_end, change->spans[i].old_begin);
        EXPECT_LT(change->spans[i - 1].new_end, change->spans[i].new_begin);
    }
}

TEST(KindMarks, TheStepsGiveTheChangeTheyMade) {
    struct Case {
        const char* name;
        std::size_t count;
        std::vector<std::pair<Op, std::uint32_t>> ops;
    };
    const std::vector<Case> cases = {
        {"nothing", 5, {}},
        {"the only one comes", 0, {{Op::kInsert, 0}}},
        {"the only one goes", 1, {{Op::kErase, 0}}},
        {"the first comes", 5, {{Op::kInsert, 0}}},
        {"the last comes", 5, {{Op::kInsert, 5}}},
        {"the first goes", 5, {{Op::kErase, 0}}},
        {"the last goes", 5, {{Op::kErase, 4}}},
        {"the middle one renewed", 5, {{Op::kRenew, 2}}},
        {"a deletion then a creation at its place", 5, {{Op::kErase, 2}, {Op::kInsert, 2}}},
        {"a deletion then a creation far off", 9, {{Op::kErase, 1}, {Op::kInsert, 7}}},
        {"a creation then its deletion", 5, {{Op::kInsert, 3}, {Op::kErase, 3}}},
        {"a creation then its update", 5, {{Op::kInsert, 3}, {Op::kRenew, 3}}},
        {"writes at both ends", 6, {{Op::kRenew, 0}, {Op::kInsert, 6}, {Op::kErase, 1}}},
        {"all gone, then two come",
         3,
         {{Op::kErase, 0}, {Op::kErase, 0}, {Op::kErase, 0}, {Op::kInsert, 0}, {Op::kInsert, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_change_of(c.count, c.ops);
    }
    // Many writes at random places before one read.
    std::mt19937 random(61);
    for (int round = 0; round < 300; ++round) {
        std::size_t count = random() % 12;
        const std::size_t earlier = count;
        std::vector<std::pair<Op, std::uint32_t>> ops;
        for (std::size_t n = random() % 10; n > 0; --n) {
            const auto op = static_cast<Op>(count == 0 ? 0 : random() % 3);
            const auto place = static_cast<std::uint32_t>(random() % (count + (op == Op::kInsert)));
            ops.emplace_back(op, place);
            count += op == Op::kInsert ? 1 : op == Op::kErase ? -1 : 0;
        }
        SCOPED_TRACE(round);
        expect_change_of(earlier, ops);
    }
}

TEST(KindMarks, StepsThatDoNotFitTheCountsGiveNoChange) {
    const std::vector<Step> erase_past{{0, 0, 3, Op::kErase}};
    EXPECT_FALSE(scan_facts::change_of_steps(erase_past, 3, 2));
    const std::vector<Step> insert_past{{0, 0, 4, Op::kInsert}};
    EXPECT_FALSE(scan_facts::change_of_steps(insert_past, 3, 4));
    const std::vector<Step> one_more{{0, 0, 1, Op::kInsert}};
    EXPECT_FALSE(scan_facts::change_of_steps(one_more, 3, 3));
}

// The facts kept beside the scan follow the writes from the scan cache's steps, and an
// outside edit of many files that has the scan assembled again by comparing marks: either
// way the replies are what a program that opens the folder now gives.
TEST_F(KeptFactsTest, KeptFactsFollowTheScansStepsAndAnAssemblyAlike) {
    namespace common = kithward_lib::commands::common;
    const std::int64_t person = *write("create_person", R"({"payload":{"name":"Stepped"}})");
    auto interaction = [&](int i) {
        return call_arguments(fmt::format("call {}", i), day_text(i, 1), person);
    };
    std::vector<std::int64_t> interactions;
    for (int i = 0; i < 6; ++i)
        interactions.push_back(*write("create_interaction", interaction(i)));
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"list_interactions", fmt::format(R"({{"query":{{"person_id":{}}}}})", person)},
        {"list_interactions", R"({"query":{"q":"call"}})"},
        {"list_persons", R"({"query":{}})"},
        {"get_insights", "{}"},
        {"get_heatmap", "{}"},
    };
    auto kind_mark = [&] {
        auto scanned = common::scan_workspace(state());
        EXPECT_TRUE(scanned);
        return scanned ? scanned->marks().of(EntityKind::Interaction) : 0;
    };
    // How many steps the scan kept since `mark`, none when it kept none.
    auto steps_since = [&](std::uint64_t mark) -> std::optional<std::size_t> {
        auto scanned = common::scan_workspace(state());
        EXPECT_TRUE(scanned);
        const auto steps = scanned->marks().steps_since(EntityKind::Interaction, mark);
        return steps ? std::optional<std::size_t>(steps->size()) : std::nullopt;
    };
    for (const auto& [name, arguments] : reads)
        call(state(), name, arguments);

    struct Writes {
        std::string name;
        std::function<void()> write;
        std::size_t steps;
    };
    const std::vector<Writes> writes = {
        {"one creation",
         [&] { interactions.push_back(*write("create_interaction", interaction(7))); }, 1},
        {"a deletion then a creation before one read",
         [&] {
             write("delete_interaction", fmt::format(R"({{"id":{}}})", interactions.front()));
             interactions.erase(interactions.begin());
             interactions.push_back(*write("create_interaction", interaction(8)));
         },
         2},
        {"an update, a deletion and a creation before one read",
         [&] {
             write("update_interaction",
                   call_arguments("later", day_text(0, 3), person, interactions.back()));
             write("delete_interaction", fmt::format(R"({{"id":{}}})", interactions.back()));
             interactions.pop_back();
             interactions.push_back(*write("create_interaction", interaction(9)));
         },
         0},
    };
    for (const Writes& step : writes) {
        SCOPED_TRACE(step.name);
        const std::uint64_t before = kind_mark();
        step.write();
        const auto kept = steps_since(before);
        ASSERT_TRUE(kept.has_value());
        if (step.steps != 0) {
            EXPECT_EQ(*kept, step.steps);
        }
        expect_reads_as_fresh(reads);
    }

    // Outside edits of several interactions and a file among them that reads as no
    // document: the scan is assembled again, keeps no step, and the kept facts find the
    // change by their marks.
    const std::uint64_t before = kind_mark();
    {
        auto scanned = common::scan_workspace(state());
        ASSERT_TRUE(scanned);
        const auto& documents = scanned->of_kind(EntityKind::Interaction);
        for (std::size_t i = 0; i < documents.size(); i += 2) {
            const auto path = file_of(EntityKind::Interaction, documents[i]->envelope.id);
            std::string bytes = read(path);
            const auto at = bytes.find("call ");
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, 5, "met ");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        }
    }
    std::ofstream(file_of(EntityKind::Interaction, kithward_core::Uuid::new_v4()), std::ios::binary)
        << "not an interaction";
    EXPECT_FALSE(steps_since(before).has_value());
    expect_reads_as_fresh(reads);
    expect_reads_as_fresh({{"list_interactions", R"({"query":{"q":"met"}})"}});
}

}  // namespace
