/*
 * Fetches an https resource with libcurl into a string or a file, within size, time and
 * cancellation limits. fetch_text() and fetch_file() fill a Sink and call perform(), which
 * configures one easy handle and runs it synchronously. perform() then turns the curl code, the
 * Sink's flags and the HTTP status into one result. During the transfer, on_body stores each 2xx
 * body chunk and reports progress, and on_progress polls the cancel flag. Some failures carry a
 * cause in the error's context, chosen partly by whether a network interface is up.
 */
#include "app/updater/transfer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace kithward_lib::updater::transfer {

namespace {

using kithward_core::AppError;

constexpr long kMaxRedirects = 5;
constexpr auto kConnectTimeout = std::chrono::seconds(15);

// Whether any interface besides the loopback is up with an address: without one, a name
// that cannot be resolved or a server that cannot be reached means no network at all.
bool network_present() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return true;  // unknown: do not claim the network is missing
    bool present = false;
    // Stops at the first interface that is up, running, not loopback and has an IPv4 or IPv6
    // address.
    for (const ifaddrs* entry = list; entry != nullptr && !present; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0)
            continue;
        const int family = entry->ifa_addr->sa_family;
        present = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return present;
}

// The failure with the cause the page names to the user in plain words.
AppError because(AppError error, std::string_view cause) {
    // insert_or_assign replaces any cause the error already had.
    error.context.insert_or_assign("cause", std::string(cause));
    return error;
}

void global_init() {
    static std::once_flag once;
    // curl_global_init must precede any easy handle and is not thread-safe. It runs once per
    // process, whichever worker arrives first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What the callbacks of one transfer share.
struct Sink {
    const Options* options = nullptr;
    const Progress* progress = nullptr;
    std::string* text = nullptr;  // fetch_text
    int fd = -1;                  // fetch_file
    // received drives the size cap, and started makes Started fire once. too_large and write_errno
    // record why on_body stopped, since curl reports both only as a write error.
    std::uint64_t received = 0;
    bool started = false;
    bool too_large = false;
    int write_errno = 0;
    CURL* easy = nullptr;
};

// A length of zero or an unknown one (-1) is passed as nullopt.
void announce_start(Sink& sink) {
    if (sink.started)
        return;
    sink.started = true;
    if (sink.progress == nullptr || !sink.progress->started)
        return;
    curl_off_t length = -1;
    curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink.progress->started(length > 0 ? std::optional<std::uint64_t>(std::uint64_t(length))
                                      : std::nullopt);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // Only a successful answer's body is kept; an error page is read and dropped.
    long status = 0;
    // The status is read for every chunk, so an error answer's body is consumed without being
    // stored, counted or announced.
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300)
        return bytes;
    announce_start(sink);
    // Example: max_bytes 1000, 900 received, 200-byte chunk: 1100 passes the cap, too_large is set
    // and the chunk is refused.
    if (sink.received + bytes > sink.options->max_bytes) {
        sink.too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    if (sink.text != nullptr) {
        sink.text->append(data, bytes);
    } else {
        size_t written = 0;
        // A short write resumes where it stopped. On any other error errno is kept and 0 returned,
        // ending the transfer.
        while (written < bytes) {
            const ssize_t n = ::write(sink.fd, data + written, bytes - written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                sink.write_errno = errno;
                return 0;
            }
            written += static_cast<size_t>(n);
        }
    }
    sink.received += bytes;
    if (sink.progress != nullptr && sink.progress->received)
        sink.progress->received(bytes);
    return bytes;
}

// A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK. curl calls this regularly even while no
// data flows, so a cancel takes effect during a stall too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& sink = *static_cast<Sink*>(user);
    return sink.options->cancel != nullptr && sink.options->cancel->load() ? 1 : 0;
}

