#include "core/workspace/watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/workspace/change_feed.hpp"
#include "core/workspace/fingerprint.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_core::workspace::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short enough to keep the suite fast; the waits below allow many periods, so a slow
// machine only makes a test slower, never wrong.
constexpr auto kPeriod = 40ms;
constexpr auto kPatience = 5s;
// Long enough that a poll that should not report anything would have done so.
constexpr auto kQuiet = 10 * kPeriod;

// Replaces the file in one step (a hidden temporary file renamed over it), so a poll never
// sees it half written.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp-test");
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << bytes;
    fs::rename(temp, path);
}

class WatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.root() / "ws";
        fs::create_directories(root_ / "people");
        fs::create_directories(root_ / "projects");
        write(root_ / "people" / "a.md", "a");
    }

    void start(KnownFiles known = {}) {
        fs::create_directories(root_ / "projects");
        auto started = WorkspaceWatcher::start(root_, kPeriod, std::move(known));
        ASSERT_TRUE(started.has_value()) << started.error().message;
        watcher_.emplace(std::move(started->first));
        rx_.emplace(std::move(started->second));
        await_first_snapshot();
    }

    // The first snapshot is taken on the thread, and on a busy machine that can be long
    // after start() returns: edits made before it would be part of it and never reported.
    // Any event for a probe file is a difference from a snapshot, so once one arrives the
    // first snapshot is in place; the probe is then removed again and its removal awaited.
    void await_first_snapshot() {
        const fs::path probe = root_ / "projects" / "first-snapshot-probe.md";
        const auto names_probe = [](const FileEventBatch& batch) {
            return std::ranges::any_of(batch, [](const FileEvent& event) {
                return event.path == fs::path("projects") / "first-snapshot-probe.md";
            });
        };
        bool seen = false;
        for (int round = 0; round < 100 && !seen; ++round) {
            // New bytes each round, so a probe that the first snapshot already holds changes.
            write(probe, fmt::format("probe {}", round));
            auto batch = rx_->recv_for(4 * kPeriod);
            seen = batch.has_value() && names_probe(*batch);
        }
        ASSERT_TRUE(seen) << "the watcher never took its first snapshot";
        fs::remove(probe);
        for (bool removed = false; !removed;) {
            auto batch = rx_->recv_for(kPatience);
            ASSERT_TRUE(batch.has_value()) << "the probe's removal was not reported";
            removed = std::ranges::any_of(*batch, [](const FileEvent& event) {
                return event.kind == FileEventKind::Removed &&
                       event.path == fs::path("projects") / "first-snapshot-probe.md";
            });
        }
    }

    FileEventBatch next_batch() {
        auto batch = rx_->recv_for(kPatience);
        EXPECT_TRUE(batch.has_value()) << "no batch arrived";
        return batch ? *batch : FileEventBatch{};
    }

    // The events of the batches that arrive until `count` have come or none more does. A
    // batch comes in path order; the events of several are put in path order together.
    FileEventBatch events_until(std::size_t count) {
        FileEventBatch events;
        for (bool first = true; events.size() < count; first = false) {
            FileEventBatch more = next_batch();
            if (more.empty())
                break;
            events.insert(events.end(), more.begin(), more.end());
            if (!first)
                std::sort(events.begin(), events.end(),
                          [](const FileEvent& a, const FileEvent& b) { return a.path < b.path; });
        }
        return events;
    }

    void expect_quiet() {
        auto batch = rx_->recv_for(kQuiet);
        EXPECT_FALSE(batch.has_value())
            << "unexpected batch of " << batch->size() << " events, first " << batch->front().path;
    }

    kithward_test::TempWorkspace dir_{kithward_test::TempWorkspace::Manifest::None};
    fs::path root_;
    std::optional<WorkspaceWatcher> watcher_;
    std::optional<WatcherReceiver> rx_;
};

TEST_F(WatcherTest, ReportsCreationChangeAndRemoval) {
    start();
    write(root_ / "people" / "b.md", "b");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Created, "people/b.md"}}));

    write(root_ / "people" / "b.md", "b");  // same bytes
    expect_quiet();

    write(root_ / "people" / "b.md", "c");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/b.md"}}));

    fs::remove(root_ / "people" / "b.md");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Removed, "people/b.md"}}));
}

