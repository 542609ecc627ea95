// The scan cache against the plain scan: random edit sequences applied to a temporary
// workspace, and after every step the cached scans (one trusting the change feed, one
// verifying every file) must equal a fresh scan of the same folder in documents, order,
// diagnostics and state. KITHWARD_SCAN_CACHE_SEQUENCES sets how many sequences run (a few
// dozen here; scripts/fuzz.sh runs thousands); KITHWARD_SCAN_CACHE_SEED picks the first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/repositories/cache.hpp"
#include "core/services/workspace_service.hpp"
#include "core/workspace/fingerprint.hpp"
#include "core/workspace/saved_scan.hpp"
#include "core/workspace/scan_cache.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"
#include "tests/core/workspace/storage_test_util.hpp"
#include "tests/support/temp_workspace.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = kithward_core::workspace;
using kithward_core::Uuid;
using kithward_test::TempWorkspace;
using ws::EntityKind;
using ws::scan_cache::ScanCache;

std::string describe(const ws::WorkspaceScan& scan) {
    std::string out = fmt::format("state {} ", static_cast<int>(scan.scan_state));
    for (const auto& d : scan.entities)
        out += fmt::format("[{} {} r{}] ", d.envelope.type, d.envelope.id.to_string(),
                           d.envelope.revision);
    for (const auto& d : scan.diagnostics)
        out += fmt::format("<{}: {}> ", d.relative_path, d.message);
    return out;
}

void expect_same(const ws::WorkspaceScan& cached, const ws::WorkspaceScan& fresh,
                 const std::string& what) {
    bool same = cached.scan_state == fresh.scan_state && cached.entities == fresh.entities &&
                cached.diagnostics == fresh.diagnostics;
    EXPECT_TRUE(same) << what << "\ncached: " << describe(cached)
                      << "\nfresh:  " << describe(fresh);
}

// A scan's marks with a copy of what they cover: the whole content, and per kind the
// documents of that kind with their places.
struct MarkedContent {
    std::uint64_t whole = 0;
    std::vector<std::uint64_t> kinds;
    ws::WorkspaceScan content;
};

// A kind's documents in order: what its mark covers. Their places in `entities` are not
// covered (another kind's creation before them moves them all).
std::vector<ws::EntityDocument> of_kind(const ws::WorkspaceScan& scan, EntityKind kind) {
    std::vector<ws::EntityDocument> documents;
    for (const ws::EntityDocument& document : scan.entities) {
        if (document.envelope.type == ws::kind_text(kind))
            documents.push_back(document);
    }
    return documents;
}

// `count` persons named Ann written into `workspace`; their ids.
std::vector<Uuid> write_persons(TempWorkspace& workspace, int count) {
    std::vector<Uuid> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(Uuid::new_v4());
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, ids.back()),
                             kithward_test::entity_file(EntityKind::Person, ids.back(), "Ann"));
    }
    return ids;
}

MarkedContent marked(const ws::WorkspaceScan& scan) {
    MarkedContent taken{scan.marks.whole(), {}, scan};
    for (EntityKind kind : ws::kAllEntityKinds)
        taken.kinds.push_back(scan.marks.of(kind));
    return taken;
}

// Caches of what commands compute trust an equal mark to mean equal content. `documents`
// holds every document mark met so far in a sequence, with the document it marked.
void expect_marks_keep_their_word(const ws::WorkspaceScan& scan, const MarkedContent& before,
                                  std::map<std::uint64_t, ws::EntityDocument>& documents,
                                  const std::string& what) {
    for (std::size_t i = 0; i < scan.entities.size(); ++i) {
        const std::uint64_t mark = scan.marks.of_document(i);
        EXPECT_NE(mark, 0u) << what;
        auto [met, first] = documents.try_emplace(mark, scan.entities[i]);
        EXPECT_TRUE(first || met->second == scan.entities[i])
            << what << "\n(an unchanged mark of " << scan.entities[i].envelope.id.to_string()
            << ")";
    }
    EXPECT_NE(scan.marks.whole(), 0u) << what;
    EXPECT_EQ(ws::WorkspaceScan(scan).marks.whole(), 0u) << "a copy is unmarked";
    if (scan.marks.whole() == before.whole)
        expect_same(scan, before.content, what + "\n(an unchanged whole mark)");
    for (std::size_t k = 0; k < ws::kAllEntityKinds.size(); ++k) {
        const EntityKind kind = ws::kAllEntityKinds[k];
        EXPECT_NE(scan.marks.of(kind), 0u) << what;
        if (k < before.kinds.size() && scan.marks.of(kind) == before.kinds[k]) {
            EXPECT_TRUE(of_kind(scan, kind) == of_kind(before.content, kind))
                << what << "\n(an unchanged mark of " << ws::kind_text(kind) << ")";
        }
    }
}

// Writes bytes in place (no truncation when the size is kept) and puts the old
// modification time back, the edit that only a change feed or the change time reveals.
void rewrite_keeping_time(const fs::path& path, const std::string& bytes) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0)
        return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) < 0) {
        ::close(fd);
        return;
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        ::close(fd);
        return;
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
}

// The ids a tombstone answer is asked for: every listed document's, and every id a file in
// a tombstone kind folder is named after (the kind folder's name read as a kind).
std::vector<std::pair<EntityKind, Uuid>> tombstone_questions(const fs::path& root,
                                                             const ws::WorkspaceScan& scan) {
    std::vector<std::pair<EntityKind, Uuid>> questions;
    for (const auto& d : scan.entities) {
        if (auto kind = ws::kind_from_text(d.envelope.type))
            questions.emplace_back(*kind, d.envelope.id);
    }
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(root / ws::kTombstoneDirectory, ec)) {
        auto kind = ws::kind_from_text(folder.path().filename().string());
        if (!kind)
            continue;
        std::error_code inner;
        for (const auto& file : fs::directory_iterator(folder.path(), inner)) {
            if (auto id = Uuid::parse(file.path().stem().string()))
                questions.emplace_back(*kind, *id);
        }
    }
    return questions;
}

// Whatever the cache answers of a tombstone is what a walk of the kind's folder finds now;
// where the walk fails, the cache must not answer.
void expect_tombstone_answers(ScanCache& cache, const ws::WorkspaceStorage& storage,
                              const std::vector<std::pair<EntityKind, Uuid>>& questions,
                              const std::string& what) {
    for (const auto& [kind, id] : questions) {
        const std::optional<bool> answer = cache.tombstoned(kind, id);
        if (!answer)
            continue;
        auto walked = ws::detail::is_tombstoned(storage.root(), kind, id);
        EXPECT_TRUE(walked.has_value())
            << what << "\nthe cache answered " << *answer << " for " << id.to_string()
            << " where the walk fails: " << walked.error().message;
        if (walked) {
            EXPECT_EQ(*answer, *walked) << what << "\n" << id.to_string();
        }
    }
}

