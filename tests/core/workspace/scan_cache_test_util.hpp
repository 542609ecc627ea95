// What the scan cache tests share: a cached scan compared with a fresh one, marked content
// and its word, edits that keep a file's size and time, tombstone questions, the random
// editor of the differential tests and a table standing in for the kept cache files.
#pragma once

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
namespace kithward_test::scan_cache_test {

namespace fs = std::filesystem;
namespace ws = kithward_core::workspace;
using kithward_core::Uuid;
using kithward_test::TempWorkspace;
using ws::EntityKind;
using ws::scan_cache::ScanCache;

inline std::string describe(const ws::WorkspaceScan& scan) {
    std::string out = fmt::format("state {} ", static_cast<int>(scan.scan_state));
    for (const auto& d : scan.entities)
        out += fmt::format("[{} {} r{}] ", d.envelope.type, d.envelope.id.to_string(),
                           d.envelope.revision);
    for (const auto& d : scan.diagnostics)
        out += fmt::format("<{}: {}> ", d.relative_path, d.message);
    return out;
}

inline void expect_same(const ws::WorkspaceScan& cached, const ws::WorkspaceScan& fresh,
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
inline std::vector<ws::EntityDocument> of_kind(const ws::WorkspaceScan& scan, EntityKind kind) {
    std::vector<ws::EntityDocument> documents;
    for (const ws::EntityDocument& document : scan.entities) {
        if (document.envelope.type == ws::kind_text(kind))
            documents.push_back(document);
    }
    return documents;
}

// `count` persons named Ann written into `workspace`; their ids.
inline std::vector<Uuid> write_persons(TempWorkspace& workspace, int count) {
    std::vector<Uuid> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(Uuid::new_v4());
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, ids.back()),
                             kithward_test::entity_file(EntityKind::Person, ids.back(), "Ann"));
    }
    return ids;
}

inline MarkedContent marked(const ws::WorkspaceScan& scan) {
    MarkedContent taken{scan.marks.whole(), {}, scan};
    for (EntityKind kind : ws::kAllEntityKinds)
        taken.kinds.push_back(scan.marks.of(kind));
    return taken;
}

// Caches of what commands compute trust an equal mark to mean equal content. `documents`
// holds every document mark met so far in a sequence, with the document it marked.
inline void expect_marks_keep_their_word(const ws::WorkspaceScan& scan, const MarkedContent& before,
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
inline void rewrite_keeping_time(const fs::path& path, const std::string& bytes) {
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
inline std::vector<std::pair<EntityKind, Uuid>> tombstone_questions(const fs::path& root,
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
inline void expect_tombstone_answers(ScanCache& cache, const ws::WorkspaceStorage& storage,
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

inline std::size_t env_number(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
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

inline void wait_until_quiet() {
    std::this_thread::sleep_for(std::chrono::nanoseconds(kQuietNanoseconds + 20'000'000));
}

// What a first run leaves kept of the workspace, once its files have been quiet long enough
// to be kept at all.
inline KeptFiles kept_after_first_scan(ws::WorkspaceStorage& storage) {
    wait_until_quiet();
    KeptFiles kept;
    ScanCache cache(storage, true, kQuietNanoseconds);
    (void)cache.scan(storage);
    EXPECT_TRUE(cache.save(kept));
    return kept;
}

// Every file that the scan hands the watcher as known and whose identity is still the one
// known holds the bytes the known fingerprint was taken of: the watcher's first look takes
// that fingerprint for the file unread. Answers how many files were checked.
inline std::size_t expect_known_files_hold(const fs::path& root, const ScanCache& cache,
                                           const std::string& context) {
    std::size_t checked = 0;
    ws::watcher::KnownFiles known = cache.known_files();
    for (const ws::EntityDirectory& layout : ws::kEntityDirectories) {
        known[static_cast<std::size_t>(layout.kind)].for_each(
            [&](std::string_view name, const ws::watcher::KnownFile& file) {
                const fs::path path = root / layout.directory / name;
                struct stat st {};
                if (!file.vouched || ::lstat(path.c_str(), &st) != 0 ||
                    ws::change_feed::identity_key(ws::change_feed::identity_of(st)) !=
                        file.identity)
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

// Whether the names the cache counts in each entity folder it listed whole are the names a
// listing of that folder now finds (temporary files apart), for a cache whose last scan
// followed every change.
inline void expect_listed_counts_hold(const fs::path& root, const ScanCache& cache,
                                      const std::string& context) {
    for (const ws::EntityDirectory& layout : ws::kEntityDirectories) {
        const auto folder = cache.listed_folder(layout.kind);
        const auto counted = cache.count_listed(layout.kind, [](std::string_view) { return true; });
        ASSERT_EQ(folder.has_value(), counted.has_value()) << layout.directory << "\n" << context;
        if (!counted)
            continue;
        struct stat st {};
        const fs::path path = root / layout.directory;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path << "\n" << context;
        EXPECT_EQ(st.st_ino, folder->identity.inode) << path << "\n" << context;
        std::uint64_t listed = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
            if (!ws::detail::is_temporary_name(entry.path().filename().native()))
                ++listed;
        }
        EXPECT_EQ(*counted, listed) << path << "\n" << context;
    }
}

}  // namespace kithward_test::scan_cache_test