// The files an open's scan read stand in the first snapshot with the fingerprint the scan
// took, unread, only while their identity is the one the scan saw: a file edited after the
// scan (in place, to the same size, with a new modification time or the old one put back)
// is read, so that writing the scan's bytes back later is a change.
TEST_F(WatcherTest, KnownFilesStandOnlyWhileTheirIdentityHolds) {
    const std::string scanned = "bytes the scan read";
    const std::string edited = "bytes written later";
    ASSERT_EQ(scanned.size(), edited.size());
    enum class Edit { None, NewTime, SameTime };
    struct Case {
        const char* name;
        Edit edit;
        bool known_print_true;  // the known fingerprint is that of the scan's bytes
        std::string then;       // written (renamed over the file) once the snapshot is taken
        bool reported;          // as a change
    };
    const Case cases[] = {
        {"unchanged: the scan's bytes again", Edit::None, true, scanned, false},
        {"unchanged: other bytes", Edit::None, true, edited, true},
        // A known fingerprint that is not the file's shows that it stood for the file unread.
        {"unchanged, a wrong fingerprint known", Edit::None, false, scanned, true},
        {"edited, new time: the scan's bytes back", Edit::NewTime, true, scanned, true},
        {"edited, new time: its bytes again", Edit::NewTime, true, edited, false},
        {"edited, time put back: the scan's bytes back", Edit::SameTime, true, scanned, true},
        {"edited, time put back: its bytes again", Edit::SameTime, true, edited, false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        root_ = dir_.root() / c.name;
        const fs::path file = root_ / "people" / "known.md";
        write(file, scanned);
        struct stat seen {};
        ASSERT_EQ(::lstat(file.c_str(), &seen), 0);
        if (c.edit != Edit::None) {
            // Later than the scan by more than any timestamp's granularity.
            std::this_thread::sleep_for(20ms);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, edited.data(), edited.size(), 0),
                      static_cast<ssize_t>(edited.size()));
            if (c.edit == Edit::SameTime) {
                const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
                ASSERT_EQ(::futimens(fd, times), 0);
            }
            ::close(fd);
        }
        KnownFiles known;
        const std::uint64_t print = fingerprint::of_bytes(scanned);
        known[static_cast<std::size_t>(EntityKind::Person)].assign(
            "known.md",
            KnownFile{change_feed::identity_of(seen), c.known_print_true ? print : ~print});
        start(std::move(known));

        write(file, c.then);
        if (c.reported)
            EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/known.md"}}));
        else
            expect_quiet();
        watcher_.reset();
        rx_.reset();
    });
}

// With its feed armed before the caller listed the folders, the watcher's first snapshot is
// that listing: a vouched file is not looked at again (a wrong fingerprint known for it goes
// unnoticed until the file changes), a name that vouches for nothing is looked at, and
// whatever changed after the arm is reported by the first poll, as the feed names it.
TEST_F(WatcherTest, AListingMadeAfterTheArmIsTheFirstSnapshot) {
    const fs::path people = root_ / "people";
    write(people / "b.md", "b");
    write(people / "c.md", "c");
    fs::create_symlink("a.md", people / "link.md");
    std::optional<ArmedFeed> armed = ArmedFeed::arm(root_);
    ASSERT_TRUE(armed.has_value());
    KnownFiles known;
    auto& listed = known[static_cast<std::size_t>(EntityKind::Person)];
    const auto vouched = [&](const char* name, std::uint64_t print) {
        struct stat st {};
        ASSERT_EQ(::lstat((people / name).c_str(), &st), 0);
        listed.assign(name, KnownFile{change_feed::identity_of(st), print});
    };
    vouched("a.md", ~fingerprint::of_bytes("a"));
    vouched("b.md", fingerprint::of_bytes("b"));
    vouched("c.md", fingerprint::of_bytes("c"));
    listed.assign("link.md", KnownFile{{}, 0, false});
    // After the listing, before the watcher starts.
    write(people / "b.md", "b, edited");
    fs::remove(people / "c.md");
    write(people / "d.md", "d");

    auto started = WorkspaceWatcher::start(root_, kPeriod, std::move(known), std::move(armed));
    ASSERT_TRUE(started.has_value()) << started.error().message;
    watcher_.emplace(std::move(started->first));
    rx_.emplace(std::move(started->second));
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/b.md"},
                                            {FileEventKind::Removed, "people/c.md"},
                                            {FileEventKind::Created, "people/d.md"}}));
    expect_quiet();
    // The link was looked at: its target's bytes changing is a change of the link.
    write(people / "a.md", "a, edited");
    const FileEventBatch batch = next_batch();
    EXPECT_EQ(batch, (FileEventBatch{{FileEventKind::Modified, "people/a.md"},
                                     {FileEventKind::Modified, "people/link.md"}}));
}

