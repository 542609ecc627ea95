#include "app/commands/profile.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/time.hpp"

namespace kithward_lib::commands::profile {
namespace {

namespace ws = kithward_core::workspace;
using kithward_core::Uuid;

TEST(DefaultProfileMutation, CreatesTheOwnerNamedMeWithANewId) {
    const Uuid writer = Uuid::new_v4();
    const auto before = kithward_core::time::now();
    ws::EntityMutation first = default_profile_mutation(writer);
    ws::EntityMutation second = default_profile_mutation(writer);

    EXPECT_EQ(first.envelope.schema_version, 1u);
    EXPECT_EQ(first.envelope.type, "profile");
    EXPECT_EQ(first.envelope.revision, 1u);
    EXPECT_EQ(first.envelope.updated_by, writer);
    EXPECT_GE(first.envelope.updated_at, before);
    EXPECT_EQ(first.envelope.id.bytes[6] >> 4, 4);  // version 4
    EXPECT_NE(first.envelope.id, second.envelope.id);
    EXPECT_TRUE(first.body.is_preserve());

    ws::EntityDocument document = first.materialize();
    EXPECT_EQ(document.fields, (kithward_core::json::Object{{"name", "我"}}));
    EXPECT_FALSE(document.body);
}

}  // namespace
}  // namespace kithward_lib::commands::profile
