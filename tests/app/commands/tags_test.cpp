// The tag commands against a real workspace: defaults on create, what an update keeps,
// the list filter and paging, the payload reader, and deletion leaving references alone.
#include "app/commands/people/tags.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::tags {
namespace {

using namespace kithward_test::short_names;

// Command fixture plus one helper that reads back what a tag command left on disk.
class TagsTest : public kithward_test::CommandFixture {
  protected:
    // The stored tag file's fields (the envelope keys included).
    json::Value stored(std::int64_t id) {
        // A fresh scan maps the local number to the tag's envelope id, because the file path is
        // keyed by that id, not by the number.
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        const auto* document = workspace->find(ws::EntityKind::Tag, id);
        EXPECT_NE(document, nullptr);
        // The raw file is parsed so tests can see keys that replies hide, such as revision, or a
        // description stored as an empty text.
        auto parsed = json::parse(read(file_of(ws::EntityKind::Tag, document->envelope.id)));
        EXPECT_TRUE(parsed.has_value());
        // On a failed parse the failure is already recorded, and a default Value is returned so
        // the caller can go on.
        return parsed.value_or(json::Value());
    }
};

// The colour default #6366f1 applies only when color is absent. An empty or malformed colour is
// kept exactly as sent.
TEST_F(TagsTest, CreateAppliesTheDefaultColourOnlyWhenNoneIsSent) {
    struct Case {
        const char* name;
        TagPayload payload;
        std::string color;
        std::optional<std::string> description;         // in the reply
        std::optional<std::string> stored_description;  // in the file; none: no key
    };
    // Cases run one after another in one workspace, so tags accumulate. Each check reads back by
    // the new tag's own id, so earlier tags do not interfere.
    const Case cases[] = {
        {"name only", {"work", std::nullopt, std::nullopt}, "#6366f1", std::nullopt, std::nullopt},
        {"empty colour is kept", {"work", "", std::nullopt}, "", std::nullopt, std::nullopt},
        {"colour as sent", {"work", "not a colour", "d"}, "not a colour", "d", "d"},
        {"empty description stored, shown as null",
         {"work", std::nullopt, ""},
         "#6366f1",
         std::nullopt,
         ""},
        {"blank name is stored",
         {"  ", std::nullopt, std::nullopt},
         "#6366f1",
         std::nullopt,
         std::nullopt},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto created = create_tag(c.payload, state());
        ASSERT_TRUE(created.has_value()) << created.error().message;
        const Tag& tag = created->data;
        EXPECT_EQ(tag.name, c.payload.name);
        EXPECT_EQ(tag.color, c.color);
        EXPECT_EQ(tag.description, c.description);
        // A new tag's created_at and updated_at are the same instant, written in offset form
        // ending in +00:00.
        EXPECT_FALSE(tag.created_at.empty());
        EXPECT_EQ(tag.created_at, tag.updated_at);
        EXPECT_TRUE(tag.created_at.ends_with("+00:00")) << tag.created_at;
        EXPECT_EQ(created->persistence, common::PersistenceStatus::Committed);

        const json::Value file = stored(tag.id);
        // The color key is written on every create, the default included, so its find result is
        // dereferenced directly.
        EXPECT_EQ(*file.find("color"), json::Value(c.color));
        const json::Value* description = file.find("description");
        // The description key exists in the file exactly when a description was sent, an empty one
        // included.
        EXPECT_EQ(description != nullptr, c.stored_description.has_value());
        if (description != nullptr && c.stored_description) {
            EXPECT_EQ(*description, json::Value(*c.stored_description));
        }
        EXPECT_EQ(*file.find("created_at"), json::Value(tag.created_at));
        // A create writes revision 1; the update test below expects 2.
        EXPECT_EQ(*file.find("revision"), json::Value(1));
    });
}

// Reply fields follow Tag's declaration order. Non-ASCII names appear as literal UTF-8 characters,
// not escapes. The wrapper adds persistence and an empty warnings list.
TEST_F(TagsTest, ReplyKeysInDeclarationOrder) {
    auto created = create_tag({"家人", "#fff", "close"}, state());
    ASSERT_TRUE(created.has_value());
    const Tag& tag = created->data;
    EXPECT_EQ(
        json::to_string(common::reply_json(*created)),
        "{\"data\":{\"id\":" + std::to_string(tag.id) +
            ",\"name\":\"家人\",\"color\":\"#fff\",\"description\":\"close\",\"created_at\":\"" +
            tag.created_at + "\",\"updated_at\":\"" + tag.updated_at +
            "\"},\"persistence\":\"committed\",\"warnings\":[]}");
}

