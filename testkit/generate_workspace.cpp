/*
 * Builds a synthetic workspace folder of random entities for benchmarks and tests.
 * generate_workspace refuses a non-empty root, fixes the end of the contact period and runs a
 * Generator, which creates the folder and manifest, draws all cross-referenced ids up front, then
 * writes the profile, tags, relationship types, organizations, persons, relationships,
 * interactions, reminders, projects, archives and tombstones in that order. Every random value
 * comes from one mt19937_64 stream in a fixed order, so equal seed, sizes and end date give equal
 * files, and adding or removing a draw in any writer shifts every later file. ScratchFolder,
 * bench_workspace and WorkspaceFolders supply a temporary directory, reuse a prepared or already
 * generated workspace by size name, and cache those paths per name.
 */
#include "testkit/generate_workspace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/codec.hpp"
#include "core/workspace/creation.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/types.hpp"

namespace kithward_bench {

namespace fs = std::filesystem;
namespace json = kithward_core::json;
namespace ws = kithward_core::workspace;
using kithward_core::AppError;
using kithward_core::Result;
using kithward_core::Uuid;
using kithward_core::time::Timestamp;

// Counts per entity kind; tombstones are extra files naming already written entities, not entities
// of their own.
WorkspaceSize WorkspaceSize::small() {
    return WorkspaceSize{.persons = 1'000,
                         .organizations = 100,
                         .tags = 30,
                         .relationship_types = 12,
                         .relationships = 2'000,
                         .interactions = 10'000,
                         .reminders = 500,
                         .projects = 50,
                         .archives = 200,
                         .tombstones = 50};
}

WorkspaceSize WorkspaceSize::large() {
    return WorkspaceSize{.persons = 10'000,
                         .organizations = 1'000,
                         .tags = 100,
                         .relationship_types = 20,
                         .relationships = 20'000,
                         .interactions = 100'000,
                         .reminders = 5'000,
                         .projects = 500,
                         .archives = 2'000,
                         .tombstones = 500};
}

WorkspaceSize WorkspaceSize::huge() {
    // Every count but relationship_types is multiplied by five, so "5L" has 50,000 persons and
    // 500,000 interactions but keeps 20 relationship types.
    WorkspaceSize size = large();
    for (std::size_t* count :
         {&size.persons, &size.organizations, &size.tags, &size.relationships, &size.interactions,
          &size.reminders, &size.projects, &size.archives, &size.tombstones})
        *count *= 5;
    return size;
}

// Accepts "S", "L" and "5L" in either case; an unknown name returns false and leaves `out`
// untouched.
bool WorkspaceSize::by_name(std::string_view name, WorkspaceSize& out) {
    if (name == "S" || name == "s") {
        out = small();
        return true;
    }
    if (name == "L" || name == "l") {
        out = large();
        return true;
    }
    if (name == "5L" || name == "5l") {
        out = huge();
        return true;
    }
    return false;
}

// One file for the profile plus one per entity: for small() that is 1 + 1,000 + 100 + 30 + 12 +
// 2,000 + 10,000 + 500 + 50 + 200 = 13,893. Tombstones are not counted, so run() reports this plus
// the tombstones written.
std::size_t WorkspaceSize::entity_files() const {
    return 1 + persons + organizations + tags + relationship_types + relationships + interactions +
           reminders + projects + archives;
}

namespace {

// Name and text pools mix Chinese and English so that generated files carry multi-byte UTF-8;
// pick() draws one entry with a single random value.
constexpr std::array kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                  "徐", "孙", "马", "朱", "胡", "郭", "何", "林", "罗", "高"};
// One entry has two characters, so Chinese names run to two or three characters.
constexpr std::array kGiven = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊",   "洋", "艳",
                               "勇", "军", "杰", "娟", "涛", "明", "超", "秀英", "霞", "平"};
constexpr std::array kFirst = {"Alice", "Ben",  "Chloe", "David", "Emma", "Frank", "Grace",
                               "Henry", "Iris", "Jack",  "Kate",  "Leo",  "Mia",   "Noah"};
constexpr std::array kLast = {"Smith", "Johnson", "Brown", "Taylor", "Wilson", "Clark",
                              "Lewis", "Walker",  "Hall",  "Young",  "King",   "Wright"};
