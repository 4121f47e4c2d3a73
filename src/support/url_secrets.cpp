#include "support/url_secrets.h"

#include <algorithm>

#include "support/percent.h"

namespace tovak {

namespace {

constexpr std::string_view kSecretNames[] = {"token", "key", "pin", "pass", "pwd", "pw", "auth", "sig", "otp", "sid"};
constexpr std::string_view kSecretParts[] = {"token",      "secret",      "password",    "passwd",     "passcode",
                                             "api_key",    "apikey",      "api-key",     "access_key", "accesskey",
                                             "private_key", "privatekey", "signature",   "session_id", "sessionid",
                                             "credential", "authorization"};

// The length of `wanted` at `at`, written as itself (1) or percent-encoded (3); 0 otherwise.
size_t char_at(std::string_view text, size_t at, char wanted, bool encoded_too) {
    if (text[at] == wanted) return 1;
    return encoded_too && escaped_byte(text, at) == static_cast<unsigned char>(wanted) ? 3 : 0;
}

// A "?", "&", "#" or ";" at `at`, as itself or percent-encoded: its length
// and whether it was encoded.
std::pair<size_t, bool> separator_at(std::string_view text, size_t at) {
    for (char c : {'?', '&', '#', ';'}) {
        if (text[at] == c) return {1, false};
        if (char_at(text, at, c, true) == 3) return {3, true};
    }
    return {0, false};
}

bool ends_value(char c) {
    return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' ||
           c == '`' || c == '<' || c == '>';
}

bool ends_name(char c) { return ends_value(c) || c == '?' || c == ';' || c == '/' || c == '=' || c == ':'; }

std::string decoded_lower(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        int c = escaped_byte(name, i);
        if (c >= 0) {
            i += 2;
        } else {
            c = static_cast<unsigned char>(name[i]);
        }
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return out;
}

using Span = std::pair<size_t, size_t>;

// `passwords` (in order) are passed over: an "&" in a password starts no parameter.
void parameter_spans(std::string_view text, const std::vector<Span>& passwords, std::vector<Span>& spans) {
    size_t i = 0;
    auto password = passwords.begin();
    while (i < text.size()) {
        while (password != passwords.end() && password->second <= i) ++password;
        if (password != passwords.end() && password->first <= i) {
            i = password->second;
            continue;
        }
        const auto [sep_len, sep_encoded] = separator_at(text, i);
        if (!sep_len) {
            ++i;
            continue;
        }
        const size_t name_begin = i + sep_len;
        size_t j = name_begin;
        size_t eq_len = 0;
        while (j < text.size()) {
            if ((eq_len = char_at(text, j, '=', true))) break;
            if (ends_name(text[j]) || separator_at(text, j).first) break;
            ++j;
        }
        if (!eq_len || j == name_begin) {
            i = name_begin;
            continue;
        }
        const bool encoded = sep_encoded || eq_len == 3;
        size_t end = j + eq_len;
        while (end < text.size() && !ends_value(text[end]) &&
               !(encoded && (char_at(text, end, '&', true) == 3 || char_at(text, end, '#', true) == 3)))
            ++end;
        if (is_secret_parameter_name(text.substr(name_begin, j - name_begin))) {
            spans.emplace_back(j + eq_len, end);
            i = end;
        } else {
            i = j + eq_len;  // a parameter may sit inside the value (an address passed on)
        }
    }
}

void password_spans(std::string_view text, std::vector<Span>& spans) {
    for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        const size_t start = at + 3;
        size_t end = start;
        // The authority ends at "/", "?" or "#" (an "&" may be part of a password).
        while (end < text.size() && (text[end] == '&' || !ends_value(text[end])) && text[end] != '/' &&
               text[end] != '?')
            ++end;
        const size_t at_sign = text.substr(start, end - start).rfind('@');
        if (at_sign == std::string_view::npos) continue;
        const size_t colon = text.substr(start, at_sign).find(':');
        if (colon == std::string_view::npos) continue;  // a user name alone
        spans.emplace_back(start + colon + 1, start + at_sign);
    }
}

}  // namespace

bool is_secret_parameter_name(std::string_view name) {
    std::string n = decoded_lower(name);
    if (n.ends_with("[]")) n.resize(n.size() - 2);
    if (std::find(std::begin(kSecretNames), std::end(kSecretNames), n) != std::end(kSecretNames)) return true;
    return std::any_of(std::begin(kSecretParts), std::end(kSecretParts),
                       [&](std::string_view part) { return n.find(part) != std::string::npos; });
}

std::vector<std::pair<size_t, size_t>> url_secret_spans(std::string_view text) {
    std::vector<Span> spans;
    password_spans(text, spans);
    const std::vector<Span> passwords = spans;
    parameter_spans(text, passwords, spans);
    // Overlapping ranges (a password holding "&token=") become one.
    return joined_spans(std::move(spans));
}

std::vector<std::pair<size_t, size_t>> joined_spans(std::vector<std::pair<size_t, size_t>> spans) {
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<size_t, size_t>> joined;
    for (const auto& s : spans) {
        if (!joined.empty() && s.first < joined.back().second) {
            joined.back().second = std::max(joined.back().second, s.second);
        } else {
            joined.push_back(s);
        }
    }
    return joined;
}

std::string mask_url_secrets(std::string_view text) {
    std::string out;
    size_t done = 0;
    for (const auto& [begin, end] : url_secret_spans(text)) {
        out.append(text, done, begin - done);
        out += kRedactedMark;
        done = end;
    }
    out.append(text, done, std::string_view::npos);
    return out;
}

}  // namespace tovak