TEST_F(WatcherTest, IgnoresHiddenAndTemporaryFilesUntilRenamed) {
    start();
    fs::path temp = root_ / "people" / ".b.md.tmp-0f0e8c2c-5d1e-4a43-9a57-0c0f3c1b1d11";
    write(temp, "b");
    write(root_ / "people" / ".DS_Store", "x");
    expect_quiet();

    fs::rename(temp, root_ / "people" / "b.md");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Created, "people/b.md"}}));

    fs::path temp2 = root_ / "people" / ".a.md.tmp-1";
    write(temp2, "new a");
    fs::rename(temp2, root_ / "people" / "a.md");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/a.md"}}));
}

TEST_F(WatcherTest, IgnoresEverythingOutsideTheEntityFolders) {
    start();
    write(root_ / "kithward.workspace.json", "{}");
    write(root_ / "system" / "tombstones" / "person" / "x.json", "{}");
    write(root_ / "attachments" / "blob", "bytes");
    write(root_ / "people" / "nested" / "deep.md", "deep");
    write(root_ / "unknown" / "file.md", "x");
    expect_quiet();
}

TEST_F(WatcherTest, OneBatchSortedByPathAcrossFolders) {
    start();
    write(root_ / "projects" / "b.md", "1");
    write(root_ / "people" / "c.md", "1");
    write(root_ / "projects" / "a.md", "1");
    write(root_ / "people" / "b.md", "1");
    fs::remove(root_ / "people" / "a.md");
    // Writes of a few bytes land within one period on any machine worth testing on; if
    // they straddle a poll the batches together still hold the events in order.
    const FileEventBatch batch = events_until(5);
    EXPECT_EQ(batch, (FileEventBatch{{FileEventKind::Removed, "people/a.md"},
                                     {FileEventKind::Created, "people/b.md"},
                                     {FileEventKind::Created, "people/c.md"},
                                     {FileEventKind::Created, "projects/a.md"},
                                     {FileEventKind::Created, "projects/b.md"}}));
}

TEST_F(WatcherTest, ARemovedFolderReportsEachFormerFileOnce) {
    write(root_ / "people" / "b.md", "b");
    start();
    fs::remove_all(root_ / "people");
    // A removal that a pass happens to cut in two arrives in two batches; together they
    // name each former file once.
    const FileEventBatch batch = events_until(2);
    EXPECT_EQ(batch, (FileEventBatch{{FileEventKind::Removed, "people/a.md"},
                                     {FileEventKind::Removed, "people/b.md"}}));
}

TEST_F(WatcherTest, FollowsSymbolicLinksAndKeepsUnreadableFiles) {
    write(dir_.root() / "target.md", "one");
    fs::create_symlink(dir_.root() / "target.md", root_ / "people" / "linked.md");
    start();

    write(dir_.root() / "target.md", "two");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/linked.md"}}));

    // A file that can no longer be read still counts as present: changed, not removed.
    fs::remove(dir_.root() / "target.md");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/linked.md"}}));

    fs::create_directory(root_ / "people" / "sub.md");
    expect_quiet();
}

// Edits the feed cannot see (through a name outside the watched folders) are still found,
// whether the file was known at the first snapshot or appeared later, and a file that
// stops being a link is no longer looked at through its old target.
TEST_F(WatcherTest, FindsEditsMadeThroughNamesOutsideTheFolders) {
    write(dir_.root() / "outside-a.md", "one");
    fs::create_hard_link(dir_.root() / "outside-a.md", root_ / "people" / "hard.md");
    start();

    // In place, through the other name: the watched folder gets no event of its own.
    std::ofstream(dir_.root() / "outside-a.md", std::ios::binary | std::ios::trunc) << "two!";
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/hard.md"}}));

    write(dir_.root() / "outside-b.md", "one");
    fs::create_symlink(dir_.root() / "outside-b.md", root_ / "people" / "later.md");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Created, "people/later.md"}}));
    write(dir_.root() / "outside-b.md", "two");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/later.md"}}));

    write(root_ / "people" / "later.md", "own");  // the link replaced by a plain file
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/later.md"}}));
    write(dir_.root() / "outside-b.md", "three");
    expect_quiet();
}

