// The generated workspaces' projects as the program reads them: members under "people" and
// "organizations" with their roles, statuses of the project form, so that the project
// drawer, the project graph and their benchmarks run on members.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/commands/profiles/project_profile.hpp"
#include "app/commands/projects/projects.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "testkit/generate_workspace.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_lib::commands::projects {
namespace {

class GeneratedProjectsTest : public kithward_test::CommandFixture {};

TEST_F(GeneratedProjectsTest, EveryProjectHasMembersTheProgramReads) {
    kithward_bench::WorkspaceSize size;
    size.persons = 300;
    size.organizations = 20;
    size.tags = 5;
    size.relationship_types = 3;
    size.relationships = 100;
    size.interactions = 200;
    size.reminders = 20;
    size.projects = 18;
    const auto root = user_.place("generated");
    ASSERT_TRUE(kithward_bench::generate_workspace(root, size).has_value());
    auto state = user_.make_state();
    ASSERT_TRUE(workspace::open_workspace_blocking(root.string(), *state).has_value());

    ProjectQuery query;
    query.limit = 200;
    auto listed = list_projects(query, *state);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->items.size(), 18u);
    const std::set<std::string> statuses = {"lead", "active", "paused", "won", "lost", "archived"};
    std::set<std::string> seen;
    for (const ProjectListItem& project : listed->items) {
        SCOPED_TRACE(project.name);
        EXPECT_TRUE(statuses.contains(project.status)) << project.status;
        seen.insert(project.status);
        EXPECT_GT(project.people_count, 0);
        EXPECT_GT(project.organization_count, 0);
        auto profile = get_project_profile(project.id, *state);
        ASSERT_TRUE(profile.has_value());
        // Every member names a person or organization of the workspace, with its role.
        ASSERT_EQ(static_cast<std::int64_t>(profile->people.size()), project.people_count);
        ASSERT_EQ(static_cast<std::int64_t>(profile->organizations.size()),
                  project.organization_count);
        for (const auto& member : profile->people) {
            EXPECT_FALSE(member.person.name.empty());
            EXPECT_FALSE(member.role.empty());
            EXPECT_GE(member.influence_level, 1);
            EXPECT_LE(member.influence_level, 5);
        }
        for (const auto& member : profile->organizations) {
            EXPECT_FALSE(member.organization.name.empty());
            EXPECT_FALSE(member.role.empty());
        }
        // The project is found by its first member, as the person's drawer asks.
        ProjectQuery by_member;
        by_member.person_id = profile->people.front().person.id;
        auto found = list_projects(by_member, *state);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(std::ranges::any_of(
            found->items, [&](const ProjectListItem& item) { return item.id == project.id; }));
    }
    EXPECT_GE(seen.size(), 4u) << "the statuses are spread";
}

}  // namespace
}  // namespace kithward_lib::commands::projects
