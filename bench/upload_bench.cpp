// "create_upload_archive" of 25 MiB through the loopback bridge of the real program: the
// time of one upload (the page's JSON array of numbers, about 92 MB, posted, read and
// written to the attachments folder) and the program's peak resident memory, compared with
// the size of the upload's JSON. Starts build/kithward --headless beside this program with
// its own per-user folders and a new workspace.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// 25 MiB is 26,214,400 bytes. The values cycle through all 256 numbers: 658 digits plus 256 commas
// per cycle, about 3.57 characters per byte, so the JSON array is roughly 93 million characters.
constexpr std::size_t kUploadBytes = 25u * 1024 * 1024;

// Peak and current resident memory of a process, in bytes.
std::pair<double, double> memory_of(pid_t pid) {
    // Both figures come from /proc in kB and are scaled by 1024. VmHWM is the resident high-water
    // mark and VmRSS the current size. If the file cannot be read, both stay 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double peak = 0, now = 0;
    for (std::string line; std::getline(status, line);) {
        // rfind with position 0 is a starts-with test. substr(6) leaves " 1234 kB", and stod skips
        // the leading spaces and stops before " kB".
        if (line.rfind("VmHWM:", 0) == 0)
            peak = std::stod(line.substr(6)) * 1024;
        if (line.rfind("VmRSS:", 0) == 0)
            now = std::stod(line.substr(6)) * 1024;
    }
    return {peak, now};
}

// The constructor starts the headless program and must read its address line before call() can
// reach it. The destructor stops the process and deletes its folder.
class Program {
  public:
    Program() {
        // The system's temporary folder ($TMPDIR where set), as every other bench takes it.
        std::string pattern = (fs::temp_directory_path() / "kithward-upload-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed.
        // Without a folder the benchmark aborts.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        home_ = pattern;
        // Two levels up from this executable, then "kithward": a bench in build/bench/ finds
        // build/kithward.
        const fs::path binary =
            fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kithward";
        int out[2];
        if (::pipe(out) != 0)
            std::abort();
        // The child sends its stdout into the pipe and points each XDG variable at a subfolder of
        // the temporary folder named after the variable. It drops the display variables, then
        // replaces itself with the program.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
                ::setenv(name, (home_ / name).c_str(), 1);
            }
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::execl(binary.c_str(), binary.c_str(), "--headless", static_cast<char*>(nullptr));
            // Reached only if execl fails. _Exit skips the atexit handlers and destructors copied
            // from the parent.
            std::_Exit(127);
        }
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        char buffer[512];
        // "Kithward: http://127.0.0.1:PORT/#token=TOKEN"
        while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
            std::string line(buffer);
            const auto at = line.find("http://127.0.0.1:");
            if (at == std::string::npos)
                continue;
            port_ = std::stoi(line.substr(at + 17));
            // 7 is the length of "#token=". The token runs to the end of the line, and the loop
            // below strips the line ending.
            token_ = line.substr(line.find("#token=") + 7);
            while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r'))
                token_.pop_back();
            break;
        }
        // The read end stays open for the child's lifetime, so its later writes to stdout still
        // have a reader.
        stdout_ = lines;
    }
    // SIGTERM then waitpid reaps the child before its folder is removed.
    ~Program() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        if (stdout_ != nullptr)
            std::fclose(stdout_);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // The call's answer body, or "" when the call did not go through.
    std::string call(const std::string& body) const {
        // A new client per call. The 300-second timeouts leave room to post and process a body of
        // about 93 MB.
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(300, 0);
        client.set_write_timeout(300, 0);
        auto result = client.Post("/__shell/invoke", {{"X-Kithward-Token", token_}}, body,
                                  "application/json");
        return result && result->status == 200 ? result->body : std::string();
    }
    const fs::path& home() const { return home_; }
    pid_t pid() const { return pid_; }

  private:
    fs::path home_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    FILE* stdout_ = nullptr;
};

// Posts the whole archive body three times to the child program and reports its memory peak
// against the JSON size.
void BM_UploadThroughTheBridge(benchmark::State& state) {
    Program program;
    const std::string workspace =
        program.call(R"({"cmd":"create_workspace","args":{"parentPath":")" +
                     program.home().string() + R"(","name":"vault"}})");
    if (workspace.empty())
        return state.SkipWithError("no workspace");
    const std::string person =
        program.call(R"({"cmd":"create_person","args":{"payload":{"name":"Bench"}}})");
    // The id is taken as raw text between "id": and the next comma, quotes included if any, and
    // pasted verbatim into the upload body.
    const auto id_at = person.find("\"id\":");
    if (id_at == std::string::npos)
        return state.SkipWithError("no person");
    const std::string person_id = person.substr(id_at + 5, person.find(',', id_at) - id_at - 5);

    std::string body = R"({"cmd":"create_upload_archive","args":{"payload":{"person_id":)" +
                       person_id + R"(,"file_name":"big.bin","bytes":[)";
    // At most 4 characters per value (three digits and a comma) plus room for the closing "]}}}".
    body.reserve(body.size() + kUploadBytes * 4 + 16);
    for (std::size_t i = 0; i < kUploadBytes; ++i) {
        if (i > 0)
            body.push_back(',');
        // 131 is odd, so i*131 mod 256 visits every byte value once per 256 bytes: i=1 gives 131,
        // i=2 gives 262 % 256 = 6.
        body += std::to_string((i * 131) % 256);
    }
    body += "]}}}";
    // Peak before any upload, the baseline for peak_per_json.
    const double before = memory_of(program.pid()).first;
    // Each iteration posts the full body. A reply without "ok":true ends the run with an error.
    for (auto _ : state) {
        if (program.call(body).find("\"ok\":true") == std::string::npos) {
            return state.SkipWithError("upload refused");
        }
    }
    // VmHWM never falls, so peak is the highest point over setup and all three uploads.
    const auto [peak, resident] = memory_of(program.pid());
    state.counters["json_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["before_MB"] = before / 1e6;
    state.counters["resident_MB"] = resident / 1e6;
    // Extra peak memory per JSON character: a rise of 200 MB over a 93 MB body gives about 2.15.
    state.counters["peak_per_json"] = (peak - before) / static_cast<double>(body.size());
}

}  // namespace

// Real time is measured because the upload work runs in the child process, not in this one.
BENCHMARK(BM_UploadThroughTheBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
