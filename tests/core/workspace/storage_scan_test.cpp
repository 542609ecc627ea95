// The scan: tombstone index, diagnostics, grades of completeness, duplicates and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/workspace/storage.hpp"
#include "tests/core/workspace/storage_test_util.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_test {
namespace {

using ws::ScanState;
using ws::WorkspaceDiagnostic;

// Three fixed ids that differ only in their first byte, so their text sorts A before B before C;
// the expected listings below rely on that order.
const Uuid kA = uuid("0a000000-0000-4000-8000-000000000000");
const Uuid kB = uuid("0b000000-0000-4000-8000-000000000000");
const Uuid kC = uuid("0c000000-0000-4000-8000-000000000000");

// The relative path where storage keeps an entity of this kind and id. Used both to place files
// and to match the path a diagnostic reports.
std::string file_of(EntityKind kind, const Uuid& id) {
    return ws::entity_relative_path(kind, id);
}

// Writes a well-formed entity file at its own path, so the scan lists it unless a case breaks
// something around it.
void put(TempWorkspace& w, EntityKind kind, const Uuid& id, std::string_view name = "x") {
    w.write_file(file_of(kind, id), entity_file(kind, id, name));
}

// "type/id" of every listed entity, in order.
std::vector<std::string> listed(const ws::WorkspaceScan& scan) {
    std::vector<std::string> out;
    for (const auto& e : scan.entities)
        out.push_back(e.envelope.type + "/" + e.envelope.id.to_string());
    return out;
}

// Builds the same "type/id" text that listed makes from a scanned envelope, so expected lists
// compare directly with listed(scan). This holds only while the envelope's type equals kind_text
// of its kind.
std::string key(EntityKind kind, const Uuid& id) {
    return std::string(ws::kind_text(kind)) + "/" + id.to_string();
}

// Opens a fresh storage on each call, so every scan sees the folder as it stands at that moment.
ws::WorkspaceScan scan_of(const TempWorkspace& w) {
    auto storage = WorkspaceStorage::open(w.root());
    EXPECT_TRUE(storage.has_value());
    return storage->scan();
}

// A missing tombstone tree or entity folder is no fault, and neither is an empty one. Both
// workspaces scan Complete with nothing listed and no diagnostics.
TEST(WorkspaceScan, EmptyWorkspacesAreComplete) {
    TempWorkspace bare;
    TempWorkspace with_folders;
    fs::create_directories(with_folders.path("system/tombstones/person"));
    fs::create_directories(with_folders.path("people"));
    for (const TempWorkspace* w : {&bare, &with_folders}) {
        auto scan = scan_of(*w);
        EXPECT_TRUE(scan.entities.empty());
        EXPECT_TRUE(scan.diagnostics.empty());
        EXPECT_EQ(scan.scan_state, ScanState::Complete);
    }
}

// Each case damages one thing on top of the same four-entity workspace. It then checks the grade
// of the scan, which entities remain listed, and each diagnostic in the order the scan reports
// them.
TEST(WorkspaceScan, GradesOfCompleteness) {
    struct Case {
        const char* name;
        std::function<void(TempWorkspace&)> arrange;
        ScanState state;
        // A diagnostic with an empty message is checked only by path and code.
        std::vector<WorkspaceDiagnostic> diagnostics;
        std::vector<std::string> entities;
    };
    const std::string tomb_a = tombstone_path("person", kA);
    // Every case starts from persons A and B, organization C and one tag.
    TempWorkspace outside(TempWorkspace::Manifest::None);
    outside.write_file("t.json", tombstone_file("person", kC));
    fs::create_directories(outside.path("tombstones"));
    const Uuid tag = uuid("0d000000-0000-4000-8000-000000000000");
    // The full listing when nothing is hidden: organization before person before tag, since order
    // is kind text then id.
    const std::vector<std::string> all = {key(EntityKind::Organization, kC),
                                          key(EntityKind::Person, kA), key(EntityKind::Person, kB),
                                          key(EntityKind::Tag, tag)};
    // The listing when the person kind cannot be trusted: every person is left out, though their
    // own files are intact.
    const std::vector<std::string> no_persons = {key(EntityKind::Organization, kC),
                                                 key(EntityKind::Tag, tag)};
    // The listing when only person A is hidden, whether by its tombstone or by a duplicate.
    const std::vector<std::string> without_a = {
        key(EntityKind::Organization, kC), key(EntityKind::Person, kB), key(EntityKind::Tag, tag)};
    // The two grades of failure differ in reach. TombstonesUnavailable lists nothing at all.
    // Partial leaves out only the kind whose folder or tombstones failed, and lists everything if
    // just one file is bad.
    const Case cases[] = {
        {"nothing wrong", [](TempWorkspace&) {}, ScanState::Complete, {}, all},
        {"a tombstone hides its entity",
         [&](TempWorkspace& w) { w.write_file(tomb_a, tombstone_file("person", kA)); },
         ScanState::Complete,
         {},
         without_a},
        {"a temporary file among tombstones and entities",
         [&](TempWorkspace& w) {
             // Temporary files, named with a leading dot and ".tmp-", are skipped without a
             // diagnostic wherever they lie and whatever they hold, so the scan stays Complete.
             w.write_file("system/tombstones/.x.json.tmp-1", "garbage");
             w.write_file("system/tombstones/person/.x.json.tmp-1", "garbage");
             w.write_file("people/." + kA.to_string() + ".md.tmp-" + Uuid::new_v4().to_string(),
                          "{");
         },
         ScanState::Complete,
         {},
         all},
        {"tombstones folder is a link",
         [](TempWorkspace& w) {
             // The link points to a real folder inside the workspace, and it is still refused,
             // because the tombstones folder itself is a link.
             fs::create_directories(w.path("system/real"));
             fs::create_symlink(w.path("system/real"), w.path("system/tombstones"));
         },
         ScanState::TombstonesUnavailable,
         {{"system/tombstones", "扫描目录不能是符号链接。", ErrorCode::Validation}},
         {}},
        {"tombstones folder is a file",
         [](TempWorkspace& w) { w.write_file("system/tombstones", "x"); },
         ScanState::TombstonesUnavailable,
         {{"system/tombstones", "扫描路径不是目录。", ErrorCode::CorruptData}},
         {}},
        {"tombstones folder is a dangling link",
         [](TempWorkspace& w) {
             // A dangling link gets the same diagnostic as a working one. The check looks at the
             // link itself, not at what it points to.
             fs::create_directories(w.path("system"));
             fs::create_symlink(w.path("nowhere"), w.path("system/tombstones"));
         },
         ScanState::TombstonesUnavailable,
         {{"system/tombstones", "扫描目录不能是符号链接。", ErrorCode::Validation}},
         {}},
        {"system is a link outside",
         [&](TempWorkspace& w) { fs::create_symlink(outside.root(), w.path("system")); },
         ScanState::TombstonesUnavailable,
         {{"system/tombstones", "扫描目录越过工作区边界。", ErrorCode::Validation}},
         {}},
        {"a kind's tombstone folder is a file",
         [](TempWorkspace& w) { w.write_file("system/tombstones/person", "x"); },
         ScanState::Partial,
         {{"system/tombstones/person", "扫描路径不是目录。", ErrorCode::CorruptData}},
         no_persons},
        {"an unknown kind among tombstones",
         [](TempWorkspace& w) {
             // An unknown kind's folder under tombstones makes the scan Partial, yet hides no
             // entity: all four are still listed.
             fs::create_directories(w.path("system/tombstones/relationship-types"));
         },
         ScanState::Partial,
         {{"system/tombstones/relationship-types", "墓碑路径包含未知实体类型。",
           ErrorCode::CorruptData}},
         all},
        {"a corrupt tombstone leaves the kind listed",
         [&](TempWorkspace& w) { w.write_file(tombstone_path("person", kC), "{"); },
         ScanState::Partial,
         {{tombstone_path("person", kC), "", ErrorCode::CorruptData}},
         all},
        {"a tombstone that cannot be read leaves the kind out",
         [&](TempWorkspace& w) {
             // C's person tombstone is a link to a file outside the workspace. Unlike a tombstone
             // that reads but fails to parse, one that cannot be read drops the whole person kind,
             // since it might hide any person.
             fs::create_directories(w.path("system/tombstones/person"));
             fs::create_symlink(outside.path("t.json"), w.path(tombstone_path("person", kC)));
         },
         ScanState::Partial,
         {{tombstone_path("person", kC), "墓碑路径越过工作区边界。", ErrorCode::Validation}},
         no_persons},
        {"a folder among tombstones",
         [&](TempWorkspace& w) { fs::create_directories(w.path(tombstone_path("person", kC))); },
         ScanState::Partial,
         {{tombstone_path("person", kC), "墓碑实体路径必须是文件。", ErrorCode::CorruptData}},
         all},
        {"people is a link",
         [](TempWorkspace& w) {
             // After the rename, the link leads to a folder that really holds the person files. It
             // is refused all the same, and every person is left out.
             fs::rename(w.path("people"), w.path("persons"));
             fs::create_symlink(w.path("persons"), w.path("people"));
         },
         ScanState::Partial,
         {{"people", "扫描目录不能是符号链接。", ErrorCode::Validation}},
         no_persons},
        {"people is a file",
         [](TempWorkspace& w) {
             // A file standing where the people folder belongs.
             fs::remove_all(w.path("people"));
             w.write_file("people", "x");
         },
         ScanState::Partial,
         {{"people", "扫描路径不是目录。", ErrorCode::CorruptData}},
         no_persons},
        {"hidden file and sub-folders in people",
         [&](TempWorkspace& w) {
             // The hidden file is reported for its extension. The folder and the link with the
             // entity extension are reported as not regular files. The plain folder and the
             // dangling ".json" link get no diagnostic.
             w.write_file("people/.DS_Store", "x");
             fs::create_directories(w.path("people/" + kC.to_string() + ".md"));
             fs::create_directories(w.path("people/plain-folder"));
             fs::create_symlink(w.path(file_of(EntityKind::Person, kA)), w.path("people/link.md"));
             fs::create_symlink(w.path("nowhere"), w.path("people/dangling.json"));
         },
         ScanState::Partial,
         {{"people/.DS_Store", "实体文件扩展名与目录不匹配。", ErrorCode::CorruptData},
          {"people/" + kC.to_string() + ".md", "匹配实体扩展名的路径必须是普通文件。",
           ErrorCode::CorruptData},
          {"people/link.md", "匹配实体扩展名的路径必须是普通文件。", ErrorCode::CorruptData}},
         all},
        {"names and contents that are not entities",
         [&](TempWorkspace& w) {
             // Contents of B's tag file is a JSON array, not an object. The uppercase id is
             // refused as not canonical, although its content is a valid tag. The invalid byte in
             // the people file name shows in the diagnostic path as the Unicode replacement
             // character. Diagnostics come out sorted by path.
             w.write_file("tags/" + kB.to_string() + ".json", "[1]");
             w.write_file(
                 "tags/0E000000-0000-4000-8000-000000000000.json",
                 entity_file(EntityKind::Tag, uuid("0e000000-0000-4000-8000-000000000000"), "t"));
             w.write_file("tags/notes.txt", "x");
             w.write_file("profile/other.md", "x");
             w.write_file("people/\xff.md", "x");
         },
         ScanState::Partial,
         {{"people/\xEF\xBF\xBD.md", "实体文件名必须是 UUID。", ErrorCode::CorruptData},
          {"profile/other.md", "Profile 实体路径无效。", ErrorCode::CorruptData},
          {"tags/0E000000-0000-4000-8000-000000000000.json", "实体文件名必须是规范 UUID。",
           ErrorCode::CorruptData},
          {"tags/" + kB.to_string() + ".json", "JSON 实体必须是对象。", ErrorCode::CorruptData},
          {"tags/notes.txt", "实体文件扩展名与目录不匹配。", ErrorCode::CorruptData}},
         all},
        {"the same id in two kinds: the earlier kind wins",
         [&](TempWorkspace& w) { put(w, EntityKind::Organization, kA); },
         ScanState::Partial,
         {{file_of(EntityKind::Person, kA), "Workspace 包含重复实体 ID。", ErrorCode::CorruptData}},
         {key(EntityKind::Organization, kA), key(EntityKind::Organization, kC),
          key(EntityKind::Person, kB), key(EntityKind::Tag, tag)}},
        {"a duplicate is found before the tombstone test",
         [&](TempWorkspace& w) {
             // Organization A is hidden by its tombstone, yet person A is still reported as a
             // duplicate and left out. So ids are matched across kinds before tombstones remove
             // anything.
             put(w, EntityKind::Organization, kA);
             w.write_file(tombstone_path("organization", kA), tombstone_file("organization", kA));
         },
         ScanState::Partial,
         {{file_of(EntityKind::Person, kA), "Workspace 包含重复实体 ID。", ErrorCode::CorruptData}},
         without_a},
    };
    // Each case gets its own fresh workspace with persons A and B, organization C and the tag, and
    // then applies its damage.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        TempWorkspace w;
        put(w, EntityKind::Person, kA);
        put(w, EntityKind::Person, kB);
        put(w, EntityKind::Organization, kC);
        put(w, EntityKind::Tag, tag);
        c.arrange(w);
        auto scan = scan_of(w);
        EXPECT_EQ(scan.scan_state, c.state);
        EXPECT_EQ(listed(scan), c.entities);
        ASSERT_EQ(scan.diagnostics.size(), c.diagnostics.size());
        for (std::size_t i = 0; i < c.diagnostics.size(); ++i) {
            const WorkspaceDiagnostic& got = scan.diagnostics[i];
            const WorkspaceDiagnostic& want = c.diagnostics[i];
            EXPECT_EQ(got.relative_path, want.relative_path);
            if (!want.message.empty()) {
                EXPECT_EQ(got.message, want.message);
            }
            // The message is printed when the code differs, to show which check fired.
            EXPECT_EQ(got.code, want.code) << got.message;
        }
    });
}

