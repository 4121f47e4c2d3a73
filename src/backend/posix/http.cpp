// HTTP(S) downloads through libcurl.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>

#include "backend/posix/os_error.h"
#include "support/http.h"

namespace tovak::http {

namespace {

struct Transfer {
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
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        char* url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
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
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (options.https_only && !url.starts_with("https://")) throw RequestError("the address is not https");

    Transfer t;
    t.choose_path = &choose_path;
    t.on_piece = &on_piece;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw RequestError("the HTTP client could not be set up");
    t.curl = curl.get();
    char errbuf[CURL_ERROR_SIZE] = "";
    const char* protocols = options.https_only ? "https" : "http,https";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count() * 1000));
    if (options.deadline) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline->count() * 1000));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (t.failure) std::rethrow_exception(t.failure);
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        if (t.head_done) throw Error(text);
        throw RequestError(text);
    }
    if (!t.head_done) t.finish_head();  // an empty body: the file is still made
    return t.head;
}

}  // namespace tovak::http