TEST_F(WatcherTest, ALinkToAPipeNeitherBlocksNorHidesTheEntry) {
    ASSERT_EQ(::mkfifo((dir_.root() / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root_ / "people" / "own-pipe.md").c_str(), 0600), 0);
    start();
    fs::create_symlink(dir_.root() / "pipe", root_ / "people" / "pipe.md");
    // Counted by its path, like any file that cannot be read; the pipe itself is no file.
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Created, "people/pipe.md"}}));
    write(root_ / "people" / "b.md", "b");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Created, "people/b.md"}}));
}

// Hundreds of files with odd names (bytes that are not UTF-8, a name near the longest a folder
// allows), then renames, removals, rewrites and identical rewrites at once: made in place
// (the feed names each file) or in a copy that replaces the folder (a whole pass compares
// two snapshots). Every file that changed is reported once, whatever the batches.
TEST_F(WatcherTest, ManyFilesRenamedRemovedAndRewrittenAtOnce) {
    struct Case {
        const char* name;
        bool replace_folder;
    };
    const Case cases[] = {{"edited in place", false}, {"folder replaced", true}};
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i)
        names.push_back(fmt::format("{:08}-{}.md", i, std::string(i % 7, 'x')));
    names.push_back("\xff\xfe-not-utf8.md");
    names.push_back(std::string(240, 'n') + ".md");
    for (const Case& c : cases) {
        for (const std::string& name : names)
            write(dir_.root() / c.name / "people" / name, name);
    }
    // A file changed just before a pass is read again on every pass, and one renamed away
    // between its lookup and its read would show as changed before it shows as removed:
    // the files must be older than that when the edits begin.
    std::this_thread::sleep_for(std::chrono::nanoseconds(change_feed::kRacyNanoseconds) + 100ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root_ = dir_.root() / c.name;
        start();

        fs::path folder = root_ / "people";
        if (c.replace_folder) {
            folder = root_ / "people-copy";
            fs::copy(root_ / "people", folder);
        }
        FileEventBatch expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            fs::path relative = fs::path("people") / name;
            switch (i % 5) {
                case 0:
                    fs::rename(folder / name, folder / ("renamed-" + name));
                    expected.push_back({FileEventKind::Removed, relative});
                    expected.push_back(
                        {FileEventKind::Created, fs::path("people") / ("renamed-" + name)});
                    break;
                case 1:
                    fs::remove(folder / name);
                    expected.push_back({FileEventKind::Removed, relative});
                    break;
                case 2:
                    write(folder / name, "changed " + name);
                    expected.push_back({FileEventKind::Modified, relative});
                    break;
                case 3:
                    write(folder / name, name);  // the same bytes again
                    break;
                default:
                    break;
            }
        }
        if (c.replace_folder) {
            // Swapped in one step, so no pass sees the folder missing.
            ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, (root_ / "people").c_str(),
                                  RENAME_EXCHANGE),
                      0);
            fs::remove_all(folder);
        }
        const FileEventBatch batch = events_until(expected.size());
        auto described = [](const FileEventBatch& events) {
            std::vector<std::string> out;
            for (const FileEvent& event : events)
                out.push_back(
                    fmt::format("{} {}", static_cast<int>(event.kind), event.path.string()));
            std::sort(out.begin(), out.end());
            return out;
        };
        const std::vector<std::string> got = described(batch);
        const std::vector<std::string> want = described(expected);
        std::vector<std::string> missing;
        std::vector<std::string> extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                            std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                            std::back_inserter(extra));
        EXPECT_EQ(missing, std::vector<std::string>{});
        EXPECT_EQ(extra, std::vector<std::string>{});
        EXPECT_EQ(got.size(), want.size());
        expect_quiet();
        watcher_.reset();
        rx_.reset();
    }
}

// The process's threads, by the kernel's task id.
std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// The times the threads that are not in `earlier` went to sleep of their own accord so far:
// only threads started since are counted, not those of the runtime or of earlier tests.
long new_threads_sleeps(const std::set<std::string>& earlier) {
    long total = 0;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        if (earlier.contains(task.path().filename().string()))
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:"))
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// With the feed trusted and no file needing a look on every pass, the thread sleeps until
// the kernel names a change: an idle program must not wake every period for a quiet folder.
// What the others then do is still seen at once.
TEST_F(WatcherTest, AQuietFolderLetsTheThreadSleepAndAChangeStillWakesIt) {
    // A sanitizer's runtime starts a thread of its own, woken on a timer, with the first
    // thread the program makes: one made first puts it among the earlier ones.
    std::thread([] {}).join();
    const std::set<std::string> earlier = thread_ids();
    start();
    // Files written just before a look are looked at again every period until they are
    // older than the timestamps' granularity allows to doubt.
    std::this_thread::sleep_for(std::chrono::nanoseconds(change_feed::kRacyNanoseconds) +
                                4 * kPeriod);
    const long before = new_threads_sleeps(earlier);
    expect_quiet();  // ten periods
    EXPECT_LE(new_threads_sleeps(earlier) - before, 2)
        << "the watcher woke with nothing to look at";

    fs::rename(root_ / "people" / "a.md", root_ / "people" / "renamed.md");
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Removed, "people/a.md"},
                                            {FileEventKind::Created, "people/renamed.md"}}));
    std::this_thread::sleep_for(std::chrono::nanoseconds(change_feed::kRacyNanoseconds) +
                                4 * kPeriod);
    std::ofstream(root_ / "people" / "renamed.md", std::ios::binary | std::ios::app) << "+";
    EXPECT_EQ(next_batch(), (FileEventBatch{{FileEventKind::Modified, "people/renamed.md"}}));
}