std::string host_of(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos)
        return url;
    const std::size_t end = url.find('/', start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

kithward_core::Result<void> perform(const std::string& url, Sink& sink) {
    global_init();
    Easy easy(curl_easy_init());
    if (!easy)
        return std::unexpected(AppError::internal("无法连接更新服务器：网络组件初始化失败。"));
    CURL* e = easy.get();
    sink.easy = e;
    const Options& options = *sink.options;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    if (!options.user_agent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only https is allowed, for the first request and every redirect, so other schemes end in
    // CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // When ca_file is given, it replaces the default CA bundle.
    if (!options.ca_file.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Under 1 byte per second for stall seconds aborts with CURLE_OPERATION_TIMEDOUT, the same
    // code as the total time-out.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall.count()));
    // A declared Content-Length above max_bytes is refused before the body arrives; bodies without
    // one are caught in on_body.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &sink);

    const CURLcode code = curl_easy_perform(e);
    const std::string host = host_of(url);
    // Checked before code because on_body's refusal surfaces only as CURLE_WRITE_ERROR, which
    // would otherwise get the generic message.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(AppError::internal(
            fmt::format("{} 的答复超过 {} 字节的上限，已拒绝。", host, options.max_bytes)));
    }
    if (sink.write_errno != 0) {
        return std::unexpected(AppError::internal(
            fmt::format("更新包无法写入磁盘：{}", std::strerror(sink.write_errno))));
    }
    if (code != CURLE_OK) {
        // curl's own text is preferred when it filled the error buffer.
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        switch (code) {
            case CURLE_OPERATION_TIMEDOUT:
                return std::unexpected(because(
                    AppError::internal(fmt::format("更新服务器 {} 响应超时：{}", host, detail)),
                    kCauseTimeout));
            case CURLE_ABORTED_BY_CALLBACK:
                return std::unexpected(AppError::conflict("更新已取消。"));
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CONNECT_ERROR:
                return std::unexpected(
                    because(AppError::internal(
                                fmt::format("更新服务器 {} 的证书无法验证：{}", host, detail)),
                            kCauseCertificate));
            case CURLE_PARTIAL_FILE:
                return std::unexpected(
                    AppError::internal(fmt::format("下载不完整，连接在传输中途断开：{}", detail)));
            case CURLE_TOO_MANY_REDIRECTS:
                return std::unexpected(
                    AppError::internal(fmt::format("更新服务器 {} 重定向次数过多。", host)));
            case CURLE_UNSUPPORTED_PROTOCOL:
                return std::unexpected(AppError::unsupported("更新地址只能是 https 地址。"));
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                // A failed lookup or connection is blamed on being offline only when no interface
                // is up; otherwise the cause names the server.
                return std::unexpected(because(
                    AppError::internal(fmt::format("找不到更新服务器 {}：{}", host, detail)),
                    network_present() ? kCauseServerNotFound : kCauseOffline));
            case CURLE_COULDNT_CONNECT:
                return std::unexpected(because(
                    AppError::internal(fmt::format("无法连接更新服务器 {}：{}", host, detail)),
                    network_present() ? kCauseUnreachable : kCauseOffline));
            default:
                return std::unexpected(
                    AppError::internal(fmt::format("无法连接更新服务器 {}：{}", host, detail)));
        }
    }
    // A non-2xx answer ends with CURLE_OK, since its body was swallowed, so a 404 is caught here
    // as a server error.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300)
        return std::unexpected(
            because(AppError::internal(fmt::format("更新服务器 {} 答复状态 {}。", host, status)),
                    kCauseServerError));
    // Called again so an empty successful body still gets its single Started event.
    announce_start(sink);
    return {};
}

}  // namespace

kithward_core::Result<std::string> fetch_text(const std::string& url, const Options& options) {
    std::string text;
    Sink sink;
    sink.options = &options;
    sink.text = &text;
    if (auto done = perform(url, sink); !done)
        return std::unexpected(done.error());
    return text;
}

kithward_core::Result<void> fetch_file(const std::string& url, const std::filesystem::path& file,
                                       const Options& options, const Progress& progress) {
    // Mode 0600, truncated if present. After a failed transfer the partial file stays for the
    // caller.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(
            AppError::internal(fmt::format("更新包无法保存：{}", std::strerror(errno))));
    Sink sink;
    sink.options = &options;
    sink.progress = &progress;
    sink.fd = fd;
    auto done = perform(url, sink);
    // fsync runs only after a successful transfer; the descriptor is closed either way.
    if (done && ::fsync(fd) != 0)
        done = std::unexpected(
            AppError::internal(fmt::format("更新包无法写入磁盘：{}", std::strerror(errno))));
    ::close(fd);
    return done;
}

}  // namespace kithward_lib::updater::transfer
