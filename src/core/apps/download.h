#pragma once
// Downloading an installer from a web address into a fresh temporary folder.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tovak::apps {

// The User-Agent of installer downloads.
extern const char* const kDownloadUserAgent;

// 64 lower-case hexadecimal digits of a SHA-256 digest.
std::string sha256_hex(const std::array<uint8_t, 32>& digest);

// Whole seconds allowed for the whole download: the larger of `timeout` and 120
// (120 when not a number); nothing when too large for the clock (no limit).
std::optional<uint64_t> download_deadline_seconds(double timeout);

// The file name for a download: from the Content-Disposition header (the
// extended filename* parameter in UTF-8 or ISO-8859-1 first, then filename, whose
// bytes count as UTF-8 when they are), else from the last segment of the final
// address, else "tovak_installer.exe". Only the file-name part of a header's name
// is used; characters Windows refuses and control characters become "_",
// trailing dots and blanks go, a device name (CON, NUL, COM1 ...) gets a "_" in
// front, and ".exe" is appended to a name without an extension.
std::string download_file_name(const std::optional<std::string>& content_disposition, const std::string& final_url);

// Downloads `url` (http:// or https://) into "tovak_dl_<pid>_<epoch ms>" under
// the temporary folder, checks the digest against `expected_sha256` when given,
// and returns the canonical path of the file. A plain http:// address needs an
// expected digest: nothing fetched that way runs unchecked.
std::string download_installer(const std::string& url, const std::optional<std::string>& expected_sha256,
                               double timeout);

}  // namespace tovak::apps