class Editor {
  public:
    Editor(const TempWorkspace& workspace, std::uint64_t seed)
        : root_(workspace.root()), random_(seed) {}

    // Set by an edit that no directory watch can hear: a change made through a second
    // name (hard link) given to the file after it was read. A kernel change feed on the
    // directories cannot see it; only the verifying cache must.
    bool take_feed_blind() { return std::exchange(feed_blind_, false); }

    // One random edit; returns what it did, for the failure message.
    std::string step() {
        switch (pick(17)) {
            case 0:
            case 1:
            case 2:
                return create();
            case 3:
            case 4:
                return modify_same_size();
            case 5:
                return rename_over();
            case 6:
                return remove();
            case 7:
                return tombstone();
            case 8:
                return corrupt();
            case 9:
                return symlink_in_or_out();
            case 10:
                return replace_directory();
            case 11:
                return hard_link_edit();
            case 12:
                return odd_entries();
            case 13:
                return temporary_file();
            case 14:
                return duplicate_across_kinds();
            case 15:
                return tombstone_folder_oddity();
            default:
                return modify_same_size();
        }
    }

  private:
    static constexpr EntityKind kKinds[] = {EntityKind::Person, EntityKind::Tag,
                                            EntityKind::Organization, EntityKind::Interaction};

    // Writes that may fail (a folder replaced by a file on the way) simply do nothing.
    void put(std::string_view relative, std::string_view bytes) {
        std::error_code ec;
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string get(std::string_view relative) {
        std::ifstream in(root_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    EntityKind kind() { return kKinds[pick(std::size(kKinds))]; }
    std::string dir(EntityKind k) { return std::string(ws::entity_directory(k).directory); }

    Uuid new_id() {
        std::array<unsigned char, 16> bytes{};
        for (auto& b : bytes)
            b = static_cast<unsigned char>(pick(256));
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
        Uuid id;
        id.bytes = bytes;
        return id;
    }

    // Names of the regular files and links in an entity directory.
    std::vector<fs::path> files(EntityKind k) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(root_ / dir(k), ec), end; !ec && it != end;
             it.increment(ec)) {
            auto status = it->symlink_status(ec);
            if (!ec && (fs::is_regular_file(status) || fs::is_symlink(status)))
                out.push_back(it->path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::optional<fs::path> any_file(EntityKind k) {
        auto all = files(k);
        if (all.empty())
            return std::nullopt;
        return all[pick(all.size())];
    }
    void ensure_directory(EntityKind k) {
        std::error_code ec;
        fs::path d = root_ / dir(k);
        if (!fs::is_directory(fs::symlink_status(d, ec))) {
            fs::remove_all(d, ec);
            fs::create_directories(d, ec);
        }
    }
    std::string file_bytes(EntityKind k, const Uuid& id) {
        return kithward_test::entity_file(k, id, fmt::format("Name {}", pick(1000)), 1 + pick(3));
    }

    std::string create() {
        EntityKind k = kind();
        ensure_directory(k);
        Uuid id = new_id();
        std::string relative = ws::entity_relative_path(k, id);
        put(relative, file_bytes(k, id));
        return "create " + relative;
    }

    std::string modify_same_size() {
        EntityKind k = kind();
        auto file = any_file(k);
        if (!file)
            return create();
        std::string bytes = get(ws::relative_path(root_, *file));
        if (bytes.empty())
            return "modify: empty";
        // Swap one digit of the name or revision for another: same size, often still valid.
        std::size_t at = bytes.find("Name ");
        if (at != std::string::npos && at + 5 < bytes.size() && std::isdigit(bytes[at + 5]))
            bytes[at + 5] = static_cast<char>('0' + (bytes[at + 5] - '0' + 1 + pick(8)) % 10);
        else
            bytes[pick(bytes.size())] ^= 0x01;
        rewrite_keeping_time(*file, bytes);
        return "modify in place, old time " + file->string();
    }

    std::string rename_over() {
        EntityKind k = kind();
        auto all = files(k);
        if (all.size() < 2)
            return create();
        fs::path from = all[pick(all.size())];
        fs::path to = all[pick(all.size())];
        std::error_code ec;
        fs::rename(from, to, ec);
        return "rename " + from.filename().string() + " over " + to.filename().string();
    }

    std::string remove() {
        EntityKind k = kind();
        auto file = any_file(k);
        if (!file)
            return "remove: nothing";
        std::error_code ec;
        fs::remove(*file, ec);
        return "remove " + file->string();
    }

    std::string tombstone() {
        EntityKind k = kind();
        fs::path folder = root_ / "system/tombstones" / ws::kind_text(k);
        std::error_code ec;
        if (pick(3) == 0) {
            // Lift a tombstone again.
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                fs::remove(it->path(), ec);
                return "lift tombstone " + it->path().string();
            }
        }
        auto file = any_file(k);
        if (!file)
            return "tombstone: nothing";
        auto id = Uuid::parse(file->stem().string());
        if (!id)
            return "tombstone: not a uuid";
        fs::create_directories(folder, ec);
        put(kithward_test::tombstone_path(ws::kind_text(k), *id),
            kithward_test::tombstone_file(ws::kind_text(k), *id));
        return "tombstone " + id->to_string();
    }

    std::string corrupt() {
        EntityKind k = kind();
        auto file = any_file(k);
        if (!file)
            return create();
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(*file, ec)))
            return "corrupt: a link";
        put(ws::relative_path(root_, *file), pick(2) ? "{not json" : "---\nbad: [\n---\n");
        return "corrupt " + file->string();
    }

    std::string symlink_in_or_out() {
        EntityKind k = kind();
        ensure_directory(k);
        std::error_code ec;
        auto file = any_file(k);
        if (file && fs::is_symlink(fs::symlink_status(*file, ec))) {
            // Out: the link becomes a plain file with its target's bytes, or goes.
            fs::path target = fs::read_symlink(*file, ec);
            fs::remove(*file, ec);
            if (pick(2) == 0 && fs::is_regular_file(file->parent_path() / target, ec))
                fs::copy_file(file->parent_path() / target, *file, ec);
            return "link out " + file->string();
        }
        Uuid id = new_id();
        fs::path link = root_ / ws::entity_relative_path(k, id);
        if (file)
            fs::create_symlink(file->filename(), link, ec);
        else
            fs::create_symlink("../kithward.workspace.json", link, ec);
        return "link in " + link.string();
    }

    std::string replace_directory() {
        EntityKind k = kind();
        fs::path d = root_ / dir(k);
        std::error_code ec;
        auto status = fs::symlink_status(d, ec);
        if (fs::is_directory(status) && pick(2) == 0) {
            fs::path aside = root_ / ("aside-" + dir(k));
            fs::remove_all(aside, ec);
            fs::rename(d, aside, ec);
            switch (pick(3)) {
                case 0:
                    put(dir(k), "a file where a folder was");
                    break;
                case 1:
                    fs::create_directory_symlink(aside.filename(), d, ec);
                    break;
                default:
                    break;  // simply missing
            }
            return "directory replaced " + d.string();
        }
        fs::path aside = root_ / ("aside-" + dir(k));
        fs::remove_all(d, ec);
        if (fs::is_directory(aside, ec))
            fs::rename(aside, d, ec);
        else
            fs::create_directories(d, ec);
        return "directory restored " + d.string();
    }

    std::string hard_link_edit() {
        EntityKind k = kind();
        auto file = any_file(k);
        if (!file)
            return create();
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(*file, ec)))
            return "hard link: a link";
        fs::path other = root_ / "elsewhere";
        fs::create_directories(other, ec);
        fs::path alias = other / file->filename();
        fs::remove(alias, ec);
        fs::create_hard_link(*file, alias, ec);
        if (ec)
            return "hard link failed";
        // A change through the other name: the entity directory hears nothing of it.
        std::string bytes = get(ws::relative_path(root_, alias));
        if (!bytes.empty())
            bytes[bytes.size() / 2] ^= 0x02;
        rewrite_keeping_time(alias, bytes);
        feed_blind_ = true;
        return "edit through hard link " + file->string();
    }

    std::string odd_entries() {
        EntityKind k = kind();
        ensure_directory(k);
        std::error_code ec;
        fs::path d = root_ / dir(k);
        switch (pick(4)) {
            case 0:
                fs::create_directory(d / fmt::format("{}.{}", new_id().to_string(),
                                                     ws::entity_directory(k).extension),
                                     ec);
                return "sub-directory with the extension";
            case 1:
                put(dir(k) + "/.DS_Store", "x");
                return "hidden file";
            case 2:
                put(dir(k) + "/" + new_id().to_string() + ".txt", "x");
                return "wrong extension";
            default: {
                std::string name = dir(k) + "/\xff\xfe.md";
                put(name, "x");
                return "name that is not UTF-8";
            }
        }
    }

    std::string temporary_file() {
        EntityKind k = kind();
        ensure_directory(k);
        Uuid id = new_id();
        std::string final_name = ws::entity_relative_path(k, id);
        std::string temp = dir(k) + "/." + id.to_string() + "." +
                           std::string(ws::entity_directory(k).extension) + ".tmp-abc";
        put(temp, file_bytes(k, id));
        if (pick(2) == 0) {
            std::error_code ec;
            fs::rename(root_ / temp, root_ / final_name, ec);
            return "temporary file renamed into place";
        }
        return "temporary file left";
    }

    std::string duplicate_across_kinds() {
        auto file = any_file(EntityKind::Person);
        if (!file)
            return create();
        auto id = Uuid::parse(file->stem().string());
        if (!id)
            return "duplicate: not a uuid";
        ensure_directory(EntityKind::Organization);
        put(ws::entity_relative_path(EntityKind::Organization, *id),
            file_bytes(EntityKind::Organization, *id));
        return "same id as organization " + id->to_string();
    }

    std::string tombstone_folder_oddity() {
        std::error_code ec;
        fs::path folder = root_ / "system/tombstones";
        switch (pick(4)) {
            case 0:
                fs::create_directories(folder / "relationship-types", ec);
                return "unknown kind folder";
            case 1: {
                // A tombstone that is a link to an entity file: its target decides.
                auto file = any_file(EntityKind::Tag);
                if (!file)
                    return "tombstone link: nothing";
                fs::create_directories(folder / "tag", ec);
                fs::path link = folder / "tag" / (file->stem().string() + ".json");
                fs::remove(link, ec);
                fs::create_symlink(fs::relative(*file, link.parent_path(), ec), link, ec);
                return "tombstone link to " + file->string();
            }
            case 2:
                fs::remove_all(root_ / "system", ec);
                return "system removed";
            default:
                fs::create_directories(root_ / "system", ec);
                fs::remove_all(folder, ec);
                put("system/tombstones", "not a folder");
                return "tombstones folder is a file";
        }
    }

    fs::path root_;
    std::mt19937_64 random_;
    bool feed_blind_ = false;
};

