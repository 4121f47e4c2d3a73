// Credentials: where they come from, and keeping them out of everything shown.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "backend/user_env.h"
#include "core/router/router.h"
#include "core/router/words.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::router {

namespace {

// Words after which a goal writes a password.
constexpr std::array<std::string_view, 11> kPasswordWords{"pw",       "pwd",      "pass",     "passwd",   "password",
                                                          "passcode", "passphrase", "비번",   "비밀번호", "패스워드",
                                                          "암호"};
// Words that may stand between a password word and the password ("pw is x",
// "the password was x", "password set to x", "pw : x").
constexpr std::array<std::string_view, 22> kConnectors{"is",  "was", "are", "were", "be",  "will", "would", "has",
                                                       "had", "been", "set", "to",  "as",  "for",  "=",     ":",
                                                       "-",   "->",  "=>",  "→",   "은",  "는"};
constexpr size_t kMaxConnectors = 3;
// Schemes whose "scheme:rest" form is no user:password pair.
constexpr std::array<std::string_view, 10> kSchemes{"http",  "https", "mailto", "tel",    "ftp",
                                                    "file",  "data",  "about",  "chrome", "javascript"};
// Opening quotes and the quote that closes each.
constexpr std::array<std::pair<std::u32string_view, std::u32string_view>, 6> kQuotes{{
    {U"\"", U"\""}, {U"'", U"'"}, {U"`", U"`"}, {U"\u201C", U"\u201D\""}, {U"\u2018", U"\u2019'"}, {U"\u00AB", U"\u00BB"}}};

template <size_t N>
bool listed(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Letters, digits, "_" and every byte of a non-ASCII character.
bool word_byte(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool is_password_word(const std::string& word) {
    return listed(to_lower_unicode(words::strip_particle(word)), kPasswordWords);
}

bool ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A user name as written before ":" in a user:password pair.
bool user_name_shape(std::string_view text) {
    if (text.empty() || ascii_digits(text)) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._%+@-").find(c) != std::string_view::npos;
    });
}

using Range = std::pair<size_t, size_t>;  // byte offsets into the goal

// When the word opens with a quote, or one stands just before it (and is no
// apostrophe inside a word): the range inside the quotes, to the end of the
// goal when the quote is never closed.
std::optional<Range> quoted_value(const std::string& goal, const words::Word& w) {
    for (const auto& [open, closers] : kQuotes) {
        std::string quote;
        append_utf8(quote, open[0]);
        size_t quote_at = std::string::npos;
        if (w.begin >= quote.size() && goal.compare(w.begin - quote.size(), quote.size(), quote) == 0) {
            quote_at = w.begin - quote.size();
        } else if (goal.compare(w.begin, quote.size(), quote) == 0) {
            quote_at = w.begin;
        } else {
            continue;
        }
        if (quote_at > 0 && word_byte(goal[quote_at - 1])) return std::nullopt;
        const size_t inside = quote_at + quote.size();
        size_t end = goal.size();
        for (char32_t c : closers) {
            std::string close;
            append_utf8(close, c);
            if (const size_t at = goal.find(close, inside); at != std::string::npos) end = std::min(end, at);
        }
        return Range{inside, end};
    }
    return std::nullopt;
}

// The password of a word written as "pw=secret", "password:secret",
// "alice:secret" or an address with "user:secret@" in it; none otherwise.
std::optional<Range> joined_secret(const std::string& goal, const words::Word& w) {
    const std::string t = goal.substr(w.begin, w.end - w.begin);
    if (const size_t scheme = t.find("://"); scheme != std::string::npos) {
        const size_t host = scheme + 3;
        const size_t authority_end = std::min(t.find_first_of("/?#", host), t.size());
        const std::string_view authority = std::string_view(t).substr(host, authority_end - host);
        const size_t at = authority.rfind('@');
        const size_t colon = authority.find(':');
        if (at == std::string_view::npos || colon == std::string_view::npos || colon + 1 >= at) return std::nullopt;
        return Range{w.begin + host + colon + 1, w.begin + host + at};
    }
    const size_t sep = t.find_first_of("=:");
    if (sep == std::string::npos || sep == 0 || sep + 1 == t.size()) return std::nullopt;
    const std::string left = t.substr(0, sep);
    if (is_password_word(left)) {
        const words::Word value{t.substr(sep + 1), w.begin + sep + 1, w.end};
        return quoted_value(goal, value).value_or(Range{value.begin, value.end});
    }
    // user:password, but not a time, a port, a ratio or an address scheme
    const std::string right = t.substr(sep + 1);
    if (t[sep] == ':' && right.find(':') == std::string::npos && user_name_shape(left) && !ascii_digits(right) &&
        !listed(ascii_lower(left), kSchemes)) {
        return Range{w.begin + sep + 1, w.end};
    }
    return std::nullopt;
}

// The bare password word itself, or one written with its separator and nothing after ("password:").
bool introduces_password(const std::string& word) {
    if (is_password_word(word)) return true;
    const size_t sep = word.find_first_of("=:");
    return sep != std::string::npos && sep > 0 && sep + 1 == word.size() && is_password_word(word.substr(0, sep));
}

std::vector<Range> secret_ranges(const std::string& goal) {
    const std::vector<words::Word> list = words::split(goal);
    std::vector<Range> ranges;
    size_t done = 0;  // nothing before this byte is looked at again
    for (size_t i = 0; i < list.size(); ++i) {
        const words::Word& w = list[i];
        if (w.begin < done) continue;
        if (auto joined = joined_secret(goal, w)) {
            ranges.push_back(*joined);
            done = joined->second;
            continue;
        }
        if (!introduces_password(w.text)) continue;
        // "password's" is the word with an ending, not a password after it
        if (i + 1 < list.size() && list[i + 1].begin == w.end + 1 && goal[w.end] == '\'') continue;
        // The password is the next word, past connectors such as "is", or
        // everything inside the quotes that open it.
        size_t next = i + 1;
        for (size_t skipped = 0; skipped < kMaxConnectors && next + 1 < list.size() &&
                                 listed(to_lower_unicode(list[next].text), kConnectors);
             ++skipped)
            ++next;
        if (next >= list.size()) break;
        const Range r = quoted_value(goal, list[next]).value_or(Range{list[next].begin, list[next].end});
        if (r.second > r.first) ranges.push_back(r);
        done = std::max(r.second, list[next].end);
    }
    return ranges;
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

// Each occurrence of `what` that stands as a whole token (nothing of a word
// joined to either end of it), or every occurrence when `anywhere`.
std::string mask_occurrences(std::string text, const std::string& what, bool anywhere) {
    if (what.empty()) return text;
    const bool word_start = word_byte(what.front());
    const bool word_end = word_byte(what.back());
    const size_t with = std::strlen(kRedacted);
    size_t at = text.find(what);
    while (at != std::string::npos) {
        const size_t end = at + what.size();
        const bool whole = (!word_start || at == 0 || !word_byte(text[at - 1])) &&
                           (!word_end || end == text.size() || !word_byte(text[end]));
        if (anywhere || whole) {
            text.replace(at, what.size(), kRedacted);
            at = text.find(what, at + with);
        } else {
            at = text.find(what, at + 1);
        }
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

MaskedGoal mask_goal(const std::string& goal) {
    MaskedGoal out;
    size_t done = 0;
    for (const auto& [begin, end] : secret_ranges(goal)) {
        out.text.append(goal, done, begin - done);
        out.text += kRedacted;
        out.secrets.push_back(goal.substr(begin, end - begin));
        out.ranges.emplace_back(begin, end);
        done = end;
    }
    out.text.append(goal, done, std::string::npos);
    return out;
}

std::string mask_goal_secrets(const std::string& goal) { return mask_goal(goal).text; }

bool masked_anywhere(const std::string& secret) {
    if (utf8_char_count(secret) < kEmbeddedSecretMinChars) return false;
    const std::u32string cps = code_points(secret);
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const bool lower = c >= U'a' && c <= U'z';
        const bool leading_upper = i == 0 && c >= U'A' && c <= U'Z';
        const bool other_letter = c >= 0x80 && !is_white_space(c);
        if (!lower && !leading_upper && !other_letter) return true;
    }
    return false;
}

std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        if (s.empty()) continue;
        const bool anywhere = masked_anywhere(s);
        text = mask_occurrences(std::move(text), s, anywhere);
        text = mask_occurrences(std::move(text), form_encode(s), anywhere);
        text = mask_occurrences(std::move(text), uri_component_encode(s), anywhere);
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

namespace {
std::vector<std::string>& run_secrets() {
    static std::vector<std::string> secrets;
    return secrets;
}
}  // namespace

void remember_run_secrets(const std::vector<std::string>& secrets) {
    run_secrets().insert(run_secrets().end(), secrets.begin(), secrets.end());
}

const std::vector<std::string>& remembered_run_secrets() { return run_secrets(); }

std::string strip_query_and_fragment(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace tovak::router