// The listing is sorted by kind text and then id, whatever order the directory listing returns
// files in.
TEST(WorkspaceScan, OrderIsKindTextThenIdWhateverTheListing) {
    TempWorkspace w;
    std::vector<std::string> expected;
    // Ids fall in reverse order of creation, and every kind takes part.
    for (EntityKind kind : ws::kAllEntityKinds) {
        // Profile gets one entity here; every other kind gets three.
        for (int i = 0; i < (kind == EntityKind::Profile ? 1 : 3); ++i) {
            Uuid id = Uuid::new_v4();
            // The first byte falls as i rises, so each later id sorts before the earlier ones, and
            // creation order is the reverse of the wanted order. The second byte keeps ids
            // distinct across kinds.
            id.bytes[0] = static_cast<std::uint8_t>(0xF0 - 0x10 * i);
            id.bytes[1] = static_cast<std::uint8_t>(kind);
            put(w, kind, id);
            expected.push_back(key(kind, id));
        }
    }
    // Sorting the whole "kind/id" strings gives kind-then-id order. For example, "relationship/"
    // sorts before "relationship_type/" because '/' comes before '_'.
    std::sort(expected.begin(), expected.end());
    auto scan = scan_of(w);
    EXPECT_EQ(scan.scan_state, ScanState::Complete);
    EXPECT_EQ(listed(scan), expected);
    // Collects each run of one type. Equality with the full kind list shows that every kind forms
    // a single block, in text order.
    std::vector<std::string> kinds;
    for (const auto& e : scan.entities) {
        if (kinds.empty() || kinds.back() != e.envelope.type)
            kinds.push_back(e.envelope.type.str());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"archive", "interaction", "organization", "person",
                                               "profile", "project", "relationship",
                                               "relationship_type", "reminder", "tag"}));
}