TEST_F(TagsTest, UpdateChangesOnlyWhatIsSentAndNeverRemoves) {
    struct Case {
        const char* name;
        TagPayload payload;
        std::string color;
        std::optional<std::string> description;
        json::Value stored_description;
    };
    // Each case starts from a tag with colour #111111 and description old. Absent fields keep
    // those values. An empty description gives a null in the reply but an empty text in the file.
    const Case cases[] = {
        {"name only keeps colour and description",
         {"renamed", std::nullopt, std::nullopt},
         "#111111",
         "old",
         json::Value("old")},
        {"colour sent", {"renamed", "#222222", std::nullopt}, "#222222", "old", json::Value("old")},
        {"empty description shows null but stays in the file",
         {"renamed", std::nullopt, ""},
         "#111111",
         std::nullopt,
         json::Value("")},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto created = create_tag({"tag", "#111111", "old"}, state());
        ASSERT_TRUE(created.has_value());
        const Tag before = created->data;

        auto updated = update_tag(before.id, c.payload, state());
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        const Tag& after = updated->data;
        EXPECT_EQ(after.id, before.id);
        EXPECT_EQ(after.name, "renamed");
        EXPECT_EQ(after.color, c.color);
        EXPECT_EQ(after.description, c.description);
        // An update never touches created_at. updated_at may only stay or move forward, compared
        // as text.
        EXPECT_EQ(after.created_at, before.created_at);
        EXPECT_GE(after.updated_at, before.updated_at);

        const json::Value file = stored(before.id);
        // One update raises the revision from 1 to 2.
        EXPECT_EQ(*file.find("revision"), json::Value(2));
        EXPECT_EQ(*file.find("description"), c.stored_description);
        EXPECT_EQ(*file.find("created_at"), json::Value(before.created_at));
        // The file's "updated_at" is the envelope's: the same instant, written with "Z".
        const auto* envelope_time = file.find("updated_at")->if_string();
        ASSERT_NE(envelope_time, nullptr);
        EXPECT_TRUE(envelope_time->ends_with("Z")) << *envelope_time;
    });
}

// A tag written directly with put, with no color, created_at or updated_at field, and with a key
// x_extra that Tag does not declare.
TEST_F(TagsTest, AFileWithoutColourReadsEmptyAndKeepsForeignKeysThroughUpdates) {
    const auto tag =
        put(ws::EntityKind::Tag, {{"name", json::Value("bare")}, {"x_extra", json::Value(true)}});
    const std::int64_t id = common::local_id(tag.envelope.id);
    auto listed = list_tags({}, state());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->items.size(), 1u);
    // A missing colour reads as an empty text, not the default, which only create applies.
    EXPECT_EQ(listed->items[0].color, "");
    EXPECT_EQ(listed->items[0].created_at, "");
    // No field "updated_at": the envelope's time in the field form.
    EXPECT_EQ(listed->items[0].updated_at,
              kithward_core::time::format_offset(tag.envelope.updated_at));

    // An update that sends no colour or description still rewrites the file, and x_extra survives
    // the rewrite.
    ASSERT_TRUE(update_tag(id, {"bare", std::nullopt, std::nullopt}, state()).has_value());
    EXPECT_EQ(*stored(id).find("x_extra"), json::Value(true));
}

TEST_F(TagsTest, ListFiltersNamesCaseInsensitivelyAndPages) {
    for (const char* name : {"work", "Homework", "家人", "ÉCOLE"}) {
        ASSERT_TRUE(create_tag({name, std::nullopt, std::nullopt}, state()).has_value());
    }
    // This tag's description contains work but its name does not, so the WOR filter must leave it
    // out.
    ASSERT_TRUE(create_tag({"other", std::nullopt, "work in description"}, state()).has_value());

    struct Case {
        const char* name;
        TagQuery query;
        std::vector<std::string> names;  // sorted, the page's
        std::int64_t total;
        std::int64_t limit;
        std::int64_t offset;
    };
    // total counts every match before paging, while limit and offset echo the values actually
    // used. With no limit it is 50, and 500 is cut to 200. Limit 0 gives an empty page with total
    // still 5.
    const Case cases[] = {
        {"everything", {}, {"Homework", "other", "work", "ÉCOLE", "家人"}, 5, 50, 0},
        {"upper-case query, names only",
         {"WOR", std::nullopt, std::nullopt},
         {"Homework", "work"},
         2,
         50,
         0},
        {"non-ASCII letters fold", {"école", std::nullopt, std::nullopt}, {"ÉCOLE"}, 1, 50, 0},
        {"empty query keeps all",
         {"", std::nullopt, std::nullopt},
         {"Homework", "other", "work", "ÉCOLE", "家人"},
         5,
         50,
         0},
        {"limit capped at 200",
         {std::nullopt, 500, std::nullopt},
         {"Homework", "other", "work", "ÉCOLE", "家人"},
         5,
         200,
         0},
        {"limit 0", {std::nullopt, 0, std::nullopt}, {}, 5, 0, 0},
        {"offset at the end", {std::nullopt, std::nullopt, 5}, {}, 5, 50, 5},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto page = list_tags(c.query, state());
        ASSERT_TRUE(page.has_value());
        std::vector<std::string> names;
        for (const Tag& tag : page->items) {
            names.push_back(tag.name);
        }
        // Page order is not asserted, so names are sorted first. The expected lists are in byte
        // order: Homework sorts before other, and the UTF-8 names come last.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(page->total, c.total);
        EXPECT_EQ(page->limit, c.limit);
        EXPECT_EQ(page->offset, c.offset);
    });
}

