#pragma once
// One blocking HTTP(S) GET whose body goes straight to a file (WinHTTP in the
// windows build, libcurl in the linux build). No proxy is used, and certificates
// are always checked.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tovak::http {

struct Header {
    std::string name;
    std::string value;
};

// The head of the response that ended the redirect chain.
struct ResponseHead {
    int status = 0;
    std::string final_url;
    std::vector<Header> headers;

    // The first value of header `name` (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

struct GetOptions {
    std::string user_agent;
    // The whole exchange (name resolution, connecting, redirects, the body); none: no limit.
    std::optional<std::chrono::seconds> deadline;
    std::chrono::seconds connect_timeout{30};
    int max_redirects = 5;
    // Refuse an http:// address, and any redirect away from https.
    bool https_only = false;
};

// The request failed before any of the body was read: a transport error, too
// many redirects, the deadline, or a status of 400 or above.
class RequestError : public Error {
public:
    using Error::Error;
};

// GETs `url`. Once the final head has arrived, `choose_path(head)` names the
// file for the body, which is created (or emptied) and receives the body in
// pieces of at most 64 KiB; each piece is passed to `on_piece` after it was
// written. Returns the head. Throws RequestError as above; any later failure
// (creating or writing the file, reading the body, the deadline while reading)
// is a plain tovak::Error, and the partial file stays.
ResponseHead get_to_file(const std::string& url, const GetOptions& options,
                         const std::function<std::string(const ResponseHead&)>& choose_path,
                         const std::function<void(std::string_view)>& on_piece);

struct SampleOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{2500};
    // A limit on each wait for data, not on the whole exchange.
    std::chrono::milliseconds read_timeout{3500};
    int max_redirects = 5;
    size_t max_bytes = 32768;
};

struct Sample {
    ResponseHead head;
    // The first `max_bytes` of the body (all of a shorter one); when the body
    // stalls past the read limit or breaks off, what arrived before that.
    std::string body;
};

// GETs `url` (http or https, redirects followed) and reads the body up to
// `max_bytes`: a look at a page without loading it whole. Throws RequestError
// for a transport error or a status of 400 or above.
Sample get_sample(const std::string& url, const SampleOptions& options);

// The address as it is requested: without its fragment ("#..."), which names a
// place in the document for the client alone and is never sent.
std::string request_address(std::string_view url);

// The "Name: value" lines of a raw header block; status lines and lines without
// a colon are skipped, names and values trimmed of blanks.
std::vector<Header> parse_header_lines(std::string_view block);

}  // namespace tovak::http
