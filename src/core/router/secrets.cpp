// Credentials: where they come from, and keeping them out of everything shown.
#include <algorithm>
#include <array>
#include <string_view>

#include "backend/user_env.h"
#include "core/router/router.h"
#include "core/router/words.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::router {

namespace {

// Words after which a goal writes a password.
constexpr std::array<std::string_view, 9> kPasswordWords{"pw",       "pwd",     "pass",    "passwd",  "password",
                                                         "비번",     "비밀번호", "패스워드", "암호"};
// Words that may stand between a password word and the password ("pw is x", "pw : x").
constexpr std::array<std::string_view, 3> kConnectors{"is", ":", "="};

bool is_password_word(const std::string& word) {
    const std::string lower = to_lower_unicode(words::strip_particle(word));
    return std::find(kPasswordWords.begin(), kPasswordWords.end(), lower) != kPasswordWords.end();
}

// For a joined form such as "pw=secret" or "password:secret": where the secret starts.
std::optional<size_t> joined_secret_start(const std::string& word) {
    const size_t sep = word.find_first_of("=:");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    if (!is_password_word(word.substr(0, sep))) return std::nullopt;
    return sep + 1;
}

std::string form_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '*';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string uri_component_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string replace_all(std::string text, const std::string& what) {
    if (what.empty()) return text;
    const std::string with = kRedacted;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

}  // namespace

std::optional<std::string> resolve_credential(const std::optional<std::string>& literal,
                                              const std::optional<std::string>& env_name) {
    if (env_name && !is_blank(*env_name)) {
        const std::string name(trim_unicode(*env_name));
        std::optional<std::string> value = win32::env_var(name);
        if (!value) throw Error("Environment variable '" + name + "' is not set for blind secret injection");
        return value;
    }
    if (literal && !literal->empty()) return literal;
    return std::nullopt;
}

std::string mask_goal_secrets(const std::string& goal) {
    const std::vector<words::Word> list = words::split(goal);
    std::vector<std::pair<size_t, size_t>> masked;  // byte ranges, in order
    for (size_t i = 0; i < list.size(); ++i) {
        const words::Word& w = list[i];
        if (auto start = joined_secret_start(w.text)) {
            if (w.begin + *start < w.end) {
                masked.emplace_back(w.begin + *start, w.end);
                continue;
            }
        } else if (!is_password_word(w.text)) {
            continue;
        }
        // The password is the next word, past a connector such as "is".
        size_t next = i + 1;
        if (next < list.size() && std::find(kConnectors.begin(), kConnectors.end(), to_lower_unicode(list[next].text)) !=
                                      kConnectors.end())
            ++next;
        if (next < list.size()) {
            masked.emplace_back(list[next].begin, list[next].end);
            i = next;
        }
    }
    std::string out;
    size_t done = 0;
    for (const auto& [begin, end] : masked) {
        out.append(goal, done, begin - done);
        out += kRedacted;
        done = end;
    }
    out.append(goal, done, std::string::npos);
    return out;
}

std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        if (s.empty()) continue;
        text = replace_all(std::move(text), s);
        text = replace_all(std::move(text), form_encode(s));
        text = replace_all(std::move(text), uri_component_encode(s));
    }
    return text;
}

void scrub_secrets(Json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) {
        value = scrub_secrets(value.get<std::string>(), secrets);
    } else if (value.is_structured()) {
        for (Json& item : value) scrub_secrets(item, secrets);
    }
}

std::string strip_query_and_fragment(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace tovak::router