// Checks the sort directly. An empty type comes first, and "relationship" sorts before
// "relationship_type" as its prefix. Diagnostics sort by byte order of path ("A" < "a" < "a/b" <
// "b"), then by message. A tie on both keeps workspace_unavailable ahead of corrupt_data.
TEST(WorkspaceScan, SortScanResults) {
    ws::WorkspaceScan scan;
    auto doc = [](std::string type, const Uuid& id) {
        ws::EntityDocument d;
        d.envelope.type = std::move(type);
        d.envelope.id = id;
        return d;
    };
    scan.entities = {doc("relationship_type", kA), doc("relationship", kB), doc("tag", kA),
                     doc("relationship", kA), doc("", kC)};
    scan.diagnostics = {
        {"b", "m2", ErrorCode::CorruptData},  {"a", "m", ErrorCode::WorkspaceUnavailable},
        {"b", "m1", ErrorCode::Validation},   {"a", "m", ErrorCode::CorruptData},
        {"a/b", "m", ErrorCode::CorruptData}, {"A", "z", ErrorCode::CorruptData}};
    ws::sort_scan_results(scan);
    EXPECT_EQ(listed(scan), (std::vector<std::string>{
                                "/" + kC.to_string(), "relationship/" + kA.to_string(),
                                "relationship/" + kB.to_string(),
                                "relationship_type/" + kA.to_string(), "tag/" + kA.to_string()}));
    std::vector<std::string> order;
    for (const auto& d : scan.diagnostics) {
        order.push_back(d.relative_path + ":" + d.message + ":" +
                        std::string(kithward_core::error_code_text(d.code)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A:z:corrupt_data", "a:m:workspace_unavailable",
                                               "a:m:corrupt_data", "a/b:m:corrupt_data",
                                               "b:m1:validation", "b:m2:corrupt_data"}));
}