TEST_F(TagsTest, DeletionLeavesReferencesAndLaterCallsFindNothing) {
    auto created = create_tag({"gone", std::nullopt, std::nullopt}, state());
    ASSERT_TRUE(created.has_value());
    const std::int64_t id = created->data.id;
    // The person refers to the tag by its number before the tag is deleted.
    const auto person = put(ws::EntityKind::Person, {{"name", json::Value("p")},
                                                     {"tag_ids", json::Array{json::Value(id)}}});

    auto deleted = delete_tag(id, state());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    // A delete replies with null data and a committed status.
    EXPECT_EQ(json::to_string(common::reply_json(*deleted)),
              R"({"data":null,"persistence":"committed","warnings":[]})");

    // After the delete, a second delete and an update both fail, each with its own message.
    auto again = delete_tag(id, state());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "标签不存在。");
    auto update = update_tag(id, {"x", std::nullopt, std::nullopt}, state());
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().message, "标签不存在或已被删除。");

    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    // The person's tag_ids still holds the deleted number: a delete does not rewrite the records
    // that refer to the tag.
    EXPECT_EQ(common::get_reference_local_ids(
                  *workspace->find(ws::EntityKind::Person, person.envelope.id), "tag_ids"),
              std::vector<std::int64_t>{id});
}

// The argument readers need no workspace, so this is a plain test without the fixture.
TEST(TagArguments, ReadObjectsAndThreeElementArrays) {
    struct Case {
        const char* name;
        const char* text;
        bool payload;  // else the query reader
        std::optional<std::string> error;
    };
    // The payload reader ignores unknown keys (colour is not color) and accepts a three-element
    // array in field order. A two-element array, a missing name, a numeric colour and a repeated
    // key each fail with the message shown. The query reader accepts {} and a three-element array,
    // and rejects a fractional limit and a bare string.
    const Case cases[] = {
        {"object with extra keys", R"({"name":"a","colour":"x"})", true, std::nullopt},
        {"array of three", R"(["a",null,"d"])", true, std::nullopt},
        {"array of two", R"(["a",null])", true,
         "invalid length 2, expected struct TagPayload with 3 elements"},
        {"missing name", R"({"color":"#fff"})", true, "missing field `name`"},
        {"number colour", R"({"name":"a","color":7})", true,
         "invalid type: integer `7`, expected a string"},
        {"repeated key", R"({"name":"a","name":"b"})", true, "duplicate field `name`"},
        {"empty query", "{}", false, std::nullopt},
        {"query as array", R"(["q",1,2])", false, std::nullopt},
        {"fractional limit", R"({"limit":1.5})", false,
         "invalid type: floating point `1.5`, expected i64"},
        {"query not a record", R"("q")", false,
         "invalid type: string \"q\", expected struct TagQuery"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The parsed value keeps both name keys of the repeated-key case, since read_record is
        // expected to report the duplicate.
        auto value = json::parse_ordered(c.text);
        ASSERT_TRUE(value.has_value());
        std::optional<std::string> error;
        if (c.payload) {
            auto read = common::read_record<TagPayload>(*value);
            if (!read)
                error = read.error().message;
        } else {
            auto read = common::read_record<TagQuery>(*value);
            if (!read)
                error = read.error().message;
        }
        // A case with no expected error passes only if its reader succeeded.
        EXPECT_EQ(error, c.error);
    });
}

}  // namespace
}  // namespace kithward_lib::commands::tags