constexpr std::array kCities = {"北京",   "上海",   "深圳",          "杭州",      "成都",
                                "London", "Berlin", "San Francisco", "Singapore", "东京"};
constexpr std::array kNotes = {
    "大学同学，喜欢爬山和摄影。",
    "Met at the product conference; follow up about the design review.",
    "在杭州出差时认识，对开源社区很感兴趣。",
    "Prefers tea over coffee. Kids: two, both in primary school.",
    "上次聊到换工作的打算，记得下个月问问进展。",
    "Great cook — ask about the dumpling recipe next time.",
};
constexpr std::array kSummaries = {
    "一起吃了午饭，聊了最近的项目进展。",     "Quick call about the quarterly plan and hiring.",
    "周末去公园散步，讨论了孩子上学的事情。", "Coffee catch-up; shared notes on the new office.",
    "微信上聊了很久，约好下周见面。",         "Dinner with the team to celebrate the launch.",
};
constexpr std::array kInteractionKinds = {"见面", "电话", "微信", "邮件", "饭局", "活动"};
constexpr std::array kInteractionTitles = {
    "午饭", "Quarterly plan call", "周末散步", "Coffee catch-up", "微信聊天", "Team dinner"};
constexpr std::array kMoods = {"开心", "平静", "疲惫", "great", "ok"};
constexpr std::array kIndustries = {"互联网", "金融", "教育", "医疗", "Manufacturing", "Design"};
constexpr std::array kTagNames = {"朋友",   "同事",     "家人", "客户",      "同学",
                                  "Mentor", "Investor", "邻居", "Book club", "Running"};
constexpr std::array kRelationshipNames = {"朋友", "同事", "配偶", "上下级", "Mentor", "Sibling"};
constexpr std::array kProjectNames = {"搬家计划",    "Wedding",  "创业项目",
                                      "Book launch", "年度旅行", "Community meetup"};
constexpr std::array kColors = {"#e11d48", "#2563eb", "#16a34a", "#f59e0b", "#7c3aed"};
constexpr std::array kStatuses = {"pending", "completed", "ignored"};
// A project's statuses and its members' roles, as the project form offers them.
constexpr std::array kProjectStatuses = {"lead", "active", "paused", "won", "lost", "archived"};
// write_project indexes this with (i + k) % 4 and kOrganizationRoles with % 3, so each table must
// keep exactly that many entries.
constexpr std::array kPersonRoles = {"参与人", "决策人", "Champion", "顾问"};
constexpr std::array kOrganizationRoles = {"合作方", "客户方", "Investor"};
constexpr std::array kReminderTypes = {"跟进", "生日", "Follow-up", "Call"};

// Used once: run() relies on the id vectors, name list and counters starting empty.
class Generator {
  public:
    Generator(fs::path root, std::uint64_t seed, Timestamp contacts_until)
        : root_(std::move(root)), rng_(seed), today_(contacts_until.seconds) {}

    Result<std::size_t> run(const WorkspaceSize& size) {
        // The folder as the program creates it: layout and manifest.
        ws::WorkspaceManifest manifest{"kithward-workspace", 1, new_id(), Timestamp{1704067200, 0},
                                       writer_};
        if (auto r = ws::create_workspace_folder(root_, manifest); !r)
            return std::unexpected(r.error());

        // The ids are drawn before any file is written, so an entity can refer to one written
        // after it, for example an interaction or reminder naming a project that is only written
        // later.
        tags_ = ids(size.tags);
        relationship_types_ = ids(size.relationship_types);
        organizations_ = ids(size.organizations);
        persons_ = ids(size.persons);
        projects_ = ids(size.projects);

        // Each loop checks r first, so writing stops at the first failure and that error is
        // returned.
        Result<void> r = write_profile();
        for (std::size_t i = 0; r && i < tags_.size(); ++i)
            r = write_tag(i);
        for (std::size_t i = 0; r && i < relationship_types_.size(); ++i)
            r = write_type(i);
        for (std::size_t i = 0; r && i < organizations_.size(); ++i)
            r = write_organization(i);
        for (std::size_t i = 0; r && i < persons_.size(); ++i)
            r = write_person(i);
        for (std::size_t i = 0; r && i < size.relationships; ++i)
            r = write_relationship();
        for (std::size_t i = 0; r && i < size.interactions; ++i)
            r = write_interaction();
        for (std::size_t i = 0; r && i < size.reminders; ++i)
            r = write_reminder();
        for (std::size_t i = 0; r && i < projects_.size(); ++i)
            r = write_project(i);
        for (std::size_t i = 0; r && i < size.archives; ++i)
            r = write_archive();
        // Stops early when nothing deletable was written, since write_tombstone divides by
        // deletable_.size().
        for (std::size_t i = 0; r && i < size.tombstones && !deletable_.empty(); ++i) {
            r = write_tombstone(i);
        }
        if (!r)
            return std::unexpected(r.error());
        // The count covers every file written through write_bytes, tombstones included, but not
        // the manifest written by create_workspace_folder.
        return files_;
    }