TEST_F(WatcherTest, DroppingTheWatcherEndsItsThreadAndClosesTheChannel) {
    // A period far beyond the test's length: only the stop can end the wait.
    auto started = WorkspaceWatcher::start(root_, std::chrono::hours(1));
    ASSERT_TRUE(started.has_value());
    WatcherReceiver rx = std::move(started->second);
    { WorkspaceWatcher dropped = std::move(started->first); }
    // The sender lived on the thread; once the drop returned it is gone.
    EXPECT_EQ(rx.try_recv(), std::unexpected(channel::RecvError::Disconnected));
}

TEST_F(WatcherTest, NothingArrivesAfterTheDrop) {
    start();
    write(root_ / "people" / "b.md", "b");
    watcher_.reset();
    // At most the batch of a poll that finished before the drop; then the channel closes.
    auto first = rx_->recv_for(kPatience);
    if (first) {
        EXPECT_EQ(rx_->recv_for(kPatience), std::unexpected(channel::RecvError::Disconnected));
    } else {
        EXPECT_EQ(first, std::unexpected(channel::RecvError::Disconnected));
    }
}

// Whether some process read `name` in the folder that `inotify_fd` watches (a close of the
// file opened without writing) within kPatience.
bool read_by_someone(int inotify_fd, std::string_view name) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    alignas(struct inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        struct pollfd ready {
            inotify_fd, POLLIN, 0
        };
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if ((event->mask & IN_CLOSE_NOWRITE) != 0 && event->len > 0 &&
                std::string_view(event->name) == name) {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    return false;
}

TEST_F(WatcherTest, KeepsPollingWhenTheReceiverIsGone) {
    // The test reads nothing in the folder: every file read seen there is the watcher's,
    // taking a new file's fingerprint.
    const int feed = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_GE(::inotify_add_watch(feed, (root_ / "people").c_str(), IN_CLOSE_NOWRITE), 0);
    start();
    rx_.reset();
    // Each batch after this has no receiver: its send fails, and the thread goes on.
    for (const std::string name : {"b.md", "c.md", "d.md"}) {
        SCOPED_TRACE(name);
        write(root_ / "people" / name, name);
        EXPECT_TRUE(read_by_someone(feed, name)) << "the watcher stopped looking";
    }
    ::close(feed);
    // Dropping still ends the thread.
    watcher_.reset();
}

TEST(WatcherStartTest, RefusesWhatIsNoFolder) {
    kithward_test::TempWorkspace dir{kithward_test::TempWorkspace::Manifest::None};
    write(dir.root() / "file", "x");
    struct Case {
        std::string name;
        fs::path root;
        ErrorCode code;
        std::string prefix;
    };
    const Case cases[] = {
        {"missing", dir.root() / "missing", ErrorCode::WorkspaceUnavailable, "无法解析监听路径："},
        {"a file", dir.root() / "file", ErrorCode::Validation, "监听路径不是文件夹。"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto started = WorkspaceWatcher::start(c.root, kPeriod);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_TRUE(started.error().message.starts_with(c.prefix)) << started.error().message;
    });
}

TEST(WatcherStartTest, TheRootIsCanonical) {
    kithward_test::TempWorkspace dir{kithward_test::TempWorkspace::Manifest::None};
    fs::create_directories(dir.root() / "real");
    fs::create_directory_symlink(dir.root() / "real", dir.root() / "link");
    auto started = WorkspaceWatcher::start(dir.root() / "link", kPeriod);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->first.root(), fs::canonical(dir.root() / "real"));
}

}  // namespace
}  // namespace kithward_core::workspace::watcher