std::size_t env_number(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

TEST(ScanCacheDifferential, RandomEditsNeverChangeTheAnswer) {
    const std::size_t sequences = env_number("KITHWARD_SCAN_CACHE_SEQUENCES", 24);
    const std::size_t first_seed = env_number("KITHWARD_SCAN_CACHE_SEED", 1);
    constexpr std::size_t kSteps = 40;
    for (std::size_t seed = first_seed; seed < first_seed + sequences; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        std::optional<ScanCache> fed(std::in_place, *storage);
        ScanCache verifying(*storage, false);
        Editor editor(workspace, seed);
        for (int i = 0; i < 6; ++i)
            editor.step();
        std::string history;
        std::shared_ptr<const ws::WorkspaceScan> held;
        ws::WorkspaceScan held_copy;
        MarkedContent previous;
        std::map<std::uint64_t, ws::EntityDocument> document_marks;
        ws::WorkspaceScan previous_fresh = storage->scan();
        for (std::size_t step = 0; step < kSteps; ++step) {
            // Sometimes several edits land between two scans, sometimes none.
            std::size_t edits = step % 7 == 3 ? 0 : 1 + step % 3;
            // A write asks the fed cache about tombstones between its scans; what the feed
            // tells it meanwhile must still reach the next scan.
            const auto questions = tombstone_questions(workspace.root(), previous_fresh);
            for (std::size_t e = 0; e < edits; ++e) {
                history += editor.step() + "\n";
                if (editor.take_feed_blind()) {
                    history += "(the fed cache starts again)\n";
                    fed.emplace(*storage);
                }
                expect_tombstone_answers(*fed, *storage, questions, "asked after:\n" + history);
            }
            ws::WorkspaceScan fresh = storage->scan();
            auto answer = fed->scan(*storage);
            expect_same(*answer, fresh, "fed cache after:\n" + history);
            expect_tombstone_answers(*fed, *storage, tombstone_questions(workspace.root(), fresh),
                                     "asked after the scan of:\n" + history);
            expect_marks_keep_their_word(*answer, previous, document_marks,
                                         "fed cache after:\n" + history);
            previous = marked(*answer);
            // Every other step the answer is still held during the next scan, so documents
            // are copied from it rather than moved; it must not change under its holder.
            if (held)
                expect_same(*held, held_copy, "a held scan changed");
            held.reset();
            if (step % 2 == 1) {
                held = answer;
                held_copy = *answer;
            }
            answer.reset();
            expect_same(*verifying.scan(*storage), fresh, "verifying cache after:\n" + history);
            previous_fresh = std::move(fresh);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A first scan reads a large folder's files while it still lists and judges the rest, and
// takes in what each run of reads answered in between: the answer must still be the plain
// scan's, with every read attributed to its own file (the scans after further edits show
// one that was not), in a folder whose kinds hold more files than one run, with odd
// entries, damaged and duplicate files and tombstones among them.
TEST(ScanCacheDifferential, AFirstScanOfAFolderOfManyFilesAnswersAsThePlainScan) {
    struct Case {
        const char* name;
        int persons;
        int interactions;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {"one run", 300, 200, 7},
        {"a kind of several runs", 9000, 100, 8},
        {"runs across kinds", 3000, 6000, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        const std::vector<Uuid> persons = write_persons(workspace, c.persons);
        std::vector<Uuid> interactions;
        for (int i = 0; i < c.interactions; ++i) {
            interactions.push_back(Uuid::new_v4());
            workspace.write_file(
                ws::entity_relative_path(EntityKind::Interaction, interactions.back()),
                kithward_test::entity_file(EntityKind::Interaction, interactions.back(),
                                           fmt::format("Met {}", i)));
        }
        // Odd entries spread over the listing: each kind of verdict a run may carry.
        const fs::path root = workspace.root();
        const auto person_path = [&](std::size_t i) {
            return ws::entity_relative_path(EntityKind::Person, persons[i % persons.size()]);
        };
        workspace.write_file(person_path(1), "---\nbad: [\n---\n");
        workspace.write_file(ws::entity_relative_path(EntityKind::Interaction, interactions[2]),
                             "{not json");
        workspace.write_file(
            ws::entity_relative_path(EntityKind::Organization, persons[3]),
            kithward_test::entity_file(EntityKind::Organization, persons[3], "Twin"));
        workspace.write_file(kithward_test::tombstone_path("person", persons[4]),
                             kithward_test::tombstone_file("person", persons[4]));
        workspace.write_file(kithward_test::tombstone_path("interaction", interactions[5]),
                             kithward_test::tombstone_file("interaction", interactions[5]));
        fs::create_directory(root / fmt::format("people/{}.md", Uuid::new_v4().to_string()));
        workspace.write_file("people/.DS_Store", "x");
        workspace.write_file(fmt::format("people/{}.txt", Uuid::new_v4().to_string()), "x");
        workspace.write_file("people/\xff\xfe.md", "x");
        workspace.write_file(fmt::format("people/.{}.md.tmp-abc", Uuid::new_v4().to_string()), "x");
        fs::create_symlink(fs::path(person_path(6)).filename(),
                           root / ws::entity_relative_path(EntityKind::Person, Uuid::new_v4()));
        // A file named for another id than its own.
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, Uuid::new_v4()),
                             kithward_test::entity_file(EntityKind::Person, persons[7], "Wrong"));
        Editor editor(workspace, c.seed);
        std::string history;
        ScanCache fed(*storage);
        ScanCache verifying(*storage, false);
        for (int step = 0; step < 6; ++step) {
            if (step > 0)
                history += editor.step() + "\n";
            ws::WorkspaceScan fresh = storage->scan();
            if (step == 0) {
                ASSERT_GT(fresh.entities.size(), static_cast<std::size_t>(c.persons / 2));
            }
            if (!editor.take_feed_blind())
                expect_same(*fed.scan(*storage), fresh, "fed cache after:\n" + history);
            expect_same(*verifying.scan(*storage), fresh, "verifying cache after:\n" + history);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// What a cache file keeps between runs, as a table in memory.
class KeptFiles final : public ws::saved_scan::Sink {
  public:
    kithward_core::Result<void> clear() override {
        buckets_.clear();
        return {};
    }
    kithward_core::Result<void> put(EntityKind kind, std::uint32_t bucket,
                                    std::string_view files) override {
        buckets_[{kind, bucket}] = std::string(files);
        return {};
    }
    kithward_core::Result<void> remove(EntityKind kind, std::uint32_t bucket) override {
        buckets_.erase({kind, bucket});
        return {};
    }

    // In the cache file's order (the kinds by their texts, then the buckets by number), in
    // which the restored documents lie as a scan lists them; else in the kinds' order.
    std::vector<ws::saved_scan::SavedBucket> load(bool scan_order = true) const {
        std::vector<ws::saved_scan::SavedBucket> out;
        for (const auto& [place, files] : buckets_)
            out.push_back({place.first, place.second, files});
        if (scan_order) {
            std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
                return ws::kind_text(a.kind) < ws::kind_text(b.kind);
            });
        }
        return out;
    }
    std::size_t files() const {
        std::size_t count = 0;
        for (const auto& [place, files] : buckets_)
            ws::saved_scan::for_each_file(files, [&](auto, auto) { ++count; });
        return count;
    }

  private:
    std::map<std::pair<EntityKind, std::uint32_t>, std::string> buckets_;
};

// How long a file must have been quiet for its identity to count here: well above the
// timestamps' granularity, far below the program's two seconds, so a test can wait it out.
constexpr std::int64_t kQuietNanoseconds = 50'000'000;

void wait_until_quiet() {
    std::this_thread::sleep_for(std::chrono::nanoseconds(kQuietNanoseconds + 20'000'000));
}

// Every file that the scan hands the watcher as known and whose identity is still the one
// known holds the bytes the known fingerprint was taken of: the watcher's first look takes
// that fingerprint for the file unread. Answers how many files were checked.
std::size_t expect_known_files_hold(const fs::path& root, const ScanCache& cache,
                                    const std::string& context) {
    std::size_t checked = 0;
    ws::watcher::KnownFiles known = cache.known_files();
    for (const ws::EntityDirectory& layout : ws::kEntityDirectories) {
        known[static_cast<std::size_t>(layout.kind)].for_each(
            [&](std::string_view name, const ws::watcher::KnownFile& file) {
                const fs::path path = root / layout.directory / name;
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0 ||
                    !(ws::change_feed::identity_of(st) == file.identity))
                    return;  // the watcher reads it
                std::ifstream in(path, std::ios::binary);
                const std::string bytes{std::istreambuf_iterator<char>(in), {}};
                EXPECT_EQ(file.fingerprint, ws::fingerprint::of_bytes(bytes)) << path << "\n"
                                                                              << context;
                ++checked;
            });
    }
    return checked;
}

// The program opens the folder again after edits made while it was closed: a new cache is
// handed what the previous one kept, and its first scan must still answer as a fresh scan
// does, however the files changed meanwhile (rewritten in place with size and time kept,
// replaced, removed, corrupted, linked, tombstoned, folders swapped).
TEST(ScanCacheDifferential, ReopeningAfterOutsideChangesNeverChangesTheAnswer) {
    // Each reopen waits for quiet files, so fewer sequences than the other test.
    const std::size_t sequences =
        std::max<std::size_t>(12, env_number("KITHWARD_SCAN_CACHE_SEQUENCES", 24) / 8);
    const std::size_t first_seed = env_number("KITHWARD_SCAN_CACHE_SEED", 1);
    constexpr std::size_t kReopens = 4;
    std::size_t restored_reads_saved = 0;
    std::size_t known_checked = 0;
    for (std::size_t seed = first_seed; seed < first_seed + sequences; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        Editor editor(workspace, seed);
        for (int i = 0; i < 10; ++i)
            editor.step();
        (void)editor.take_feed_blind();
        wait_until_quiet();
        KeptFiles kept;
        std::string history;
        for (std::size_t reopen = 0; reopen <= kReopens; ++reopen) {
            ScanCache cache(*storage, true, kQuietNanoseconds);
            std::vector<ws::saved_scan::SavedBucket> buckets = kept.load((seed + reopen) % 3 != 0);
            const std::size_t restored = kept.files();
            // Most reopens look at the folder ahead, as the program does while it restores,
            // and files change between that look and the first scan.
            bool blind = false;
            if ((seed + reopen) % 4 != 0) {
                cache.look_ahead(*storage);
                for (std::size_t e = 0; e < (seed + reopen) % 3; ++e)
                    history += editor.step() + " (after the look ahead)\n";
                blind = editor.take_feed_blind();
            }
            cache.restore(buckets);
            auto first = cache.scan(*storage);
            // An edit through a second name after the look is beyond the feed, and so
            // beyond this open until the next one verifies every file.
            if (!blind) {
                expect_same(*first, storage->scan(), "opened again after:\n" + history);
                known_checked += expect_known_files_hold(workspace.root(), cache,
                                                         "opened again after:\n" + history);
            }
            first.reset();
            if (::testing::Test::HasFailure())
                return;
            restored_reads_saved += restored - std::min(restored, cache.last_work().files_read);
            // A while open: edits the running cache follows, then quiet, so that what it
            // reads can be kept.
            for (int e = 0; e < 3; ++e)
                history += editor.step() + "\n";
            // An edit through a second name is beyond any feed (the other test covers it);
            // what the cache then keeps must still never be trusted at the next open.
            blind = editor.take_feed_blind() || blind;
            wait_until_quiet();
            auto open = cache.scan(*storage);
            if (!blind) {
                expect_same(*open, storage->scan(), "open, after:\n" + history);
                known_checked +=
                    expect_known_files_hold(workspace.root(), cache, "open, after:\n" + history);
            }
            open.reset();
            if (reopen % 2 == 0) {
                ASSERT_TRUE(cache.save(kept));
            } else {
                // The program saves a part at a time while scans go on between the parts,
                // and a kill may end the save after any part.
                cache.plan_save();
                std::size_t part = 0;
                while (auto round = cache.next_save_round(1)) {
                    ASSERT_TRUE(round->write(kept));
                    if (++part % 3 == 0) {
                        history += editor.step() + " (during the save)\n";
                        (void)cache.scan(*storage);
                    }
                    if (reopen == 3 && part == 4) {
                        history += "(the save cut short)\n";
                        break;
                    }
                }
            }
            // Closed: edits nobody watches.
            history += "(closed)\n";
            for (int e = 0; e < 4; ++e)
                history += editor.step() + "\n";
            (void)editor.take_feed_blind();
        }
    }
    EXPECT_GT(restored_reads_saved, 0u) << "kept files never spared a read";
    EXPECT_GT(known_checked, 0u) << "no known file was ever checked";
}

// A reopen of a folder nobody touched finds every kept file as it was: the first scan takes
// the restored documents whole when they came in the scan's order, and orders them when
// they came otherwise; one edit while closed leaves them to be gathered one by one.
TEST(ScanCacheDifferential, AReopenTakesTheKeptDocumentsInTheScansOrder) {
    struct Case {
        const char* name;
        bool scan_order;  // the buckets come as the cache file hands them out
        bool edit;        // one edit while closed
    };
    const Case cases[] = {
        {"unchanged, in the scan's order", true, false},
        {"unchanged, in the kinds' order", false, false},
        {"one edit, in the scan's order", true, true},
        {"one edit, in the kinds' order", false, true},
    };
    for (std::size_t seed = 1; seed <= 8; ++seed) {
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        Editor editor(workspace, seed);
        for (int i = 0; i < 24; ++i)
            editor.step();
        wait_until_quiet();
        KeptFiles kept;
        {
            ScanCache cache(*storage, true, kQuietNanoseconds);
            (void)cache.scan(*storage);
            ASSERT_TRUE(cache.save(kept));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("seed {}: {}", seed, c.name));
            std::string edit;
            if (c.edit) {
                edit = editor.step();
                (void)editor.take_feed_blind();
            }
            ScanCache cache(*storage, true, kQuietNanoseconds);
            cache.look_ahead(*storage);
            std::vector<ws::saved_scan::SavedBucket> buckets = kept.load(c.scan_order);
            cache.restore(buckets);
            expect_same(*cache.scan(*storage), storage->scan(), "after: " + edit);
            if (::testing::Test::HasFailure())
                return;
            if (c.edit) {
                wait_until_quiet();
                (void)cache.scan(*storage);
                ASSERT_TRUE(cache.save(kept));
            }
        }
    }
}

// Files of one id in several kinds' folders: the first in the kinds' order stays (listed,
// or kept out by its tombstone) and every later one is reported, whether the first scan read
// them or found them kept from an earlier run. The kinds' order (profile, organizations,
// tags, people, ...) is not the order of their texts in which the scan lists them.
TEST(ScanCacheDifferential, AnIdInSeveralKindsFoldersAnswersAsThePlainScan) {
    const Uuid shared = Uuid::new_v4();
    const Uuid nil{};
    using Files = std::vector<std::pair<EntityKind, Uuid>>;
    struct Case {
        const char* name;
        Files files;       // written before the first run
        Files closed;      // written while closed, before the reopen
        Files tombstones;  // written before the first run
    };
    const Case cases[] = {
        {"a tag and a person", {{EntityKind::Tag, shared}, {EntityKind::Person, shared}}, {}, {}},
        {"a person kept, a tag written while closed",
         {{EntityKind::Person, shared}},
         {{EntityKind::Tag, shared}},
         {}},
        {"a tag kept, a person written while closed",
         {{EntityKind::Tag, shared}},
         {{EntityKind::Person, shared}},
         {}},
        {"three kinds",
         {{EntityKind::Interaction, shared},
          {EntityKind::Person, shared},
          {EntityKind::Organization, shared}},
         {},
         {}},
        {"three kinds, the first written while closed",
         {{EntityKind::Interaction, shared}, {EntityKind::Person, shared}},
         {{EntityKind::Organization, shared}},
         {}},
        {"the nil id in two kinds", {{EntityKind::Tag, nil}, {EntityKind::Person, nil}}, {}, {}},
        {"the first one tombstoned",
         {{EntityKind::Tag, shared}, {EntityKind::Person, shared}},
         {},
         {{EntityKind::Tag, shared}}},
        {"the later one tombstoned",
         {{EntityKind::Tag, shared}, {EntityKind::Person, shared}},
         {},
         {{EntityKind::Person, shared}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        const auto write = [&](const Files& files) {
            for (const auto& [kind, id] : files)
                workspace.write_file(ws::entity_relative_path(kind, id),
                                     kithward_test::entity_file(kind, id, "Twin"));
        };
        // Other documents around them in each kind, so that the ids meet amid others.
        for (EntityKind kind : {EntityKind::Tag, EntityKind::Person, EntityKind::Organization,
                                EntityKind::Interaction}) {
            Files others;
            for (int i = 0; i < 12; ++i)
                others.emplace_back(kind, Uuid::new_v4());
            write(others);
        }
        write(c.files);
        for (const auto& [kind, id] : c.tombstones)
            workspace.write_file(kithward_test::tombstone_path(ws::kind_text(kind), id),
                                 kithward_test::tombstone_file(ws::kind_text(kind), id));
        wait_until_quiet();
        KeptFiles kept;
        {
            ScanCache cache(*storage, true, kQuietNanoseconds);
            expect_same(*cache.scan(*storage), storage->scan(), "the first run's scan");
            ASSERT_TRUE(cache.save(kept));
        }
        write(c.closed);
        const ws::WorkspaceScan fresh = storage->scan();
        EXPECT_TRUE(std::any_of(fresh.diagnostics.begin(), fresh.diagnostics.end(),
                                [](const ws::WorkspaceDiagnostic& d) {
                                    return d.message == "Workspace 包含重复实体 ID。";
                                }))
            << describe(fresh);
        ScanCache cache(*storage, true, kQuietNanoseconds);
        cache.look_ahead(*storage);
        std::vector<ws::saved_scan::SavedBucket> buckets = kept.load();
        cache.restore(buckets);
        expect_same(*cache.scan(*storage), fresh, "reopened");
        ScanCache verifying(*storage, false);
        expect_same(*verifying.scan(*storage), fresh, "read afresh");
    }
}

// The tombstones read while the folder is looked at ahead of a reopen's first scan stand
// only while nothing can change them unheard: a tombstone that is a link to a file outside
// the watched folders, or a file with a second name there, changed through that other
// path after the look, is read again.
TEST(ScanCacheDifferential, ATombstoneChangedUnheardAfterTheLookAheadIsReadAgain) {
    struct Case {
        const char* name;
        bool link;  // else a second name
    };
    const Case cases[] = {{"a link whose target changes", true},
                          {"a file changed through its second name", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        const std::vector<Uuid> persons = write_persons(workspace, 4);
        const Uuid gone = persons[1];
        const fs::path tombstone = workspace.path(kithward_test::tombstone_path("person", gone));
        const fs::path other = workspace.path("elsewhere/" + tombstone.filename().string());
        workspace.write_file("elsewhere/" + tombstone.filename().string(),
                             c.link ? "{not json" : kithward_test::tombstone_file("person", gone));
        fs::create_directories(tombstone.parent_path());
        if (c.link)
            fs::create_symlink(other, tombstone);
        else
            fs::create_hard_link(other, tombstone);
        wait_until_quiet();
        KeptFiles kept;
        {
            ScanCache cache(*storage, true, kQuietNanoseconds);
            expect_same(*cache.scan(*storage), storage->scan(), "the first run's scan");
            ASSERT_TRUE(cache.save(kept));
        }
        ScanCache cache(*storage, true, kQuietNanoseconds);
        cache.look_ahead(*storage);
        const ws::WorkspaceScan before = storage->scan();
        rewrite_keeping_time(other, c.link ? kithward_test::tombstone_file("person", gone)
                                           : std::string("{not json"));
        const ws::WorkspaceScan fresh = storage->scan();
        EXPECT_FALSE(fresh.entities == before.entities && fresh.diagnostics == before.diagnostics)
            << "the change must show in a plain scan";
        std::vector<ws::saved_scan::SavedBucket> buckets = kept.load();
        cache.restore(buckets);
        expect_same(*cache.scan(*storage), fresh, "reopened");
    }
}

// A kept record that no longer decodes (a damaged cache file) holds no document: its file
// is read afresh, the records around it are still used, and the reopened scan is a fresh
// one, whichever record of a bucket was damaged.
TEST(ScanCacheDifferential, ADamagedKeptRecordIsReadAfresh) {
    TempWorkspace workspace;
    for (int i = 0; i < 40; ++i) {
        Uuid id = Uuid::new_v4();
        if (i < 12)
            id.bytes[0] = 0x5a;  // a dozen names in one bucket
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, id),
                             kithward_test::entity_file(EntityKind::Person, id, "Ann"));
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    wait_until_quiet();
    KeptFiles kept;
    {
        ScanCache cache(*storage, true, kQuietNanoseconds);
        (void)cache.scan(*storage);
        ASSERT_TRUE(cache.save(kept));
    }
    const ws::WorkspaceScan fresh = storage->scan();
    // The bucket with the most records: its first, middle and last one are damaged in turn.
    auto count_of = [](const ws::saved_scan::SavedBucket& bucket) {
        std::size_t count = 0;
        ws::saved_scan::for_each_file(bucket.files, [&](auto, auto) { ++count; });
        return count;
    };
    const std::vector<ws::saved_scan::SavedBucket> loaded = kept.load();
    ASSERT_FALSE(loaded.empty());
    const std::size_t fullest = static_cast<std::size_t>(
        std::max_element(loaded.begin(), loaded.end(),
                         [&](const auto& a, const auto& b) { return count_of(a) < count_of(b); }) -
        loaded.begin());
    const std::size_t count = count_of(loaded[fullest]);
    ASSERT_GE(count, 12u);
    for (const std::size_t damaged : {std::size_t{0}, count / 2, count - 1}) {
        SCOPED_TRACE(fmt::format("record {} of {} in a bucket damaged", damaged, count));
        std::vector<ws::saved_scan::SavedBucket> buckets = loaded;
        // The record's bytes are overwritten where they lie, so the bucket still parses.
        std::string& files = buckets[fullest].files;
        std::size_t index = 0;
        ws::saved_scan::for_each_file(files, [&](auto, std::string_view record) {
            if (index++ == damaged)
                std::fill_n(files.data() + (record.data() - files.data()), record.size(), '\xff');
        });
        ScanCache cache(*storage, true, kQuietNanoseconds);
        cache.restore(buckets);
        auto reopened = cache.scan(*storage);
        expect_same(*reopened, fresh, "reopened over a damaged record");
        EXPECT_GE(cache.last_work().files_read, 1u);
        EXPECT_LT(cache.last_work().files_read, 40u);
    }
}

// The point of the cache: with a trusted feed a quiet folder costs no call per file, one
// edit rereads one file, and a lost feed falls back to checking every file.
TEST(ScanCacheWork, ReadsOnlyWhatChanged) {
    TempWorkspace workspace;
    std::vector<Uuid> ids;
    for (int i = 0; i < 20; ++i) {
        Uuid id = Uuid::new_v4();
        ids.push_back(id);
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, id),
                             kithward_test::entity_file(EntityKind::Person, id, "Ann"));
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache cache(*storage);
    auto first = cache.scan(*storage);
    EXPECT_EQ(first->entities.size(), 20u);
    EXPECT_TRUE(cache.last_work().verified_all);
    EXPECT_EQ(cache.last_work().files_read, 20u);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    EXPECT_EQ(cache.scan(*storage), first) << "a quiet folder hands out the same scan";
    EXPECT_FALSE(cache.last_work().verified_all);
    EXPECT_EQ(cache.last_work().identity_checks, 0u);
    EXPECT_EQ(cache.last_work().files_read, 0u);

    std::string relative = ws::entity_relative_path(EntityKind::Person, ids[3]);
    workspace.write_file(relative, kithward_test::entity_file(EntityKind::Person, ids[3], "Bob"));
    const ws::WorkspaceScan before = *first;
    auto edited = cache.scan(*storage);
    EXPECT_EQ(cache.last_work().files_read, 1u);
    EXPECT_EQ(edited->entities, storage->scan().entities);
    // A scan handed out earlier and still held is never changed under its holder.
    EXPECT_EQ(first->entities, before.entities);
    first.reset();
    EXPECT_EQ(cache.scan(*storage), edited);

    // A folder moved away and back: the feed cannot account for it, so every file's
    // identity is checked, and unchanged files are not read again.
    std::error_code ec;
    fs::rename(workspace.path("people"), workspace.path("people-aside"), ec);
    fs::rename(workspace.path("people-aside"), workspace.path("people"), ec);
    ASSERT_FALSE(ec);
    auto again = cache.scan(*storage);
    EXPECT_TRUE(cache.last_work().verified_all);
    EXPECT_EQ(cache.last_work().identity_checks, 20u);
    EXPECT_EQ(again->entities, storage->scan().entities);
}

// A write asks whether its id is tombstoned before every entity file it writes. The cache
// answers from its last scan while the feed proves the tombstone folders quiet, and steps
// aside (the write walks the folder) when they changed since or hold anything a walk would
// stop at; what the feed told it meanwhile still reaches the next scan.
TEST(ScanCacheWork, AWriteLearnsOfTombstonesFromTheLastScan) {
    TempWorkspace workspace;
    const std::vector<Uuid> persons = write_persons(workspace, 4);
    const Uuid gone = Uuid::new_v4();
    workspace.write_file(kithward_test::tombstone_path("person", gone),
                         kithward_test::tombstone_file("person", gone));
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache unfed(*storage, false);
    unfed.scan(*storage);
    EXPECT_EQ(unfed.tombstoned(EntityKind::Person, gone), std::nullopt)
        << "without a feed nothing proves the folder unchanged";
    ScanCache cache(*storage);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), std::nullopt) << "nothing scanned yet";
    cache.scan(*storage);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), true);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), false);
    EXPECT_EQ(cache.tombstoned(EntityKind::Tag, gone), false) << "a tombstone is of one kind";

    // A person edited between two questions: the answers stand, and the next scan reads it.
    workspace.write_file(ws::entity_relative_path(EntityKind::Person, persons[1]),
                         kithward_test::entity_file(EntityKind::Person, persons[1], "Edited"));
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), true);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), false);
    auto edited = cache.scan(*storage);
    EXPECT_EQ(cache.last_work().files_read, 1u);
    EXPECT_EQ(edited->entities, storage->scan().entities);

    // A tombstone written since the last scan: no answer until a scan has read it, and the
    // scan leaves its person out.
    workspace.write_file(kithward_test::tombstone_path("person", persons[2]),
                         kithward_test::tombstone_file("person", persons[2]));
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[2]), std::nullopt);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), std::nullopt);
    auto tombstoned = cache.scan(*storage);
    EXPECT_EQ(tombstoned->entities, storage->scan().entities);
    EXPECT_EQ(tombstoned->entities.size(), 3u);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[2]), true);

    // A tombstone a walk cannot read makes every write of the kind fail: the cache never
    // answers while one lies there, and answers again once it is gone.
    workspace.write_file("system/tombstones/person/notes.txt", "not a tombstone");
    cache.scan(*storage);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), std::nullopt);
    EXPECT_FALSE(ws::detail::is_tombstoned(storage->root(), EntityKind::Person, persons[0]));
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), std::nullopt);
    std::error_code ec;
    fs::remove(workspace.path("system/tombstones/person/notes.txt"), ec);
    ASSERT_FALSE(ec);
    cache.scan(*storage);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), false);
}