// With 700 files, two scans of the same folder must agree on entities and on diagnostics, in
// order.
TEST(WorkspaceScan, ManyFilesGiveTheSameResultEveryTime) {
    // Enough files for the scan to decode on several threads.
    TempWorkspace w;
    std::vector<std::string> expected;
    for (int i = 0; i < 700; ++i) {
        const Uuid id = Uuid::new_v4();
        EntityKind kind = i % 2 == 0 ? EntityKind::Interaction : EntityKind::Person;
        put(w, kind, id, "第" + std::to_string(i) + "个");
        expected.push_back(key(kind, id));
        // i runs 0, 50, …, 650, which is 14 even values, so 14 interactions get an archive copy.
        // Each copy loses, adding one duplicate diagnostic and no listing.
        if (i % 50 == 0) {
            // Duplicates in a later kind lose to the earlier kind's file.
            w.write_file(file_of(EntityKind::Archive, id),
                         entity_file(EntityKind::Archive, id, "dup"));
        }
        // i runs 1, 71, …, 631, which is 10 files named by number rather than UUID. So 14 + 10
        // gives the 24 diagnostics checked below.
        if (i % 70 == 1)
            w.write_file("reminders/" + std::to_string(i) + ".json", "{}");
    }
    std::sort(expected.begin(), expected.end());
    auto first = scan_of(w);
    EXPECT_EQ(listed(first), expected);
    EXPECT_EQ(first.diagnostics.size(), 14u + 10u);
    EXPECT_EQ(first.scan_state, ScanState::Partial);
    for (const auto& d : first.diagnostics) {
        EXPECT_TRUE(d.message == "Workspace 包含重复实体 ID。" ||
                    d.message == "实体文件扩展名与目录不匹配。" ||
                    d.message == "实体文件名必须是 UUID。")
            << d.relative_path << " " << d.message;
    }
    auto second = scan_of(w);
    EXPECT_EQ(listed(second), expected);
    EXPECT_EQ(second.diagnostics, first.diagnostics);
}