  private:
    // Consumes one draw, except when n is 0: then it returns 0 without drawing, so callers that
    // skip a draw on empty input keep later draws where they were.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    template <typename A>
    const char* pick(const A& a) {
        return a[below(a.size())];
    }
    const Uuid& pick_id(const std::vector<Uuid>& v) { return v[below(v.size())]; }

    // Consumes two draws and copies their bytes into the 16-byte id.
    Uuid new_id() {
        Uuid id;
        std::uint64_t a = rng_(), b = rng_();
        std::memcpy(id.bytes.data(), &a, 8);
        std::memcpy(id.bytes.data() + 8, &b, 8);
        // Sets the version nibble to 4 and, on the next line, the top variant bits to binary 10,
        // so the random bytes form a version-4 UUID.
        id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
        id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
        return id;
    }
    // Draws 2n values, one id after another.
    std::vector<Uuid> ids(std::size_t n) {
        std::vector<Uuid> out(n);
        for (Uuid& id : out)
            id = new_id();
        return out;
    }

    // A moment within the five years before 2025-01-01.
    Timestamp moment() {
        // Consumes two draws: an offset below 157,680,000 seconds, then a whole number of millions
        // below 1,000,000,000 for the second field.
        return Timestamp{1735689600 - static_cast<std::int64_t>(below(5 * 365 * 86400)),
                         static_cast<std::uint32_t>(below(1000)) * 1'000'000};
    }
    // A moment of a contact: within the five years before `today_`, the recent ones more
    // frequent, as a user's record grows towards today. The same two draws as moment(), so
    // every other file stays as it was.
    Timestamp contact_moment() {
        constexpr std::uint64_t kSpan = 5 * 365 * 86400;
        const std::uint64_t draw = below(kSpan);
        // Squaring the draw and dividing by the span gives an offset of span × (draw / span)², so
        // half of all draws fall in the last quarter of the span: draw = 78,840,000 gives
        // 39,420,000 seconds. draw * draw stays below 2.5e16 and fits in 64 bits.
        return Timestamp{today_ - static_cast<std::int64_t>(draw * draw / kSpan),
                         static_cast<std::uint32_t>(below(1000)) * 1'000'000};
    }

    std::string chinese_name() { return std::string(pick(kSurnames)) + pick(kGiven); }
    std::string english_name() { return std::string(pick(kFirst)) + " " + pick(kLast); }
    // Three draws in every case; one name in three is English.
    std::string any_name() { return below(3) == 0 ? english_name() : chinese_name(); }

    // Between 1 and `max` ids, repeats possible since each is drawn on its own; an empty source
    // gives an empty array and consumes no draw.
    json::Value id_array(const std::vector<Uuid>& from, std::size_t max) {
        json::Array out;
        std::size_t n = from.empty() ? 0 : 1 + below(max);
        for (std::size_t i = 0; i < n; ++i)
            out.emplace_back(pick_id(from).to_string());
        return json::Value(std::move(out));
    }