// A workspace made elsewhere may lack a kind's tombstone folder until its first deletion
// makes it. The feed takes the new folder in (a deletion costs no check of every file),
// yet misses nothing put inside it, whether before the scan that finds the folder or
// after; a folder it cannot account for (replaced, a link) still has every file checked.
TEST(ScanCacheWork, ANewTombstoneKindFolderIsFollowedNotVerified) {
    TempWorkspace workspace;
    const std::vector<Uuid> persons = write_persons(workspace, 6);
    std::error_code ec;
    fs::create_directories(workspace.path("system/tombstones"), ec);
    ASSERT_FALSE(ec);
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache cache(*storage);
    cache.scan(*storage);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    auto tombstone = [&](std::size_t i) {
        workspace.write_file(kithward_test::tombstone_path("person", persons[i]),
                             kithward_test::tombstone_file("person", persons[i]));
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool verified_all;
    };
    const fs::path folder = workspace.path("system/tombstones/person");
    const Case cases[] = {
        {"the folder made with a tombstone in it", [&] { tombstone(0); }, false},
        {"a tombstone put in the followed folder", [&] { tombstone(1); }, false},
        {"a folder of another kind made empty, then one put in it",
         [&] {
             fs::create_directory(workspace.path("system/tombstones/tag"), ec);
             workspace.write_file(kithward_test::tombstone_path("tag", Uuid::new_v4()),
                                  kithward_test::tombstone_file("tag", Uuid::new_v4()));
         },
         false},
        {"the folder replaced by another holding a tombstone",
         [&] {
             fs::rename(folder, workspace.path("aside"), ec);
             tombstone(2);
         },
         true},
        {"a link made as another kind's folder",
         [&] {
             fs::create_directory_symlink("../../aside",
                                          workspace.path("system/tombstones/organization"), ec);
         },
         true},
        {"the folder taken away", [&] { fs::remove_all(folder, ec); }, true},
        {"the folder made again with a tombstone in it", [&] { tombstone(3); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        auto after = cache.scan(*storage);
        EXPECT_EQ(cache.last_work().verified_all, c.verified_all);
        expect_same(*after, storage->scan(), c.name);
        // Nothing the feed took in is lost by the next scan either.
        expect_same(*cache.scan(*storage), storage->scan(), c.name);
        EXPECT_FALSE(cache.last_work().verified_all);
    }
}

// The service answers from its cache: an outside edit shows at the next scan, with the
// outbox laid over as before.
// A creation, a removed file and a deletion by tombstone change the scan in place: the
// answer is a fresh scan's, the other kinds keep their marks (and so whatever was computed
// from them), and each document keeps its own mark.
TEST(ScanCacheWork, CreationsAndDeletionsKeepTheOtherKindsMarks) {
    TempWorkspace workspace;
    auto write = [&](EntityKind kind, const Uuid& id) {
        workspace.write_file(ws::entity_relative_path(kind, id),
                             kithward_test::entity_file(kind, id, "Ann"));
    };
    std::vector<Uuid> persons;
    for (int i = 0; i < 6; ++i) {
        persons.push_back(Uuid::new_v4());
        write(EntityKind::Person, persons.back());
        write(EntityKind::Interaction, Uuid::new_v4());
        write(EntityKind::Tag, Uuid::new_v4());
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache cache(*storage);
    cache.scan(*storage);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    struct Case {
        const char* name;
        EntityKind changed;
        std::function<void()> change;
    };
    const Uuid shared = Uuid::new_v4();
    const Case cases[] = {
        {"an interaction created", EntityKind::Interaction,
         [&] { write(EntityKind::Interaction, Uuid::new_v4()); }},
        {"a person created", EntityKind::Person,
         [&] { write(EntityKind::Person, Uuid::new_v4()); }},
        {"a person's file removed", EntityKind::Person,
         [&] {
             fs::remove(workspace.path(ws::entity_relative_path(EntityKind::Person, persons[2])));
         }},
        {"a person deleted by a tombstone", EntityKind::Person,
         [&] {
             workspace.write_file(kithward_test::tombstone_path("person", persons[4]),
                                  kithward_test::tombstone_file("person", persons[4]));
         }},
        {"two tags created at once", EntityKind::Tag,
         [&] {
             write(EntityKind::Tag, Uuid::new_v4());
             write(EntityKind::Tag, shared);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = cache.scan(*storage);
        const MarkedContent taken = marked(*before);
        std::map<std::uint64_t, ws::EntityDocument> documents;
        for (std::size_t i = 0; i < before->entities.size(); ++i)
            documents.emplace(before->marks.of_document(i), before->entities[i]);
        before.reset();  // nobody else holds it: it may change in place
        c.change();
        auto after = cache.scan(*storage);
        expect_same(*after, storage->scan(), c.name);
        expect_marks_keep_their_word(*after, taken, documents, c.name);
        for (std::size_t k = 0; k < ws::kAllEntityKinds.size(); ++k) {
            if (ws::kAllEntityKinds[k] == c.changed)
                EXPECT_NE(after->marks.of(c.changed), taken.kinds[k]);
            else
                EXPECT_EQ(after->marks.of(ws::kAllEntityKinds[k]), taken.kinds[k])
                    << ws::kind_text(ws::kAllEntityKinds[k]);
        }
    }

    // The same id in two kinds' folders: the duplicate's verdict changes, so the scan is
    // assembled again, still answering as a fresh scan does.
    write(EntityKind::Interaction, shared);
    auto duplicated = cache.scan(*storage);
    expect_same(*duplicated, storage->scan(), "a duplicate id created");
    duplicated.reset();
    fs::remove(workspace.path(ws::entity_relative_path(EntityKind::Tag, shared)));
    expect_same(*cache.scan(*storage), storage->scan(), "the first of a duplicate id removed");
}

TEST(ScanCacheService, AnOutsideEditShowsAtTheNextScan) {
    TempWorkspace workspace;
    Uuid id = Uuid::new_v4();
    std::string relative = ws::entity_relative_path(EntityKind::Person, id);
    workspace.write_file(relative, kithward_test::entity_file(EntityKind::Person, id, "Ann"));
    kithward_core::services::workspace_service::WorkspaceService service;
    ASSERT_TRUE(service.open_with_cache(workspace.root(), std::nullopt).has_value());
    for (const char* name : {"Bob", "Cy", "Di"}) {
        workspace.write_file(relative, kithward_test::entity_file(EntityKind::Person, id, name));
        auto scan = service.scan();
        ASSERT_TRUE(scan.has_value());
        ASSERT_EQ(scan->entities.size(), 1u);
        EXPECT_EQ(*scan->entities[0].fields.at("name").if_string(), name);
    }
}

// The service keeps what it scanned in its cache file, and a service of a later run uses it
// for files whose identity still holds, yet sees every edit made in between: one in place
// with the size and time kept, a removal, a creation.
TEST(ScanCacheService, AReopenUsesTheKeptFilesAndSeesEditsMadeWhileClosed) {
    TempWorkspace workspace;
    const std::vector<Uuid> ids = write_persons(workspace, 3);
    // Only files quiet for a while before their read are kept.
    std::this_thread::sleep_for(std::chrono::nanoseconds(ws::change_feed::kRacyNanoseconds) +
                                std::chrono::milliseconds(100));
    const fs::path cache_file = workspace.root() / "cache" / "workspace-cache.sqlite3";
    {
        kithward_core::services::workspace_service::WorkspaceService service;
        ASSERT_TRUE(service.open_with_cache(workspace.root(), cache_file).has_value());
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    {
        auto cache = kithward_core::repositories::cache::WorkspaceCache::open(cache_file);
        ASSERT_TRUE(cache.has_value());
        std::size_t files = 0;
        ASSERT_TRUE(cache->load_saved_scan(
            storage->root().native(), ws::saved_scan::program_stamp(), [&](auto& batch) {
                // Files, not buckets: two random names may share a bucket.
                for (const auto& bucket : batch) {
                    EXPECT_TRUE(
                        ws::saved_scan::for_each_file(bucket.files, [&](auto, auto) { ++files; }));
                }
            }));
        EXPECT_EQ(files, 3u);
    }
    rewrite_keeping_time(workspace.path(ws::entity_relative_path(EntityKind::Person, ids[0])),
                         kithward_test::entity_file(EntityKind::Person, ids[0], "Bob"));
    fs::remove(workspace.path(ws::entity_relative_path(EntityKind::Person, ids[1])));
    const Uuid created = Uuid::new_v4();
    workspace.write_file(ws::entity_relative_path(EntityKind::Person, created),
                         kithward_test::entity_file(EntityKind::Person, created, "Cy"));

    kithward_core::services::workspace_service::WorkspaceService service;
    ASSERT_TRUE(service.open_with_cache(workspace.root(), cache_file).has_value());
    auto scan = service.scan();
    ASSERT_TRUE(scan.has_value());
    expect_same(*scan, storage->scan(), "reopened");
    ASSERT_EQ(scan->entities.size(), 3u);
    for (const ws::EntityDocument& document : scan->entities) {
        if (document.envelope.id == ids[0]) {
            EXPECT_EQ(*document.fields.at("name").if_string(), "Bob");
        }
    }
}

}  // namespace
