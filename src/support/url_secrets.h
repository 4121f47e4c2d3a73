#pragma once
// Secrets that addresses carry: the values of query and fragment parameters
// named like secrets (token, access_token, api_key, password, pin ...) and the
// password of a "scheme://user:password@host" address. One rule for every
// place that logs, prints or passes an address on.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovak {

// What stands in for a value that must not be shown.
inline constexpr const char* kRedactedMark = "***REDACTED***";

// Whether a parameter of that name carries a secret: token, key, pin, pass,
// pwd, pw, auth, sig, otp, sid, or a name holding token, secret, password,
// passwd, passcode, api_key, apikey, access_key, private_key, signature,
// session_id, credential or authorization (ASCII case ignored, percent-escapes
// decoded, a trailing "[]" ignored).
bool is_secret_parameter_name(std::string_view name);

// The byte ranges [begin, end) of the secrets in the addresses of `text`, in
// order and apart. A parameter is a name after "?", "&", "#" or ";" (or one of
// them percent-encoded) followed by "=" (or "%3D"); its value runs to the next
// "&" or "#", white space, a quote or "<" ">" (and, when the name came in
// percent-encoded form, to the next encoded "&" or "#" too). The password of
// "scheme://user:password@host" runs from the first ":" of the part before the
// last "@" of the authority to that "@".
std::vector<std::pair<size_t, size_t>> url_secret_spans(std::string_view text);

// The ranges in order, those that overlap joined into one.
std::vector<std::pair<size_t, size_t>> joined_spans(std::vector<std::pair<size_t, size_t>> spans);

// The text with each of those ranges replaced by kRedactedMark.
std::string mask_url_secrets(std::string_view text);

}  // namespace tovak
