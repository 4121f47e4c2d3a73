#include "core/apps/download.h"

#include <chrono>
#include <cmath>
#include <regex>
#include <system_error>

#include "backend/apps.h"
#include "backend/proc_table.h"
#include "support/hash.h"
#include "support/http.h"
#include "support/paths.h"
#include "support/percent.h"
#include "support/unicode.h"

namespace tovak::apps {

const char* const kDownloadUserAgent = "tovak/2.0 (+https://tovak.dev)";

namespace {

// The file-name part of a name read as a Windows path: no drive, no folders.
std::string windows_file_name(std::string_view text) {
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        text.remove_prefix(2);
    std::string last;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") last = std::string(part);
        else if (part == "." && last.empty() && start == 0) last = ".";
        start = end + 1;
    }
    if (last == "." || last == "..") return {};
    return last;
}

// Bytes of ISO-8859-1 as UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) append_utf8(out, c);
    return out;
}

// The name of an extended `filename*` parameter (charset'language'percent-encoded
// bytes); none without one, or in a charset other than UTF-8 and ISO-8859-1.
std::optional<std::string> extended_file_name(const std::string& header) {
    static const std::regex param(R"re(filename\*\s*=\s*([A-Za-z0-9!#$&+.^_`|~-]*)'[^']*'([^;\s]*))re",
                                  std::regex::icase);
    std::smatch m;
    if (!std::regex_search(header, m, param)) return std::nullopt;
    const std::string charset = to_lower_unicode(m[1].str());
    const std::string bytes = percent_decode(m[2].str());
    if (charset == "utf-8") {
        if (!is_valid_utf8(bytes)) return std::nullopt;
        return bytes;
    }
    if (charset == "iso-8859-1") return latin1_to_utf8(bytes);
    return std::nullopt;
}

// The plain `filename` parameter as text: its bytes as UTF-8 when they are, else
// as ISO-8859-1, the header's own charset.
std::optional<std::string> plain_file_name(const std::string& header) {
    static const std::regex param(R"re(filename\s*=\s*"?([^";\r\n]+)"?)re", std::regex::icase);
    std::smatch m;
    if (!std::regex_search(header, m, param)) return std::nullopt;
    std::string bytes = m[1].str();
    return is_valid_utf8(bytes) ? bytes : latin1_to_utf8(bytes);
}

// A name that creates one plain file in the download folder on every system: the
// characters Windows refuses (":" would name a stream of another file) become
// "_", control characters too, trailing dots and blanks (which Windows drops) go,
// and a device name gets a "_" in front.
std::string safe_file_name(std::string name) {
    static const std::regex unsafe(R"re([<>:"/\\|?*]+)re");
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    name = std::regex_replace(name, unsafe, "_");
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (is_windows_device_name(name)) name.insert(0, "_");
    return name;
}

// The file-name part of a name from the header, made safe; empty when nothing is left.
std::string header_name_part(const std::string& value) {
    std::string part = windows_file_name(trim_unicode(value));
    return safe_file_name(std::string(trim_unicode(part)));
}

}  // namespace

std::string sha256_hex(const std::array<uint8_t, 32>& digest) { return hash::hex_lower(digest.data(), digest.size()); }

std::optional<uint64_t> download_deadline_seconds(double timeout) {
    double t = std::isnan(timeout) ? 120.0 : std::max(timeout, 120.0);
    if (t > 1e9) return std::nullopt;  // beyond any clock: no limit
    return static_cast<uint64_t>(t);
}

std::string download_file_name(const std::optional<std::string>& content_disposition, const std::string& final_url) {
    std::string name;
    if (content_disposition) {
        // The extended parameter carries the name in a known charset; it wins.
        if (auto extended = extended_file_name(*content_disposition)) name = header_name_part(*extended);
        if (name.empty())
            if (auto plain = plain_file_name(*content_disposition)) name = header_name_part(*plain);
    }
    if (name.empty()) {
        std::string_view u = final_url;
        u = u.substr(0, u.find('?'));
        u = u.substr(0, u.find('#'));
        size_t slash = u.rfind('/');
        std::string segment(slash == std::string_view::npos ? u : u.substr(slash + 1));
        if (!segment.empty() && segment.find('.') != std::string::npos) name = safe_file_name(segment);
    }
    if (name.empty()) name = "tovak_installer.exe";
    if (name.find('.', 1) == std::string::npos) name += ".exe";
    return name;
}

std::string download_installer(const std::string& url, const std::optional<std::string>& expected_sha256,
                               double timeout) {
    // Code fetched over plain HTTP could have been changed on the way: it runs only
    // when its digest is known beforehand.
    const bool https = url.starts_with("https://");
    if (!https && !expected_sha256)
        throw Error("Refusing to run an installer fetched over plain HTTP without --sha256: '" + url + "'");

    auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) throw Error(error_code_text(ec));
    fs::path folder = temp / to_path("tovak_dl_" + std::to_string(win32::current_process_id()) + "_" + std::to_string(now_ms));
    fs::create_directories(folder, ec);
    if (ec) throw Error(error_code_text(ec));

    http::GetOptions options;
    options.user_agent = kDownloadUserAgent;
    if (auto secs = download_deadline_seconds(timeout)) options.deadline = std::chrono::seconds(*secs);
    options.https_only = !expected_sha256;  // without a digest the certificate is the only check

    hash::Sha256 sha;
    fs::path file;
    try {
        http::get_to_file(
            url, options,
            [&](const http::ResponseHead& head) {
                file = folder / to_path(download_file_name(head.header("Content-Disposition"), head.final_url));
                return path_text(file);
            },
            [&](std::string_view piece) { sha.update(piece); });
    } catch (const http::RequestError& e) {
        throw Error::wrap(e, "Failed to download installer from '" + url + "'");
    }
    std::string actual = sha256_hex(sha.finish());
    if (expected_sha256) {
        std::string expected = to_lower_unicode(trim_unicode(*expected_sha256));
        if (expected != actual) {
            fs::remove(file, ec);
            throw Error("Installer SHA-256 mismatch for " + url + ": expected=" + expected + " actual=" + actual);
        }
    }
    return win32_apps::canonical_path(path_text(file)).value_or(path_text(file));
}

}  // namespace tovak::apps
