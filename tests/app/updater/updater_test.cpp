// The self-updater against a real HTTPS server on 127.0.0.1: a certificate authority made
// for the test run, packages made with tar and signed with minisign (the test key of
// tests/updater/, and a second key made here), an installation in a temporary prefix whose
// "program" is a script that prints its version and arguments.
#include "app/updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/threads.hpp"
#include "app/platform/process.hpp"
#include "app/shell/context.hpp"
#include "app/state/app_state.hpp"
#include "app/updater/feed.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/package.hpp"
#include "app/updater/plugin.hpp"
#include "tests/support/cases.hpp"

namespace {

namespace fs = std::filesystem;
namespace updater = kithward_lib::updater;
namespace feed = kithward_lib::updater::feed;
namespace minisign = kithward_lib::updater::minisign;
using kithward_lib::platform::process::run_and_wait;
namespace dispatch = kithward_lib::dispatch;
using kithward_lib::AppState;
using namespace std::chrono_literals;

// KITHWARD_SOURCE_DIR is given to the compiler, so the test key files are read from the source
// tree wherever the test runs.
const fs::path kSourceDir = KITHWARD_SOURCE_DIR;
const fs::path kTestKey = kSourceDir / "tests/updater/test_key.key";
const fs::path kTestPublicKey = kSourceDir / "tests/updater/test_key.pub";

// Reads the whole file as raw bytes; if the file cannot be opened, nothing is read and the result
// is an empty string.
std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Fails the test if the program cannot be started or exits with any status other than 0.
void run(const std::string& program, const std::vector<std::string>& args) {
    auto status = run_and_wait(program, args);
    ASSERT_TRUE(status) << program << ": " << status.error().message();
    ASSERT_EQ(*status, 0) << program << " failed";
}

std::string base64_of(const fs::path& file) {
    // The built-in configuration holds the key file as Base64; the test makes that text.
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = read_text_file(file);
    std::string out;
    // Each group of three bytes becomes four digits. Bytes missing at the end count as zero and
    // their digits are replaced by '='. For example, 4 bytes give one full group and then a group
    // of one byte, which comes out as two digits followed by "==", 8 characters in all.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Each byte is cast to uint8_t first so that values above 127 are not sign-extended into
        // the upper bits of the group.
        std::uint32_t group = std::uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= std::uint8_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= std::uint8_t(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// The installed "program" is a shell script that prints "kithward", its version and every
// argument, so running it shows which version is in place and what it was given.
std::string program_script(std::string_view version) {
    return "#!/bin/sh\necho \"kithward " + std::string(version) + " $*\"\n";
}

// What the installed program prints when run with "--version-check".
std::string run_installed(const fs::path& program) {
    // The output file goes into the prefix, two levels above the program, beside bin rather than
    // inside it.
    const fs::path out = program.parent_path().parent_path() / "run.out";
    // The program path and the output file are passed to sh -c as $0 and $1, so the command itself
    // needs no quoting of the paths. A failed run gives a marker text, so comparisons fail with a
    // readable value.
    auto status = run_and_wait(
        "sh", {"-c", "\"$0\" --version-check > \"$1\" 2>&1", program.string(), out.string()});
    if (!status || *status != 0)
        return "(did not run)";
    std::string text = read_text_file(out);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// One run's certificate authority, server certificate and second signing key.
struct Credentials {
    fs::path folder;
    fs::path ca;
    fs::path other_ca;
    fs::path server_cert;
    fs::path server_key;
    fs::path other_key;  // a minisign key the program does not know

    // Made once per test process on first use. The static Cleanup is built after the credentials,
    // so at exit it is destroyed first and removes the folder while the credentials still exist.
    static Credentials& get() {
        static Credentials credentials = make();
        static struct Cleanup {
            ~Cleanup() { fs::remove_all(credentials.folder); }
        } cleanup;
        return credentials;
    }

  private:
    static Credentials make() {
        Credentials c;
        c.folder =
            fs::temp_directory_path() / ("kithward-updater-test-" + std::to_string(getpid()));
        // The folder is keyed by process id; anything left by an earlier process with the same id
        // is cleared before new keys are made.
        fs::remove_all(c.folder);
        fs::create_directories(c.folder);
        const auto f = [&](const char* name) { return (c.folder / name).string(); };
        // Two self-signed P-256 authorities, valid for two days. "ca" signs the server
        // certificate. "other-ca" signs nothing and is given to the updater to make certificate
        // verification fail.
        for (const char* ca : {"ca", "other-ca"}) {
            run("openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", f(ca) + ".key", "-out", f(ca) + ".pem", "-days", "2", "-subj",
                 std::string("/CN=Kithward test ") + ca, "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
        }
        write_file(c.folder / "server.ext",
                   "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                   "basicConstraints=CA:FALSE\n");
        run("openssl",
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=127.0.0.1"});
        run("openssl", {"x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey",
                        f("ca.key"), "-CAcreateserial", "-out", f("server.pem"), "-days", "2",
                        "-extfile", f("server.ext")});
        // -W makes a key without a password, so later signing with it needs no prompt.
        run("minisign", {"-G", "-W", "-p", f("other.pub"), "-s", f("other.key")});
        c.ca = c.folder / "ca.pem";
        c.other_ca = c.folder / "other-ca.pem";
        c.server_cert = c.folder / "server.pem";
        c.server_key = c.folder / "server.key";
        c.other_key = c.folder / "other.key";
        return c;
    }
};

// An HTTPS server on 127.0.0.1 answering fixed bodies by path, plus a few misbehaving paths:
// "/truncated/NAME" announces NAME's whole length and closes half-way, "/stall" sends
// nothing until the server stops, "/moved" redirects to the manifest.
class FeedServer {
  public:
    FeedServer()
        : server_(Credentials::get().server_cert.c_str(), Credentials::get().server_key.c_str()) {
        server_.Get(
            R"(/truncated/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
                const std::string body = body_of("/" + std::string(req.matches[1]));
                res.set_content_provider(body.size(), "application/gzip",
                                         [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             sink.write(body.data(), body.size() / 2);
                                             return false;  // drops the connection
                                         });
            });
        // wait_for releases the mutex while it waits, so put() and other requests go on meanwhile.
        // The handler answers only when the destructor sets stopping_ or after 30 s.
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            stalled_.wait_for(lock, 30s, [this] { return stopping_; });
            res.set_content("{}", "application/json");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/updates/kithward/latest.json");
        });
        // Registered after the specific routes so that it only gets paths they do not take; it
        // serves stored bodies by exact path and answers 404 for any path never put.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            auto it = bodies_.find(req.path);
            if (it == bodies_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // The server binds to a free port on the loopback, listens on its own thread, and the
        // constructor waits until it runs, so a request made right after construction finds it
        // listening.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    // stopping_ is set under the mutex before notify_all, so a stalled handler cannot miss the
    // wake-up. stop() then ends listening and join waits for the thread.
    ~FeedServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stalled_.notify_all();
        server_.stop();
        thread_.join();
    }

    // A later put for the same path replaces the earlier body, which the test cases rely on when
    // they republish.
    void put(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
    }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    // An unknown path gives an empty body, so a truncated route for it announces and sends
    // nothing.
    std::string body_of(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto it = bodies_.find(path);
        return it == bodies_.end() ? std::string() : it->second;
    }

    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stalled_;
    bool stopping_ = false;
    std::map<std::string, std::string> bodies_;
};

// A package as the release script makes it: tar of the program and the module, gzip.
struct PackageFiles {
    // The defaults are the release the tests expect to see installed: version 1.1.0 with the
    // module text "new module".
    std::string program = program_script("1.1.0");
    std::string module = "new module";
    std::vector<std::pair<std::string, std::string>> extra;  // more files in the archive
};

// The content folder is rebuilt on each call. The program gets mode 0755 so the archive carries it
// as executable, and extra files follow the two expected names in the archive.
std::string make_package(const fs::path& work, const PackageFiles& files) {
    const fs::path content = work / "content";
    fs::remove_all(content);
    fs::create_directories(content);
    write_file(content / "kithward", files.program);
    write_file(content / "kithward_desktop.so", files.module);
    fs::permissions(content / "kithward", fs::perms(0755));
    std::vector<std::string> args = {"-czf",     (work / "package.tar.gz").string(),
                                     "-C",       content.string(),
                                     "kithward", "kithward_desktop.so"};
    for (const auto& [name, bytes] : files.extra) {
        write_file(content / name, bytes);
        args.push_back(name);
    }
    run("tar", args);
    return read_text_file(work / "package.tar.gz");
}

// The .minisig text of `bytes` signed with `key`.
std::string sign(const fs::path& work, std::string_view bytes, const fs::path& key,
                 bool legacy = false, std::string_view version = "1.1.0") {
    const fs::path file = work / "to-sign";
    write_file(file, bytes);
    // The earlier signature file is removed first so that a minisign run that fails cannot leave
    // an old signature to be read back.
    fs::remove(work / "to-sign.minisig");
    // The trusted comment is built with the updater's own trusted_comment for the given version
    // and platform. A caller can therefore sign for a version other than the one the manifest
    // offers.
    std::vector<std::string> args = {"-S",
                                     "-s",
                                     key.string(),
                                     "-m",
                                     file.string(),
                                     "-t",
                                     updater::trusted_comment(version, feed::current_platform())};
    // -l goes right after -S and asks minisign for a signature in its legacy format.
    if (legacy)
        args.insert(args.begin() + 1, "-l");
    run("minisign", args);
    return read_text_file(work / "to-sign.minisig");
}

std::string manifest(std::string_view version, const std::string& url,
                     const std::string& signature) {
    // Each newline of the .minisig text becomes the two characters \n so that the signature fits
    // into one JSON string.
    std::string escaped;
    for (char c : signature)
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    // Only the current platform gets an entry, so settings that name another platform find none.
    return R"({"version": ")" + std::string(version) +
           R"(", "date": "2026-12-20T08:00:00Z", "notes": "Faster lists.\nFixes.",
  "platforms": {")" +
           std::string(feed::current_platform()) + R"(": {"url": ")" + url +
           R"(", "signature": ")" + escaped + "\"}}}";
}

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        // The work folder is keyed by process id and test name, so tests and parallel runs never
        // share one. prefix/bin then gets the 1.0.0 installation that every test starts from.
        work_ = fs::temp_directory_path() /
                ("kithward-updater-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work_);
        fs::create_directories(work_ / "prefix/bin");
        install_old_version();
    }
    void TearDown() override {
        // Set only by the disk-full test; MNT_DETACH unmounts the small file system even while
        // something still uses it, before the folder under it is removed.
        if (mounted_)
            ::umount2((work_ / "prefix/bin").c_str(), MNT_DETACH);
        fs::remove_all(work_);
    }

    void install_old_version() {
        write_file(program(), program_script("1.0.0"));
        fs::permissions(program(), fs::perms(0755));
        write_file(module(), "old module");
    }

    fs::path program() const { return work_ / "prefix/bin/kithward"; }
    fs::path module() const { return work_ / "prefix/bin/kithward_desktop.so"; }

    // Points the updater at this test's server with the test key and trusts only the test
    // authority. It claims version 1.0.0 installed in bin, and sets stall to 1 s, well under the 5
    // s the refusal cases allow.
    updater::Settings settings() const {
        updater::Settings s;
        s.manifest_url = server_.url("/updates/kithward/latest.json");
        s.public_key = base64_of(kTestPublicKey);
        s.ca_file = Credentials::get().ca.string();
        s.current_version = "1.0.0";
        s.platform = std::string(feed::current_platform());
        s.installation = {program(), module()};
        s.stall = 1s;
        return s;
    }

    // Publishes `package` signed with `signature` as version `version`.
    void publish(std::string_view version, std::string package, const std::string& signature,
                 std::string_view package_path = "/packages/kithward-1.1.0.tar.gz") {
        // The package is stored before the manifest that points at it, so a check never finds a
        // manifest whose package is missing.
        server_.put(std::string(package_path), std::move(package));
        server_.put("/updates/kithward/latest.json",
                    manifest(version, server_.url(package_path), signature));
    }

    // Entries in bin whose names start with ".kithward-update-" count as staging folders; every
    // test expects none to remain.
    std::vector<fs::path> staging_folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(work_ / "prefix/bin")) {
            if (entry.path().filename().string().starts_with(".kithward-update-"))
                found.push_back(entry.path());
        }
        return found;
    }

    fs::path work_;
    // The server starts when the fixture is built, before SetUp, and stops when the fixture is
    // destroyed, after TearDown.
    FeedServer server_;
    bool mounted_ = false;
};

TEST_F(UpdaterTest, FindsDownloadsAndInstallsANewVersionThatRestartRuns) {
    const std::string package = make_package(work_, {});
    publish("1.1.0", package, sign(work_, package, kTestKey));
    updater::Updater updater(settings());

    // check returns an expected holding an optional: the outer part fails on an error, and the
    // inner part is empty when nothing newer is offered.
    auto found = updater.check(15s);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    const updater::Update& update = **found;
    EXPECT_EQ(update.current_version, "1.0.0");
    EXPECT_EQ(update.version, "1.1.0");
    EXPECT_EQ(update.date, "2026-12-20T08:00:00Z");
    EXPECT_EQ(update.notes, "Faster lists.\nFixes.");

    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    // Progress is given the announced length and then the size of each received chunk; both the
    // announcement and the chunk sum must equal the package size.
    updater::transfer::Progress progress{
        [&](std::optional<std::uint64_t> length) { announced = length; },
        [&](std::uint64_t bytes) { received += bytes; }};
    auto downloaded = updater.download(update.handle, 60s, progress);
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_EQ(announced, package.size());
    EXPECT_EQ(received, package.size());
    // Downloading alone replaces nothing: the old program still runs.
    EXPECT_EQ(run_installed(program()), "kithward 1.0.0 --version-check");

    auto installed = updater.install(update.handle);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(run_installed(program()), "kithward 1.1.0 --version-check");
    EXPECT_EQ(read_text_file(module()), "new module");
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_TRUE(updater.close(update.handle));

    // The restart: the process becomes a run of the installed file with the same arguments.
    const fs::path out = work_ / "restart.out";
    // The restart runs in a forked child so that exec_program replaces the child, not the test
    // process. The child's standard output goes to a file that the parent reads after waitpid.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        std::vector<std::string> args = {"kithward", "--headless", "--port", "4242"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // If exec_program returns, the next line ends the child with 127, so the child never goes
        // on to run the rest of the test.
        kithward_lib::platform::process::exec_program(program(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The script prints the new version followed by the arguments after argv[0], which shows that
    // the restart keeps the arguments.
    EXPECT_EQ(read_text_file(out), "kithward 1.1.0 --headless --port 4242\n");
}

TEST_F(UpdaterTest, LegacySignaturesAndRedirectsAreAccepted) {
    const std::string package = make_package(work_, {});
    publish("1.1.0", package, sign(work_, package, kTestKey, /*legacy=*/true));
    auto s = settings();
    // /moved redirects to the manifest, and the signature is in minisign's legacy format; the
    // check, download and install must all still succeed.
    s.manifest_url = server_.url("/moved");
    updater::Updater updater(s);
    auto found = updater.check(15s);
    ASSERT_TRUE(found && found->has_value()) << (found ? "no update" : found.error().message);
    auto downloaded = updater.download((*found)->handle, 60s, {});
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    ASSERT_TRUE(updater.install((*found)->handle));
    EXPECT_EQ(run_installed(program()), "kithward 1.1.0 --version-check");
}

TEST_F(UpdaterTest, AVersionNotNewerIsNoUpdate) {
    const std::string package = make_package(work_, {});
    // Equal, older, a pre-release of the current version, and the current version with a leading v
    // all count as not newer. Each is signed for its own version, so only the version comparison
    // can turn it down.
    for (std::string_view version : {"1.0.0", "0.9.9", "1.0.0-rc.1", "v1.0.0"}) {
        const std::string signature = sign(work_, package, kTestKey, false, version);
        SCOPED_TRACE(version);
        publish(version, package, signature);
        updater::Updater updater(settings());
        auto found = updater.check(15s);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_FALSE(found->has_value());
    }
}

// A server that refuses the connection is named as such (or as no network at all, on a
// machine whose only interface is the loopback), so the page can say it in plain words.
TEST_F(UpdaterTest, NamesTheCauseOfARefusedConnection) {
    auto s = settings();
    // Port 1 on the loopback is used as an address where the connection is refused at once.
    s.manifest_url = "https://127.0.0.1:1/updates/kithward/latest.json";
    updater::Updater updater(s);
    auto found = updater.check(5s);
    ASSERT_FALSE(found);
    // The cause is read from the error's context map, not from its message text.
    const auto at = found.error().context.find("cause");
    ASSERT_NE(at, found.error().context.end()) << found.error().message;
    const auto* cause = at->second.if_string();
    ASSERT_NE(cause, nullptr);
    EXPECT_TRUE(*cause == "unreachable" || *cause == "offline") << *cause;
}

// Every way a release can be refused. Each one leaves the old version installed and
// running and no downloaded file behind.
TEST_F(UpdaterTest, RefusesEveryFaultyReleaseAndKeepsTheOldVersion) {
    // Names the call expected to fail: check, download or install. Each later step is then never
    // reached.
    enum class Stage { check, download, install };
    struct Case {
        const char* name;
        Stage stage;
        const char* message;  // part of the refusal
        const char* cause;    // the cause the page names in plain words; "" for none
    };
    // Each row gives the part of the refusal message expected and the cause the page would name.
    // The updater is given 5 s, and the whole case must finish within that time.
    const Case cases[] = {
        {"bad signature", Stage::download, "文件内容与签名不符", "signature"},
        {"other key", Stage::download, "另一把密钥", "signature"},
        {"changed trusted comment", Stage::download, "可信注释已被改动", "signature"},
        {"truncated download", Stage::download, "下载不完整", ""},
        {"manifest over the size cap", Stage::check, "上限", ""},
        {"server stalls", Stage::check, "响应超时", "timeout"},
        {"untrusted certificate", Stage::check, "证书无法验证", "certificate"},
        {"package for no platform", Stage::check, "没有适用于", ""},
        {"unknown file in the package", Stage::install, "未知文件", ""},
        {"missing package", Stage::download, "404", "server_error"},
        {"an older release offered as newer", Stage::download, "与更新清单的“kithward 1.1.0",
         "signature"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const std::string name = c.name;
        // The old version is written again for each case, because each case must leave it both in
        // place and runnable.
        install_old_version();
        auto s = settings();
        PackageFiles files;
        if (name == "unknown file in the package")
            files.extra = {{"evil", "not ours"}};
        std::string package = make_package(work_, files);
        std::string signature = sign(work_, package, kTestKey);
        std::string served = package;
        std::string package_path = "/packages/kithward-1.1.0.tar.gz";

        if (name == "an older release offered as newer") {
            // The package is signed as 0.9.0 while the manifest offers 1.1.0, so the trusted
            // comment no longer matches the version the manifest offers.
            signature = sign(work_, package, kTestKey, false, "0.9.0");
        } else if (name == "bad signature") {
            // Flipping the 0x20 bit of one byte in the middle of the served copy, after signing,
            // makes the content disagree with the signature.
            served[served.size() / 2] ^= 0x20;
        } else if (name == "other key") {
            signature = sign(work_, package, Credentials::get().other_key);
        } else if (name == "changed trusted comment") {
            // 17 is the length of "trusted comment: ", so this changes the first letter of
            // "kithward". The global signature, which covers the trusted comment, then fails.
            const std::size_t at = signature.find("trusted comment: kithward") + 17;
            signature[at] = 'K';
        } else if (name == "truncated download") {
            // The full package is stored at its usual path, and the manifest points at /truncated/
            // followed by that path, which serves only half of the body.
            server_.put("/packages/kithward-1.1.0.tar.gz", package);
            package_path = "/truncated/packages/kithward-1.1.0.tar.gz";
        } else if (name == "server stalls") {
            s.manifest_url = server_.url("/stall");
        } else if (name == "untrusted certificate") {
            s.ca_file = Credentials::get().other_ca.string();
        } else if (name == "package for no platform") {
            s.platform = "plan9-mips";
        } else if (name == "missing package") {
            package_path = "/packages/none.tar.gz";
        }
        // For the truncated and missing cases only the manifest is stored, pointing at a path that
        // has no package of its own; the other cases publish the served bytes as well.
        if (package_path.starts_with("/truncated") || name == "missing package") {
            server_.put("/updates/kithward/latest.json",
                        manifest("1.1.0", server_.url(package_path), signature));
        } else {
            publish("1.1.0", served, signature, package_path);
        }
        // 2u << 20 is 2 MiB of spaces before a valid "{}", so only the size, not the content, can
        // be the reason for the refusal.
        if (name == "manifest over the size cap")
            server_.put("/updates/kithward/latest.json", std::string(2u << 20, ' ') + "{}");

        updater::Updater updater(s);
        // From here every case, including the stalled server, must be refused within 5 s.
        const auto started = std::chrono::steady_clock::now();
        auto found = updater.check(5s);
        std::string refusal;
        std::string cause;
        // Empty when the error's context has no "cause" or when it is not a string, which matches
        // the "" used for no cause in the cases.
        const auto cause_of = [](const kithward_core::AppError& error) {
            const auto at = error.context.find("cause");
            const auto* text = at == error.context.end() ? nullptr : at->second.if_string();
            return text == nullptr ? std::string() : *text;
        };
        // The first step that fails decides the stage. An install that succeeds fails the case at
        // once.
        if (!found) {
            refusal = found.error().message;
            cause = cause_of(found.error());
            EXPECT_EQ(c.stage, Stage::check) << refusal;
        } else {
            ASSERT_TRUE(found->has_value());
            auto downloaded = updater.download((*found)->handle, 5s, {});
            if (!downloaded) {
                refusal = downloaded.error().message;
                cause = cause_of(downloaded.error());
                EXPECT_EQ(c.stage, Stage::download) << refusal;
            } else {
                auto installed = updater.install((*found)->handle);
                ASSERT_FALSE(installed) << "installed";
                refusal = installed.error().message;
                cause = cause_of(installed.error());
                EXPECT_EQ(c.stage, Stage::install) << refusal;
            }
        }
        EXPECT_NE(refusal.find(c.message), std::string::npos) << refusal;
        EXPECT_EQ(cause, c.cause) << refusal;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(run_installed(program()), "kithward 1.0.0 --version-check");
        EXPECT_EQ(read_text_file(module()), "old module");
        // No staging folder may remain, whichever step refused the release.
        EXPECT_TRUE(staging_folders().empty());
    });
}

TEST_F(UpdaterTest, ADiskThatFillsDuringUnpackingLeavesTheOldVersion) {
    // The program's folder on a file system of 256 KiB: the package (a few KiB of
    // compressed zeros) fits, its 2 MiB module does not.
    const fs::path bin = work_ / "prefix/bin";
    // Mounting needs privileges; where it fails the test is skipped instead of failing.
    if (::mount("tmpfs", bin.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    // Set at once so that TearDown detaches the mount even if a later assertion stops the test.
    mounted_ = true;
    // The new small file system hides what was in bin before, so the old version is written again
    // inside it.
    install_old_version();
    PackageFiles files;
    // 2 MiB of zeros compresses to a small package but unpacks past the 256 KiB limit.
    files.module = std::string(2u << 20, '\0');
    const std::string package = make_package(work_, files);
    publish("1.1.0", package, sign(work_, package, kTestKey));

    updater::Updater updater(settings());
    auto found = updater.check(15s);
    ASSERT_TRUE(found && found->has_value());
    ASSERT_TRUE(updater.download((*found)->handle, 60s, {}));
    auto installed = updater.install((*found)->handle);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find("磁盘空间不足"), std::string::npos)
        << installed.error().message;
    EXPECT_EQ(run_installed(program()), "kithward 1.0.0 --version-check");
    EXPECT_EQ(read_text_file(module()), "old module");
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(UpdaterTest, AnInstallThatFailsHalfWayPutsTheOldModuleBack) {
    // The program's place is taken by a folder with content, so the second rename fails
    // after the module was already replaced.
    const fs::path staging = work_ / "staging";
    fs::create_directories(staging);
    write_file(staging / "kithward", program_script("1.1.0"));
    write_file(staging / "kithward_desktop.so", "new module");
    const fs::path blocked = work_ / "prefix/blocked";
    fs::create_directories(blocked / "inside");
    // package::install is called directly, without the updater. The program's target is the folder
    // and the module's target is the real module, which must still read "old module" afterwards.
    auto installed = updater::package::install(staging, {blocked, module()});
    ASSERT_FALSE(installed);
    EXPECT_EQ(read_text_file(module()), "old module");
}

// The plug-in's threads are bounded: while kMaxWorkers checks hang on a server that never
// answers, further calls are refused at once instead of each taking a thread of its own;
// the page's time-out cannot hold one past its ceiling; and going away ends them all.
TEST_F(UpdaterTest, ThePluginRunsABoundedNumberOfThreads) {
    updater::Settings s = settings();
    // Every check goes to /stall with a 60 s stall, so the accepted ones stay busy until the
    // plug-in is destroyed at the end of the block.
    s.manifest_url = server_.url("/stall");
    s.stall = 60s;
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::string> answers;
    // Two calls more than the worker limit; these two are the ones expected to be refused at once.
    constexpr std::size_t kCalls = updater::kMaxWorkers + 2;
    {
        updater::UpdaterPlugin plugin(s, nullptr);
        dispatch::Dispatcher table;
        plugin.add_to(table);
        AppState state;
        dispatch::TaskPool tasks;
        for (std::size_t i = 0; i < kCalls; ++i) {
            // The requested timeout is far above the ceiling that bounded_timeout applies, so the
            // page cannot keep a worker waiting that long.
            dispatch::Call call{"plugin:updater|check",
                                *dispatch::CallArgs::from_text(R"({"timeout":9000000000000})"),
                                [&](dispatch::Reply reply) {
                                    reply.flatten();
                                    std::lock_guard lock(mutex);
                                    answers.emplace_back(reply.text());
                                    answered.notify_all();
                                }};
            ASSERT_TRUE(table.dispatch(call, {state, tasks}));
        }
        std::unique_lock lock(mutex);
        // Waits up to 10 s for the two refusals. The stalled checks must not answer in that time,
        // so exactly two answers are there.
        ASSERT_TRUE(answered.wait_for(lock, 10s, [&] { return answers.size() >= 2; }));
        EXPECT_EQ(answers.size(), 2u) << "the bounded ones still wait for the server";
        for (const std::string& answer : answers)
            EXPECT_NE(answer.find("更新任务过多"), std::string::npos) << answer;
    }
    // The plug-in, table and task pool ended with the block; by then every stalled check must have
    // been answered.
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers.size(), kCalls) << "every call is answered once the plug-in goes away";
}

TEST(UpdaterTimeouts, ThePagesTimeOutIsKeptBelowItsCeiling) {
    using std::chrono::milliseconds;
    struct Case {
        std::optional<std::int64_t> given;
        milliseconds expected;
    };
    const milliseconds fallback(15'000);
    const milliseconds ceiling(60'000);
    // None, zero and negative values give the fallback. Positive values pass through up to the
    // ceiling and are cut to it above, so 60,001 and INT64_MAX both give 60,000 ms.
    for (const Case& c : {Case{std::nullopt, fallback}, Case{0, fallback}, Case{-5, fallback},
                          Case{1, milliseconds(1)}, Case{30'000, milliseconds(30'000)},
                          Case{60'000, ceiling}, Case{60'001, ceiling}, Case{INT64_MAX, ceiling}}) {
        SCOPED_TRACE(c.given ? std::to_string(*c.given) : "none");
        EXPECT_EQ(updater::bounded_timeout(c.given, fallback, ceiling), c.expected);
    }
}

TEST(UpdaterVersions, CompareAsSemanticVersions) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // -1, 0, 1; 2: not comparable
    };
    // Numeric parts compare as numbers, so 1.10.0 is above 1.9.9. A pre-release ranks below its
    // release; rc.2 is below rc.10 because numeric identifiers compare as numbers; and a numeric
    // identifier ranks below an alphanumeric one. A leading v and build metadata are ignored.
    // Two-part versions, leading zeros and non-numeric parts cannot be compared at all.
    const Case cases[] = {
        {"1.0.0", "1.0.0", 0},         {"1.0.1", "1.0.0", 1},
        {"1.10.0", "1.9.9", 1},        {"2.0.0", "10.0.0", -1},
        {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-alpha", "1.0.0-1", 1}, {"v1.2.3", "1.2.3", 0},
        {"1.2.3+build.5", "1.2.3", 0}, {"1.2", "1.2.0", 2},
        {"01.2.3", "1.2.3", 2},        {"1.2.x", "1.2.0", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto order = feed::compare_versions(c.a, c.b);
        if (c.expected == 2) {
            EXPECT_FALSE(order);
            continue;
        }
        ASSERT_TRUE(order);
        // Only the sign of the returned order is checked, mapped to -1, 0 or 1.
        EXPECT_EQ(*order < 0 ? -1 : *order > 0 ? 1 : 0, c.expected);
    }
}

TEST(UpdaterManifest, RefusesManifestsThatAreNotOurs) {
    const std::string platform(feed::current_platform());
    struct Case {
        std::string text;
        const char* message;
    };
    // Each manifest is wrong in one way, and the message must contain the given fragment. The last
    // row fails on notes even though its platforms are empty, so notes are checked before the
    // platform is looked up.
    const Case cases[] = {
        {"not json", "不是有效的 JSON"},
        {"[]", "应为一个对象"},
        {R"({"platforms": {}})", "缺少“version”"},
        {R"({"version": "one", "platforms": {}})", "版本号“one”无效"},
        {R"({"version": "1.1.0"})", "缺少“platforms”"},
        {R"({"version": "1.1.0", "platforms": {"x": {}}})", "没有适用于"},
        {R"({"version": "1.1.0", "platforms": {")" + platform +
             R"(": {"url": "http://a/p", "signature": "s"}}})",
         "不是 https 地址"},
        {R"({"version": "1.1.0", "platforms": {")" + platform + R"(": {"url": "https://a/p"}}})",
         "缺少“signature”"},
        {R"({"version": "1.1.0", "notes": 5, "platforms": {}})", "“notes”不是文本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto release = feed::parse_manifest(c.text, platform);
        ASSERT_FALSE(release);
        EXPECT_NE(release.error().message.find(c.message), std::string::npos)
            << release.error().message;
    }
}

TEST(UpdaterKeys, TheShippedKeyAndTheTestKeyAreMinisignKeys) {
    auto shipped =
        minisign::parse_public_key(read_text_file(kSourceDir / "config/keys/release.pub"));
    ASSERT_TRUE(shipped) << shipped.error().message;
    auto test = minisign::parse_encoded_public_key(base64_of(kTestPublicKey));
    ASSERT_TRUE(test) << test.error().message;
    // The ids differ, so the test key is not the shipped release key.
    EXPECT_NE(shipped->key_id, test->key_id);
    // The program carries the release key, and its feed is the maker's, over https.
    auto context = kithward_lib::shell::build_context(
        kithward_lib::shell::builtin_config_json(), kithward_lib::shell::builtin_grant_json(), {});
    ASSERT_TRUE(context) << context.error().message;
    // The key compiled into the built-in configuration is decoded from Base64 and must match the
    // release key file in both id and key bytes.
    auto compiled = minisign::parse_encoded_public_key(context->updater.public_key);
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ(compiled->key_id, shipped->key_id);
    EXPECT_EQ(compiled->key, shipped->key);
    EXPECT_EQ(context->updater.public_key.size(), 152u);
    EXPECT_TRUE(context->updater.ca_file.empty());
    // minisign prints the id in its key file's comment.
    EXPECT_NE(read_text_file(kTestPublicKey).find(minisign::key_id_text(test->key_id)),
              std::string::npos);
}

}  // namespace
