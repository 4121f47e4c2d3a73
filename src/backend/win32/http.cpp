// HTTP(S) downloads through WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "backend/win32/handle.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/http.h"
#include "support/unicode.h"

namespace tovak::http {

namespace {

using Clock = std::chrono::steady_clock;

struct Internet {
    HINTERNET h = nullptr;
    explicit Internet(HINTERNET v) : h(v) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (h) WinHttpCloseHandle(h);
    }
};

std::string winhttp_text(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "the redirect failed (too many redirects, or to a refused address)";
        case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate was not accepted";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address scheme is not supported";
        case ERROR_WINHTTP_INVALID_URL: return "the address is not valid";
        default: break;
    }
    if (code >= 12000 && code < 13000) return "WinHTTP error " + std::to_string(code);
    return win32::os_error_text(code);
}

DWORD ms_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 1;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(left);
}

std::wstring query_url(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
    if (size == 0) return {};
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, buf.data(), &size)) return {};
    return std::wstring(buf.data());
}

// WinHTTP hands header lines over widened from the bytes received, through the
// ANSI code page or byte for byte. A line whose bytes were UTF-8 (a file name in
// Content-Disposition, say) is turned back into those bytes; any other line is
// taken as the text WinHTTP made of it.
std::string header_line_bytes(const std::wstring& line) {
    bool ascii = true;
    for (wchar_t c : line) ascii = ascii && c < 0x80;
    if (ascii) return win32::to_utf8(line);
    if (!line.empty()) {
        BOOL lossy = FALSE;
        const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, line.data(), static_cast<int>(line.size()),
                                          nullptr, 0, nullptr, &lossy);
        if (n > 0 && !lossy) {
            std::string bytes(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, line.data(), static_cast<int>(line.size()), bytes.data(),
                                n, nullptr, &lossy);
            if (!lossy && is_valid_utf8(bytes)) return bytes;
        }
    }
    std::string latin1;
    for (wchar_t c : line) {
        if (c > 0xFF) return win32::to_utf8(line);
        latin1 += static_cast<char>(c);
    }
    return is_valid_utf8(latin1) ? latin1 : win32::to_utf8(line);
}

std::string raw_headers(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return {};
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    const std::wstring block(buf.data());
    std::string out;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find(L'\n', start);
        if (end == std::wstring::npos) end = block.size() - 1;
        out += header_line_bytes(block.substr(start, end + 1 - start));
        start = end + 1;
    }
    return out;
}

void write_all(HANDLE file, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, size, &written, nullptr)) throw win32::last_os_error();
        data += written;
        size -= written;
    }
}

// Host, path with query, port and scheme of an address.
struct UrlParts {
    std::wstring host;
    std::wstring path;
    INTERNET_PORT nPort = 0;
    bool secure = false;
};

UrlParts crack_url(const std::string& url) {
    std::wstring wurl = win32::to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) throw RequestError(winhttp_text(GetLastError()));
    UrlParts out;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    out.nPort = parts.nPort;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return out;
}

// The handles of one request, closed request first.
struct Exchange {
    Internet session{nullptr};
    Internet connection{nullptr};
    Internet request{nullptr};
};

// Resolve, connect, send and receive limits in milliseconds (0: none).
struct Timeouts {
    int resolve, connect, send, receive;
};

RequestError winhttp_failure(DWORD code) { return RequestError(winhttp_text(code)); }

