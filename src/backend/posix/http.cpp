// HTTP(S) downloads through libcurl, loaded when the first download starts.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>

#include "backend/posix/lazy_library.h"
#include "backend/posix/os_error.h"
#include "support/http.h"

namespace tovak::http {

namespace {

// The libcurl functions used here.
struct Curl {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
};

Curl load_curl() {
    static posix::LazyLibrary library("libcurl.so.4");
    Curl c{};
    try {
        library.bind("curl_global_init", c.global_init);
        library.bind("curl_easy_init", c.easy_init);
        library.bind("curl_easy_cleanup", c.easy_cleanup);
        library.bind("curl_easy_setopt", c.easy_setopt);
        library.bind("curl_easy_perform", c.easy_perform);
        library.bind("curl_easy_getinfo", c.easy_getinfo);
        library.bind("curl_easy_strerror", c.easy_strerror);
    } catch (const Error& e) {
        throw RequestError(e.message());
    }
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
}

const Curl& curl_library() {
    static const Curl c = load_curl();  // a failed load is tried again on the next call
    return c;
}

struct Transfer {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    const std::function<std::string(const ResponseHead&)>* choose_path = nullptr;
    const std::function<void(std::string_view)>* on_piece = nullptr;
    std::string header_block;  // of the latest response only
    ResponseHead head;
    bool head_done = false;
    int fd = -1;
    std::exception_ptr failure;

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }

    // The final head has arrived: check it and open the file.
    void finish_head() {
        head_done = true;
        long status = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        char* url = nullptr;
        api->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        head.final_url = url ? url : "";
        head.headers = parse_header_lines(header_block);
        if (head.status >= 400) throw RequestError("HTTP status " + std::to_string(head.status));
        std::string path = (*choose_path)(head);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw win32::last_os_error();
    }

    void write_piece(const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw win32::last_os_error();
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t->header_block.clear();  // a new response of the redirect chain
    t->header_block.append(line);
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        if (!t->head_done) t->finish_head();
        t->write_piece(data, size * count);
        (*t->on_piece)(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

}  // namespace

ResponseHead get_to_file(const std::string& url, const GetOptions& options,
                         const std::function<std::string(const ResponseHead&)>& choose_path,
                         const std::function<void(std::string_view)>& on_piece) {
    if (options.https_only && !url.starts_with("https://")) throw RequestError("the address is not https");
    const Curl& api = curl_library();

    Transfer t;
    t.api = &api;
    t.choose_path = &choose_path;
    t.on_piece = &on_piece;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) throw RequestError("the HTTP client could not be set up");
    t.curl = curl.get();
    char errbuf[CURL_ERROR_SIZE] = "";
    const char* protocols = options.https_only ? "https" : "http,https";
    CURL* c = curl.get();
    const std::string address = request_address(url);
    api.easy_setopt(c, CURLOPT_URL, address.c_str());
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    api.easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count() * 1000));
    if (options.deadline) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline->count() * 1000));
    api.easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = api.easy_perform(c);
    if (t.failure) std::rethrow_exception(t.failure);
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] ? errbuf : api.easy_strerror(rc);
        if (t.head_done) throw Error(text);
        throw RequestError(text);
    }
    if (!t.head_done) t.finish_head();  // an empty body: the file is still made
    return t.head;
}

namespace {

struct SampleTransfer {
    CURL* curl = nullptr;
    size_t max_bytes = 0;
    std::string header_block;  // of the latest response only
    std::string body;
    bool full = false;  // the body reached max_bytes and the transfer was stopped
    std::chrono::milliseconds read_timeout{0};
    std::chrono::steady_clock::time_point last_data;  // of the latest head line or body piece
};

size_t on_sample_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<SampleTransfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t->header_block.clear();
    t->header_block.append(line);
    t->last_data = std::chrono::steady_clock::now();
    return size * count;
}

// Ends a body that has stalled for longer than the read limit once its head
// is in (libcurl calls this about once a second while idle).
int on_sample_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<SampleTransfer*>(user);
    if (t->header_block.empty()) return 0;
    return std::chrono::steady_clock::now() - t->last_data > t->read_timeout ? 1 : 0;
}

// Gathers the body up to max_bytes, then stops the transfer. libcurl hands
// over at most 16 KiB a call, so one call alone would cut a larger sample short.
size_t on_sample_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<SampleTransfer*>(user);
    t->body.append(data, std::min(size * count, t->max_bytes - t->body.size()));
    t->last_data = std::chrono::steady_clock::now();
    if (t->body.size() < t->max_bytes) return size * count;
    t->full = true;
    return 0;
}

}  // namespace

Sample get_sample(const std::string& url, const SampleOptions& options) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) throw RequestError("the address is not http or https");
    const Curl& api = curl_library();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) throw RequestError("the HTTP client could not be set up");
    SampleTransfer t;
    t.curl = curl.get();
    t.max_bytes = options.max_bytes;
    t.read_timeout = options.read_timeout;
    char errbuf[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    const long connect_ms = static_cast<long>(options.connect_timeout.count());
    const long read_ms = static_cast<long>(options.read_timeout.count());
    const std::string address = request_address(url);
    api.easy_setopt(c, CURLOPT_URL, address.c_str());
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    api.easy_setopt(c, CURLOPT_PROXY, "");
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    // libcurl has no limit per wait for data: on_sample_progress ends a stalled
    // body; before a head, a stall of the read limit (whole seconds) or the two
    // limits together end the exchange.
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (read_ms + 999) / 1000));
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, connect_ms + read_ms);
    api.easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<size_t>(options.max_bytes, 1024, 524288)));
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_sample_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_sample_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_sample_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    CURLcode rc = api.easy_perform(c);
    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A failure after a final head has arrived (a stall, a reset) only ends the
    // body early: what arrived before it is the sample.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.full) && (status == 0 || (status >= 300 && status < 400)))
        throw RequestError(errbuf[0] ? errbuf : api.easy_strerror(rc));
    Sample out;
    out.head.status = static_cast<int>(status);
    char* final_url = nullptr;
    api.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url);
    out.head.final_url = final_url ? final_url : url;
    out.head.headers = parse_header_lines(t.header_block);
    if (out.head.status >= 400) throw RequestError("HTTP status " + std::to_string(out.head.status));
    out.body = std::move(t.body);
    return out;
}

}  // namespace tovak::http