// A crash between writing the temporary file and renaming it leaves the committed file as it was.
// Reads and scans ignore the temporary file, and the next write applies over the intact version.
TEST(WorkspaceScan, InterruptedWriteLeavesOldFileAndAnIgnoredTemporary) {
    TempWorkspace w;
    auto storage = WorkspaceStorage::open(w.root());
    ASSERT_TRUE(storage.has_value());
    const Uuid id = Uuid::new_v4();
    // The absent precondition requires that no file exist yet, so this creates version 1.
    auto created = storage->write_entity(
        EntityKind::Person, mutation(EntityKind::Person, id, 1, {{"name", "孙九"}}, ""),
        ws::WritePrecondition::absent());
    ASSERT_TRUE(created.has_value());
    const std::string rel = file_of(EntityKind::Person, id);
    // The bytes are kept so the read below can show its hash matches the committed file, not the
    // half-written one.
    const std::string old_bytes = w.read_file(rel);
    // What a crash between the temporary file's write and the rename leaves behind.
    w.write_file("people/." + id.to_string() + ".md.tmp-" + Uuid::new_v4().to_string(),
                 entity_file(EntityKind::Person, id, "半写", 2).substr(0, 40));

    auto read = storage->read_entity_with_version(rel);
    ASSERT_TRUE(read.has_value());
    // The version hash comes from the committed bytes, so the partial temporary file was not read.
    EXPECT_EQ(read->version.content_hash, ws::content_hash(old_bytes));
    auto scan = storage->scan();
    EXPECT_EQ(scan.scan_state, ScanState::Complete);
    EXPECT_TRUE(scan.diagnostics.empty());
    ASSERT_EQ(scan.entities.size(), 1u);
    EXPECT_EQ(scan.entities[0].fields.at("name"), json::Value("孙九"));
    // The next write goes on from the intact file.
    auto updated = storage->write_entity(
        EntityKind::Person, mutation(EntityKind::Person, id, 2, {{"name", "孙十"}}, ""),
        ws::WritePrecondition::matches(read->version));
    EXPECT_TRUE(updated.has_value() &&
                std::holds_alternative<ws::MutationOutcome::Updated>(updated->value));
}