// Sends a GET for the address and waits for the response head.
void send_get(Exchange& x, const UrlParts& parts, const std::string& user_agent, const Timeouts& t,
              DWORD redirect_policy, DWORD max_redirects) {
    x.session.h = WinHttpOpen(win32::to_wide(user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!x.session.h) throw winhttp_failure(GetLastError());
    WinHttpSetTimeouts(x.session.h, t.resolve, t.connect, t.send, t.receive);
    x.connection.h = WinHttpConnect(x.session.h, parts.host.c_str(), parts.nPort, 0);
    if (!x.connection.h) throw winhttp_failure(GetLastError());
    x.request.h = WinHttpOpenRequest(x.connection.h, L"GET", parts.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, parts.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!x.request.h) throw winhttp_failure(GetLastError());
    WinHttpSetOption(x.request.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirect_policy, sizeof redirect_policy);
    WinHttpSetOption(x.request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects, sizeof max_redirects);
    if (!WinHttpSendRequest(x.request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(x.request.h, nullptr))
        throw winhttp_failure(GetLastError());
}

// Status, final address and headers of a received response; an error status throws.
ResponseHead read_head(HINTERNET request, const std::string& url) {
    ResponseHead head;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        throw winhttp_failure(GetLastError());
    head.status = static_cast<int>(status);
    head.final_url = win32::to_utf8(query_url(request));
    if (head.final_url.empty()) head.final_url = url;
    head.headers = parse_header_lines(raw_headers(request));
    if (head.status >= 400) throw RequestError("HTTP status " + std::to_string(head.status));
    return head;
}

}  // namespace

ResponseHead get_to_file(const std::string& url, const GetOptions& options,
                         const std::function<std::string(const ResponseHead&)>& choose_path,
                         const std::function<void(std::string_view)>& on_piece) {
    if (options.https_only && !url.starts_with("https://")) throw RequestError("the address is not https");
    const Clock::time_point deadline =
        options.deadline ? Clock::now() + *options.deadline : Clock::time_point::max();

    const UrlParts parts = crack_url(request_address(url));
    auto limit = [&](int64_t ms) {
        DWORD left = options.deadline ? ms_until(deadline) : 0x7FFFFFFF;
        return static_cast<int>(ms > 0 && static_cast<DWORD>(ms) < left ? ms : left);
    };
    const Timeouts timeouts{limit(-1), limit(options.connect_timeout.count() * 1000), limit(-1), limit(-1)};
    const DWORD policy = options.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                            : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    Exchange x;
    send_get(x, parts, options.user_agent, timeouts, policy, static_cast<DWORD>(options.max_redirects));
    if (Clock::now() >= deadline) throw winhttp_failure(ERROR_WINHTTP_TIMEOUT);

    const ResponseHead head = read_head(x.request.h, url);
    // A redirect left standing was refused (to http from https, or one too many).
    if (head.status >= 300 && head.status < 400 && head.header("Location"))
        throw RequestError("the redirect was not followed (HTTP status " + std::to_string(head.status) + ")");

    std::string file_path = choose_path(head);
    win32::Handle file(CreateFileW(win32::to_wide(file_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) throw win32::last_os_error();

    std::vector<char> buf(65536);
    for (;;) {
        if (options.deadline) {
            if (Clock::now() >= deadline) throw Error(winhttp_text(ERROR_WINHTTP_TIMEOUT));
            DWORD left = ms_until(deadline);
            WinHttpSetOption(x.request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
        }
        DWORD got = 0;
        if (!WinHttpReadData(x.request.h, buf.data(), static_cast<DWORD>(buf.size()), &got))
            throw Error(winhttp_text(GetLastError()));
        if (got == 0) break;
        write_all(file.h, buf.data(), got);
        on_piece(std::string_view(buf.data(), got));
    }
    return head;
}

Sample get_sample(const std::string& url, const SampleOptions& options) {
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        throw winhttp_failure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    const UrlParts parts = crack_url(request_address(url));
    const int connect_ms = static_cast<int>(options.connect_timeout.count());
    const int read_ms = static_cast<int>(options.read_timeout.count());
    // Redirects stay within http and https, and never go from https to http.
    Exchange x;
    send_get(x, parts, options.user_agent, {connect_ms, connect_ms, read_ms, read_ms},
             WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP, static_cast<DWORD>(options.max_redirects));

    Sample out;
    out.head = read_head(x.request.h, url);
    // Only what is known to be there is read: a read of more can wait for the
    // rest and then fail, losing the part that had arrived. A stall or a broken
    // body ends the sample with what came before it.
    std::vector<char> buf(std::min<size_t>(options.max_bytes, 65536));
    while (out.body.size() < options.max_bytes) {
        DWORD ready = 0, got = 0;
        if (!WinHttpQueryDataAvailable(x.request.h, &ready) || ready == 0) break;
        const size_t want = std::min<size_t>({ready, buf.size(), options.max_bytes - out.body.size()});
        if (!WinHttpReadData(x.request.h, buf.data(), static_cast<DWORD>(want), &got) || got == 0) break;
        out.body.append(buf.data(), got);
    }
    return out;
}

}  // namespace tovak::http
