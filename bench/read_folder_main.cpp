// kithward_read_folder LIST THREADS: reads every file named in LIST (names separated by NUL
// bytes) with open, read and close, the files shared out among THREADS threads, and prints
// "FILES BYTES MILLISECONDS CPU_MILLISECONDS" (CPU: user and system time of every thread,
// for a figure that the machine's load does not move). The bridge benchmark measures the open of a
// workspace against this: `cat` over the same list costs a buffer mapped and unmapped per file,
// which on some virtual machines is most of its time and says nothing about the folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIST THREADS\n", argv[0]);
        return 2;
    }
    std::ifstream list_file(argv[1], std::ios::binary);
    if (!list_file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::string list{std::istreambuf_iterator<char>(list_file), {}};
    if (!list.empty() && list.back() != '\0')
        list.push_back('\0');
    std::vector<const char*> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        if (end > at)
            names.push_back(list.c_str() + at);
        at = end + 1;
    }
    const int threads = std::max(1, std::atoi(argv[2]));

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::size_t> failed{0};
    const auto start = std::chrono::steady_clock::now();
    auto work = [&] {
        std::vector<char> buffer(1 << 20);
        std::uint64_t mine = 0;
        // Small runs of consecutive names, so that each thread reads neighbours in directory
        // order, as a one-thread read does.
        constexpr std::size_t kRun = 64;
        for (std::size_t from; (from = next.fetch_add(kRun)) < names.size();) {
            const std::size_t to = std::min(names.size(), from + kRun);
            for (std::size_t i = from; i < to; ++i) {
                const int fd = ::open(names[i], O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    failed.fetch_add(1);
                    continue;
                }
                ssize_t got = 0;
                while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
                    mine += got;
                ::close(fd);
            }
        }
        bytes.fetch_add(mine);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (failed.load() != 0) {
        std::fprintf(stderr, "%zu files could not be opened\n", failed.load());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::printf("%zu %llu %.1f %.1f\n", names.size(), static_cast<unsigned long long>(bytes.load()),
                ms, cpu_ms);
    return 0;
}