    // Fills the envelope common to every entity and consumes five draws: revision 1 to 4,
    // updated_at and created_at.
    ws::EntityDocument document(ws::EntityKind kind, const Uuid& id) {
        ws::EntityDocument d;
        d.envelope.schema_version = 1;
        d.envelope.type = std::string(ws::kind_text(kind));
        d.envelope.id = id;
        d.envelope.revision = 1 + below(4);
        d.envelope.updated_at = moment();
        d.envelope.updated_by = writer_;
        d.fields.emplace("created_at", kithward_core::time::format_offset(moment()));
        // Kinds stored as Markdown get an empty body; callers that want text overwrite it.
        if (ws::entity_directory(kind).extension == "md")
            d.body = std::string();
        return d;
    }

    // An existing directory is not an error; any other filesystem error becomes an internal
    // AppError naming the path.
    Result<void> make_dir(const fs::path& p) {
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec)
            return std::unexpected(
                AppError::internal(fmt::format("{}: {}", p.string(), ec.message())));
        return {};
    }

    Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
        // O_TRUNC replaces an existing file of the same name.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return std::unexpected(
                AppError::internal(fmt::format("{}: {}", path.string(), std::strerror(errno))));
        }
        // A single write call; anything short of the full length counts as failure, with no retry.
        bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!ok)
            return std::unexpected(
                AppError::internal(fmt::format("{}: short write", path.string())));
        // Counted only after the whole content was written.
        ++files_;
        return {};
    }

    // Encodes the document for its kind's relative path, then writes it under the root.
    Result<void> write(ws::EntityKind kind, const ws::EntityDocument& d) {
        std::string relative = ws::entity_relative_path(kind, d.envelope.id);
        auto bytes = ws::encode_document(relative, d);
        if (!bytes)
            return std::unexpected(bytes.error());
        // Every written kind except profile, tag and relationship type becomes a candidate for
        // write_tombstone, in write order.
        if (kind != ws::EntityKind::Profile && kind != ws::EntityKind::Tag &&
            kind != ws::EntityKind::RelationshipType) {
            deletable_.push_back({kind, d.envelope.id});
        }
        return write_bytes(root_ / relative, *bytes);
    }

    Result<void> write_profile() {
        ws::EntityDocument d = document(ws::EntityKind::Profile, new_id());
        d.fields.emplace("name", "我");
        d.fields.emplace("bio", "喜欢记录生活中遇到的每一个人。Keeps in touch.");
        d.body = "# 关于我\n\n在上海工作，周末喜欢骑行。\n";
        return write(ws::EntityKind::Profile, d);
    }

    Result<void> write_tag(std::size_t i) {
        ws::EntityDocument d = document(ws::EntityKind::Tag, tags_[i]);
        // The index suffix keeps names distinct when the pool repeats, e.g. "Mentor7".
        d.fields.emplace("name", fmt::format("{}{}", pick(kTagNames), i));
        d.fields.emplace("color", pick(kColors));
        return write(ws::EntityKind::Tag, d);
    }

    Result<void> write_type(std::size_t i) {
        ws::EntityDocument d = document(ws::EntityKind::RelationshipType, relationship_types_[i]);
        // Stored at index i, so write_relationship can pick a name with one index draw.
        relationship_type_names_.push_back(fmt::format("{}{}", pick(kRelationshipNames), i));
        d.fields.emplace("name", relationship_type_names_.back());
        d.fields.emplace("directed", below(2) == 0);
        d.fields.emplace("color", pick(kColors));
        return write(ws::EntityKind::RelationshipType, d);
    }

    Result<void> write_organization(std::size_t i) {
        ws::EntityDocument d = document(ws::EntityKind::Organization, organizations_[i]);
        d.fields.emplace("name", below(2) == 0 ? fmt::format("{}科技有限公司", pick(kSurnames))
                                               : fmt::format("{} Labs", pick(kLast)));
        d.fields.emplace("industry", pick(kIndustries));
        d.fields.emplace("city", pick(kCities));
        // Built from the index, so every organization's address is distinct.
        d.fields.emplace("website", fmt::format("https://example-{}.com", i));
        d.body = fmt::format("{}\n", pick(kNotes));
        return write(ws::EntityKind::Organization, d);
    }

    Result<void> write_person(std::size_t i) {
        ws::EntityDocument d = document(ws::EntityKind::Person, persons_[i]);
        std::string name = any_name();
        d.fields.emplace("name", name);
        d.fields.emplace("importance", static_cast<int>(1 + below(5)));
        d.fields.emplace("tag_ids", id_array(tags_, 3));
        // When there are no organizations the condition short-circuits, so the below(3) draw is
        // skipped as well.
        if (!organizations_.empty() && below(3) != 0) {
            d.fields.emplace("organization_id", pick_id(organizations_).to_string());
        }
        d.fields.emplace("email", fmt::format("person{}@example.com", i));
        // below returns an eight-digit-padded number: 4,321 gives "+86 13800004321".
        d.fields.emplace("phone", fmt::format("+86 138{:08}", below(100'000'000)));
        d.fields.emplace("city", pick(kCities));
        d.fields.emplace("notes", pick(kNotes));
        // Years 1960 to 2004; the day stops at 28 so every month gives a valid date.
        d.fields.emplace("birthday", fmt::format("{}-{:02}-{:02}", 1960 + below(45), 1 + below(12),
                                                 1 + below(28)));
        json::Array accounts;
        // Half the persons get one WeChat account; the rest get an empty array, so the field is
        // always present.
        if (below(2) == 0) {
            json::Object wechat;
            wechat.emplace("platform", "wechat");
            wechat.emplace("handle", fmt::format("wx_{}", i));
            accounts.emplace_back(std::move(wechat));
        }
        d.fields.emplace("social_accounts", json::Value(std::move(accounts)));
        d.body = fmt::format("## {}\n\n{}\n\n- {}\n", name, pick(kNotes), pick(kSummaries));
        return write(ws::EntityKind::Person, d);
    }

    Result<void> write_relationship() {
        ws::EntityDocument d = document(ws::EntityKind::Relationship, new_id());
        // Source and target are independent draws and may name the same person.
        d.fields.emplace("source_person_id", pick_id(persons_).to_string());
        d.fields.emplace("target_person_id", pick_id(persons_).to_string());
        if (!relationship_types_.empty()) {
            // The relation is free text; here the name of one catalogue entry. The draw is
            // the one an id pick makes, so every later file stays as it was.
            d.fields.emplace("relation_type",
                             relationship_type_names_[below(relationship_type_names_.size())]);
        }
        d.fields.emplace("strength", static_cast<int>(1 + below(5)));
        // Half the relationships get an empty note.
        d.fields.emplace("notes", below(2) == 0 ? pick(kNotes) : "");
        return write(ws::EntityKind::Relationship, d);
    }

    // The shapes the interaction commands write: persons as {"person_id"} objects,
    // organizations and projects as lists of UUID texts.
    Result<void> write_interaction() {
        ws::EntityDocument d = document(ws::EntityKind::Interaction, new_id());
        json::Array people;
        // id_array always returns an array, so the if_array() dereference below has a value.
        json::Value person_ids = id_array(persons_, 3);
        for (json::Value& id : *person_ids.if_array()) {
            json::Object entry;
            entry.emplace("person_id", std::move(id));
            people.emplace_back(std::move(entry));
        }
        d.fields.emplace("people", std::move(people));
        // One interaction in three gets organization ids, one in five project ids; the draw is
        // made even when the list is empty, which then yields an empty array.
        if (below(3) == 0)
            d.fields.emplace("organization_ids", id_array(organizations_, 2));
        if (below(5) == 0)
            d.fields.emplace("project_ids", id_array(projects_, 2));
        d.fields.emplace("title", pick(kInteractionTitles));
        d.fields.emplace("interaction_type", pick(kInteractionKinds));
        d.fields.emplace("summary", pick(kSummaries));
        // Unlike the envelope times, which use moment(), this date ends at today_, so recent
        // contacts cluster just before the chosen end.
        d.fields.emplace("occurred_at", kithward_core::time::format_offset(contact_moment()));
        d.fields.emplace("mood", pick(kMoods));
        d.fields.emplace("location", pick(kCities));
        // Durations of 5 to 184 minutes.
        d.fields.emplace("duration_minutes", static_cast<int>(5 + below(180)));
        return write(ws::EntityKind::Interaction, d);
    }

    Result<void> write_reminder() {
        ws::EntityDocument d = document(ws::EntityKind::Reminder, new_id());
        d.fields.emplace("person_id", pick_id(persons_).to_string());
        // Short-circuits like the organization check in write_person: no projects, no draw.
        if (!projects_.empty() && below(5) == 0)
            d.fields.emplace("project_id", pick_id(projects_).to_string());
        d.fields.emplace("title", below(2) == 0 ? "给老朋友打个电话" : "Send the birthday card");
        d.fields.emplace("reminder_type", pick(kReminderTypes));
        d.fields.emplace("due_at", kithward_core::time::format_offset(moment()));
        d.fields.emplace("status", pick(kStatuses));
        // A quarter of the reminders repeat monthly; the rest carry an explicit JSON null.
        d.fields.emplace("repeat", below(4) == 0 ? json::Value("monthly") : json::Value(nullptr));
        return write(ws::EntityKind::Reminder, d);
    }

    // The shape the project commands write: members as objects naming the person or the
    // organization by UUID with a role (and a person's influence), the form's statuses.
    // The draws are those of the earlier shape (a status draw, two id lists), so every
    // later file stays as it was; statuses, roles and influence follow from positions.
    Result<void> write_project(std::size_t i) {
        ws::EntityDocument d = document(ws::EntityKind::Project, projects_[i]);
        d.fields.emplace("name", pick(kProjectNames));
        // The draw only chooses open or closed; the position picks the status: i = 4 gives "lost"
        // when closed and "active" when open.
        const bool closed = below(3) == 0;
        d.fields.emplace("status", closed ? kProjectStatuses[3 + i % 3] : kProjectStatuses[i % 3]);
        // Priority cycles 1 to 5 with the index and takes no draw.
        d.fields.emplace("priority", static_cast<int>(1 + i % 5));
        // Turns an array of id strings into member objects, storing each id under `key` and
        // letting role_of add fields for position k.
        auto members = [](json::Value ids, std::string_view key, auto role_of) {
            json::Array out;
            std::size_t k = 0;
            for (json::Value& id : *ids.if_array()) {
                json::Object member;
                member.emplace(std::string(key), std::move(id));
                role_of(member, k++);
                out.emplace_back(std::move(member));
            }
            return json::Value(std::move(out));
        };
        d.fields.emplace(
            "people",
            members(id_array(persons_, 6), "person_id", [&](json::Object& member, std::size_t k) {
                // For i = 2 and k = 3 the role is kPersonRoles[1] and the influence 1 + 5 % 5 = 1.
                member.emplace("role", kPersonRoles[(i + k) % 4]);
                member.emplace("influence_level", static_cast<int>(1 + (i + k) % 5));
            }));
        d.fields.emplace("organizations", members(id_array(organizations_, 2), "organization_id",
                                                  [&](json::Object& member, std::size_t k) {
                                                      member.emplace(
                                                          "role", kOrganizationRoles[(i + k) % 3]);
                                                  }));
        d.fields.emplace("start_at", kithward_core::time::format_offset(moment()));
        // Quarters from 0 to 24,999.75: a draw of 10,001 gives 2,500.25.
        d.fields.emplace("budget",
                         json::Value::from_double(static_cast<double>(below(100000)) / 4));
        d.body = fmt::format("# 计划\n\n1. {}\n2. {}\n", pick(kSummaries), pick(kSummaries));
        return write(ws::EntityKind::Project, d);
    }

    Result<void> write_archive() {
        ws::EntityDocument d = document(ws::EntityKind::Archive, new_id());
        d.fields.emplace("person_id", pick_id(persons_).to_string());
        d.fields.emplace("title", below(2) == 0 ? "聊天记录整理" : "Meeting notes");
        d.fields.emplace("kind", "text");
        std::string content;
        // Eight draws, each note ending in a line feed.
        for (int k = 0; k < 8; ++k)
            content += std::string(pick(kNotes)) + "\n";
        d.fields.emplace("content", content);
        return write(ws::EntityKind::Archive, d);
    }

    Result<void> write_tombstone(std::size_t i) {
        // Spread over the written entities, deterministically.
        const auto& [kind, id] = deletable_[(i * 7919) % deletable_.size()];
        // One directory per entity kind under the tombstone directory; make_dir accepts it when it
        // already exists.
        fs::path dir = root_ / ws::kTombstoneDirectory / ws::kind_text(kind);
        if (auto r = make_dir(dir); !r)
            return r;
        json::Object t;
        t.emplace("entity_type", std::string(ws::kind_text(kind)));
        t.emplace("id", id.to_string());
        // Fixed at 5, above the 1 to 4 that document() gives the live entities.
        t.emplace("revision", 5);
        t.emplace("schema_version", 1);
        t.emplace("type", "tombstone");
        // Formatted with format_z, while entity documents use format_offset.
        t.emplace("updated_at", kithward_core::time::format_z(moment()));
        t.emplace("updated_by", writer_.to_string());
        // A bare JSON object, encoded as a JSON value rather than through encode_document.
        auto bytes = ws::encode_json_value(json::Value(std::move(t)));
        if (!bytes)
            return std::unexpected(bytes.error());
        return write_bytes(dir / (id.to_string() + ".json"), *bytes);
    }

    fs::path root_;
    std::mt19937_64 rng_;
    // The same writer id goes into the manifest, every envelope's updated_by and every tombstone.
    Uuid writer_ =
        Uuid{{0x5e, 0x1f, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 1}};
    std::vector<Uuid> tags_, relationship_types_, organizations_, persons_, projects_;
    // Seconds since the epoch; contact_moment counts back from here.
    std::int64_t today_ = 0;  // the contacts' end
    std::vector<std::string> relationship_type_names_;
    // Pairs in write order; write_tombstone's index depends on this order.
    std::vector<std::pair<ws::EntityKind, Uuid>> deletable_;
    // Incremented by write_bytes only.
    std::size_t files_ = 0;
};

}  // namespace