// With the second argument true, a missing folder gives Missing and adds no diagnostic. With
// false, it gives Failed and adds one WorkspaceUnavailable diagnostic.
TEST(WorkspaceScan, OpenScanDirectory) {
    TempWorkspace w;
    const fs::path root = fs::canonical(w.root());
    w.write_file("people/" + kA.to_string() + ".md", "x");
    std::vector<WorkspaceDiagnostic> diagnostics;
    auto missing = WorkspaceStorage::open_scan_directory(root, root / "tags", true, diagnostics);
    EXPECT_EQ(missing.status, ws::ScanDirectory::Status::Missing);
    EXPECT_TRUE(diagnostics.empty());
    auto required = WorkspaceStorage::open_scan_directory(root, root / "tags", false, diagnostics);
    EXPECT_EQ(required.status, ws::ScanDirectory::Status::Failed);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].relative_path, "tags");
    EXPECT_EQ(diagnostics[0].code, ErrorCode::WorkspaceUnavailable);
    // rfind with position 0 equal to 0 is a prefix test: the message starts with the fixed text,
    // followed by the system's reason.
    EXPECT_EQ(diagnostics[0].message.rfind("无法检查扫描目录：", 0), 0u);

    // The same diagnostics vector is reused, so it still holds the one entry from the failed call.
    auto opened = WorkspaceStorage::open_scan_directory(root, root / "people", true, diagnostics);
    ASSERT_EQ(opened.status, ws::ScanDirectory::Status::Opened);
    EXPECT_EQ(opened.listing->path(), root / "people");
    // next returns a value that holds either an entry or nothing. Nothing means the listing has
    // ended, as the second call shows.
    auto entry = opened.listing->next();
    ASSERT_TRUE(entry.has_value() && entry->has_value());
    EXPECT_EQ((*entry)->name, kA.to_string() + ".md");
    auto end = opened.listing->next();
    EXPECT_TRUE(end.has_value() && !end->has_value());
}

// Reads this process's resident memory, in kB, from the Linux status file. substr(6) drops
// "VmRSS:", and stoul skips the leading spaces and stops before " kB". Returns 0 if the line is
// not found.
std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    }
    return 0;
}

// Files over the cap are refused from their size alone, within ten seconds and with resident
// memory growing by less than 64 MiB (64 * 1024 kB). A file exactly at the cap is read, and then
// refused for what it holds.
TEST(WorkspaceScan, AnEntityFileAboveTheCapIsRefusedUnread) {
    struct Case {
        std::string name;
        std::uintmax_t size;  // sparse: reading it would take its size in memory
        bool refused_unread;
    };
    // 2 << 30 is 2 GiB and 8 << 30 is 8 GiB, both far above what reading into memory could
    // tolerate.
    const Case cases[] = {
        {"one byte over", ws::kMaxEntityBytes + 1, true},
        {"2 GB", std::uintmax_t{2} << 30, true},
        {"8 GB", std::uintmax_t{8} << 30, true},
        {"at the cap: read, and refused as what it holds", ws::kMaxEntityBytes, false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        TempWorkspace w;
        put(w, EntityKind::Person, kA, "Ann");
        const std::string big = file_of(EntityKind::Person, kB);
        // Resizing an empty file makes a sparse file of zero bytes. It takes its full size only if
        // something reads it.
        w.write_file(big, "");
        fs::resize_file(w.path(big), c.size);

        const std::size_t before = resident_kib();
        const auto started = std::chrono::steady_clock::now();
        const ws::WorkspaceScan scan = scan_of(w);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(listed(scan), std::vector<std::string>{key(EntityKind::Person, kA)});
        ASSERT_EQ(scan.diagnostics.size(), 1u);
        EXPECT_EQ(scan.diagnostics[0].relative_path, big);
        EXPECT_EQ(scan.diagnostics[0].code, ErrorCode::CorruptData);
        // The refusal message states both the file's size and the cap, so a file at the cap must
        // fail with some other message.
        const std::string too_large = "无法读取实体：文件大小 " + std::to_string(c.size) +
                                      " 字节，超过上限 " + std::to_string(ws::kMaxEntityBytes) +
                                      " 字节。";
        if (c.refused_unread) {
            EXPECT_EQ(scan.diagnostics[0].message, too_large);
            // Nothing of it was read into memory, nor is kept.
            EXPECT_LT(resident_kib(), before + 64 * 1024);
        } else {
            EXPECT_NE(scan.diagnostics[0].message, too_large);
        }
    });
}

}  // namespace
}  // namespace kithward_test
