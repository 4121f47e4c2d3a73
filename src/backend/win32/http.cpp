// HTTP(S) downloads through WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <vector>

#include "backend/win32/handle.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/http.h"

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

std::string raw_headers(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return {};
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    return win32::to_utf8(std::wstring(buf.data()));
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

}  // namespace

ResponseHead get_to_file(const std::string& url, const GetOptions& options,
                         const std::function<std::string(const ResponseHead&)>& choose_path,
                         const std::function<void(std::string_view)>& on_piece) {
    if (options.https_only && !url.starts_with("https://")) throw RequestError("the address is not https");
    const Clock::time_point deadline =
        options.deadline ? Clock::now() + *options.deadline : Clock::time_point::max();
    auto fail = [&](DWORD code) { return RequestError(winhttp_text(code)); };

    const UrlParts parts = crack_url(url);
    const std::wstring& host = parts.host;
    const std::wstring& path = parts.path;
    const bool secure = parts.secure;

    Internet session(WinHttpOpen(win32::to_wide(options.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) throw fail(GetLastError());
    auto limit = [&](int64_t ms) {
        DWORD left = options.deadline ? ms_until(deadline) : 0x7FFFFFFF;
        return static_cast<int>(ms > 0 && static_cast<DWORD>(ms) < left ? ms : left);
    };
    WinHttpSetTimeouts(session.h, limit(-1), limit(options.connect_timeout.count() * 1000), limit(-1), limit(-1));
    Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) throw fail(GetLastError());
    Internet request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) throw fail(GetLastError());
    DWORD policy = options.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                      : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = static_cast<DWORD>(options.max_redirects);
    WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);

    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
        throw fail(GetLastError());
    if (Clock::now() >= deadline) throw fail(ERROR_WINHTTP_TIMEOUT);

    ResponseHead head;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        throw fail(GetLastError());
    head.status = static_cast<int>(status);
    head.final_url = win32::to_utf8(query_url(request.h));
    if (head.final_url.empty()) head.final_url = url;
    head.headers = parse_header_lines(raw_headers(request.h));
    if (head.status >= 400) throw RequestError("HTTP status " + std::to_string(head.status));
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
            WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
        }
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &got))
            throw Error(winhttp_text(GetLastError()));
        if (got == 0) break;
        write_all(file.h, buf.data(), got);
        on_piece(std::string_view(buf.data(), got));
    }
    return head;
}

Sample get_sample(const std::string& url, const SampleOptions& options) {
    auto fail = [](DWORD code) { return RequestError(winhttp_text(code)); };
    if (!url.starts_with("http://") && !url.starts_with("https://")) throw fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    const UrlParts parts = crack_url(url);
    const std::wstring& host = parts.host;
    const std::wstring& path = parts.path;
    const bool secure = parts.secure;

    Internet session(WinHttpOpen(win32::to_wide(options.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) throw fail(GetLastError());
    const int connect_ms = static_cast<int>(options.connect_timeout.count());
    const int read_ms = static_cast<int>(options.read_timeout.count());
    WinHttpSetTimeouts(session.h, connect_ms, connect_ms, read_ms, read_ms);
    Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) throw fail(GetLastError());
    Internet request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) throw fail(GetLastError());
    // Redirects stay within http and https, and never go from https to http.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = static_cast<DWORD>(options.max_redirects);
    WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
        throw fail(GetLastError());

    Sample out;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        throw fail(GetLastError());
    out.head.status = static_cast<int>(status);
    out.head.final_url = win32::to_utf8(query_url(request.h));
    if (out.head.final_url.empty()) out.head.final_url = url;
    out.head.headers = parse_header_lines(raw_headers(request.h));
    if (out.head.status >= 400) throw RequestError("HTTP status " + std::to_string(out.head.status));
    std::vector<char> buf(options.max_bytes);
    DWORD got = 0;
    if (!buf.empty() && WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &got))
        out.body.assign(buf.data(), got);
    return out;
}

}  // namespace tovak::http
