/*
 * Tests PersonService::create_mutation, which turns a writer id, a raw name and extra fields into
 * the mutation that creates a person. A valid call yields revision 1 with a fresh version-4 id,
 * the trimmed name, a default importance of 3 and an empty body. A name that trims to nothing is
 * refused with a validation error. Extra fields are applied after the defaults, so they can
 * replace them.
 */
#include "core/services/person_service.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/time/time.hpp"

namespace kithward_core::services::person_service {
namespace {

using workspace::BodyMutation;
using workspace::FieldMutation;

// A fixed writer, so each envelope's updated_by can be compared with it.
const Uuid kWriter = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

TEST(PersonServiceTest, BuildsTheCreationMutationOfATrimmedName) {
    struct Case {
        std::string name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii spaces", "  Ann  ", "Ann"},
        {"tabs and line ends", "\t\nAnn\r\n", "Ann"},
        {"ideographic and no-break spaces", "\u3000\u00a0安妮\u2003", "安妮"},
        {"inner spaces stay", " Ann  Lee ", "Ann  Lee"},
        {"nothing to trim", "Ann", "Ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the call, so updated_at must not come before it.
        time::Timestamp before = time::now();
        auto mutation = PersonService::create_mutation(kWriter, c.input, {});
        ASSERT_TRUE(mutation.has_value()) << mutation.error().message;
        EXPECT_EQ(mutation->envelope.schema_version, 1u);
        EXPECT_EQ(mutation->envelope.type, "person");
        EXPECT_EQ(mutation->envelope.revision, 1u);
        EXPECT_EQ(mutation->envelope.updated_by, kWriter);
        EXPECT_GE(mutation->envelope.updated_at, before);
        // The high four bits of byte 6 hold the UUID version; 4 marks a random id.
        EXPECT_EQ(mutation->envelope.id.bytes[6] >> 4, 4) << "a version-4 id";
        ASSERT_EQ(mutation->fields.size(), 2u);
        EXPECT_EQ(mutation->fields.at("name"), FieldMutation::set(json::Value(c.expected)));
        EXPECT_EQ(mutation->fields.at("importance"), FieldMutation::set(json::Value(3)));
        EXPECT_EQ(mutation->body, BodyMutation::set(""));
    }
}

TEST(PersonServiceTest, RefusesANameThatIsBlankAfterTrimming) {
    // The last entry holds only Unicode whitespace (ideographic space, line separator), so
    // trimming must cover more than ASCII.
    for (std::string name : {"", "   ", "\t\n", "\u3000\u2028"}) {
        SCOPED_TRACE(name);
        auto mutation =
            PersonService::create_mutation(kWriter, name, {{"nickname", json::Value("dropped")}});
        ASSERT_FALSE(mutation.has_value());
        EXPECT_EQ(mutation.error().code, ErrorCode::Validation);
        EXPECT_FALSE(mutation.error().retryable);
        EXPECT_EQ(mutation.error().message, "人员姓名不能为空。");
    }
}

// The last duplicate "email" wins, and "name" replaces the trimmed name, so extras apply in order
// after the defaults.
TEST(PersonServiceTest, ExtraFieldsApplyInOrderAndMayOverrideTheDefaults) {
    auto mutation = PersonService::create_mutation(kWriter, "Ann",
                                                   {{"importance", json::Value(5)},
                                                    {"email", json::Value("a@example.org")},
                                                    {"email", json::Value("b@example.org")},
                                                    {"name", json::Value("Annie")}});
    ASSERT_TRUE(mutation.has_value());
    EXPECT_EQ(mutation->fields.at("importance"), FieldMutation::set(json::Value(5)));
    EXPECT_EQ(mutation->fields.at("email"), FieldMutation::set(json::Value("b@example.org")));
    EXPECT_EQ(mutation->fields.at("name"), FieldMutation::set(json::Value("Annie")));
    // The body set to "" carries through to the document as a present empty string, not an absent
    // one.
    auto document = mutation->materialize();
    EXPECT_EQ(document.body, std::optional<std::string>(""));
}

// Identical inputs still give distinct ids.
TEST(PersonServiceTest, EveryCallMakesANewId) {
    auto a = PersonService::create_mutation(kWriter, "Ann", {});
    auto b = PersonService::create_mutation(kWriter, "Ann", {});
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->envelope.id, b->envelope.id);
}

}  // namespace
}  // namespace kithward_core::services::person_service