Result<std::size_t> generate_workspace(const fs::path& root, const WorkspaceSize& size,
                                       std::uint64_t seed,
                                       std::optional<Timestamp> contacts_until) {
    std::error_code ec;
    // An existing root that holds anything is refused, so generated files never mix with others.
    if (fs::exists(root, ec) && !fs::is_empty(root, ec)) {
        return std::unexpected(AppError::internal(fmt::format("{} is not empty", root.string())));
    }
    if (!contacts_until)
        contacts_until = Timestamp{kithward_core::time::now().seconds / 86400 * 86400, 0};
    return Generator(root, seed, *contacts_until).run(size);
}

// Removes the whole tree only when path() created it; errors are ignored.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty())
        fs::remove_all(path_, ignored);
}

// Created on first call, under TMPDIR when set and non-empty, else /tmp; mkdtemp replaces the six
// X's with a unique suffix, and failure aborts.
const fs::path& ScratchFolder::path() {
    if (path_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix_ + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    return path_;
}

// Takes a prepared workspace under `ready` if its manifest exists, then one already generated in
// this scratch folder, and only otherwise generates one from the size named `name`.
fs::path bench_workspace(const std::string& name, ScratchFolder& scratch, const fs::path& ready) {
    std::error_code ignored;
    if (!ready.empty() && fs::exists(ready / name / ws::kManifestFileName, ignored))
        return ready / name;
    const fs::path generated = scratch.path() / name;
    if (fs::exists(generated, ignored))
        return generated;
    WorkspaceSize size;
    WorkspaceSize::by_name(name, size);
    // Uses the default seed and end date, so workspaces of one name generated the same day match.
    if (auto written = generate_workspace(generated, size); !written) {
        std::fprintf(stderr, "generation failed: %s\n", written.error().message.c_str());
        // Aborts, since callers expect a usable workspace path in return.
        std::abort();
    }
    return generated;
}

// KITHWARD_BENCH_DATA overrides the fallback only when set and non-empty.
fs::path bench_data(const fs::path& fallback) {
    const char* data = std::getenv("KITHWARD_BENCH_DATA");
    return data && *data ? fs::path(data) : fallback;
}

// The first request for a name resolves or generates its workspace; later ones return the cached
// path.
const fs::path& WorkspaceFolders::get(const std::string& name) {
    auto it = paths_.find(name);
    if (it == paths_.end())
        it = paths_.emplace(name, bench_workspace(name, scratch_, ready_)).first;
    return it->second;
}

}  // namespace kithward_bench
