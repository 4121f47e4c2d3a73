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
#include "support/url_secrets.h"

namespace tovak::router {

namespace {

// Words after which a goal writes a password, in the languages users write
// goals in ("mot de passe" ends in "passe").
constexpr std::string_view kPasswordWords[] = {
    "pw",       "pwd",      "pass",     "passwd",     "password",   "passcode", "passphrase", "passwort",
    "kennwort", "passe",    "mdp",      "contraseña", "contrasena", "senha",    "пароль",     "비번",
    "비밀번호", "패스워드", "암호",     "핀번호",     "パスワード", "暗証番号", "密码",       "密碼",
    "口令"};
// Words that name a secret but also mean other things ("secret santa", "pin
// the tab"): what follows is masked when a separator or a connector leads to
// it, or when it reads as no plain word ("PIN 4471", "token aZ9x").
constexpr std::string_view kSecretWords[] = {"secret", "token", "pin", "otp", "apikey", "api_key", "api-key", "pincode"};
// Korean password words may run straight into the value ("비밀번호x1").
constexpr std::string_view kKoreanPasswordWords[] = {"비밀번호", "패스워드", "비번", "암호", "핀번호"};
// Words that may stand between a password word and the password ("pw is x",
// "the password was x", "password set to be x", "the password being x", "pw : x").
constexpr std::string_view kConnectors[] = {"is",   "was",  "are",   "were",      "be",    "being", "will", "would",
                                            "has",  "had",  "been",  "set",       "to",    "as",    "for",  "now",
                                            "currently", "still", "=", ":",       "-",     "->",    "=>",   "→",
                                            "은",   "는",   "이",    "가"};
constexpr size_t kMaxConnectors = 5;
// Connectors that give the word before them its value ("pw for bob is x").
constexpr std::string_view kAssignments[] = {"is", "was", "=", ":", "->", "=>", "→", "은", "는"};
// What joins a password word to its value inside one word ("pw=x",
// "password%3Dx", "password→x").
constexpr std::string_view kJoiners[] = {"=", ":", "%3D", "%3d", "%3A", "%3a", "→", "->", "=>", "＝", "："};
// Schemes whose "scheme:rest" form is no user:password pair.
constexpr std::string_view kSchemes[] = {"http", "https", "mailto", "tel", "ftp", "file", "data", "about", "chrome", "javascript"};
// Opening quotes and the quotes that close each.
constexpr std::array<std::pair<std::u32string_view, std::u32string_view>, 11> kQuotes{{
    {U"\"", U"\""},
    {U"'", U"'"},
    {U"`", U"`"},
    {U"\u201C", U"\u201D\""},
    {U"\u2018", U"\u2019'"},
    {U"\u00AB", U"\u00BB"},
    {U"\u2039", U"\u203A"},
    {U"\u201E", U"\u201C\u201D"},
    {U"\u201A", U"\u2018\u2019"},
    {U"\u300C", U"\u300D"},
    {U"\u300E", U"\u300F"},
}};

template <class List>
bool listed(std::string_view text, const List& list) {
    return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// Letters, digits, "_" and every byte of a non-ASCII character.
bool word_byte(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The word as the lists see it: cleaned, lower-cased, without a Korean particle.
std::string listed_form(const std::string& word) { return words::strip_particle(words::list_form(word)); }

// Connectors are punctuation themselves (":", "-"): they keep it.
std::string connector_form(const std::string& word) { return to_lower_unicode(to_nfc(without_invisible(word))); }

bool is_password_word(const std::string& word) { return listed(listed_form(word), kPasswordWords); }
bool is_secret_word(const std::string& word) { return listed(listed_form(word), kSecretWords); }

bool ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads as no plain word: a digit, a symbol or a capital past the first letter.
bool secret_shaped(const std::string& text) {
    const std::u32string cps = code_points(words::clean_word(text));
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const bool lower = c >= U'a' && c <= U'z';
        const bool leading_upper = i == 0 && c >= U'A' && c <= U'Z';
        if (!lower && !leading_upper && c < 0x80) return true;
    }
    return false;
}

// A user name as written before ":" or "/" in a user:password pair.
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

// The value of a word, or what its quotes hold.
Range value_of(const std::string& goal, const words::Word& w) {
    return quoted_value(goal, w).value_or(Range{w.begin, w.end});
}

// The first joiner in the word: its byte offset and length.
std::optional<std::pair<size_t, size_t>> joiner_in(const std::string& word) {
    std::optional<std::pair<size_t, size_t>> first;
    for (std::string_view j : kJoiners) {
        const size_t at = word.find(j);
        if (at != std::string::npos && (!first || at < first->first)) first = std::pair{at, j.size()};
    }
    return first;
}

// A Korean password word that runs straight into its value: the value's
// offset in the word, when the rest holds more than Hangul (a particle or a
// Korean compound such as "비밀번호변경" is no password).
std::optional<size_t> korean_run_in(const std::string& word) {
    for (std::string_view p : kKoreanPasswordWords) {
        if (!word.starts_with(p) || word.size() == p.size()) continue;
        const std::u32string rest = code_points(std::string_view(word).substr(p.size()));
        const auto joiner = joiner_in(word.substr(p.size()));
        if (is_punctuation(rest[0]) || (joiner && joiner->first == 0)) return std::nullopt;  // "비번:", "비번=x"
        const bool hangul_only = std::all_of(rest.begin(), rest.end(), [](char32_t c) {
            return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
        });
        if (!hangul_only) return p.size();
    }
    return std::nullopt;
}

// The password of a word written as "pw=secret", "password%3Dsecret",
// "비밀번호secret", "alice:secret" or (in a goal that logs in) "alice/secret";
// none otherwise.
std::optional<Range> joined_secret(const std::string& goal, const words::Word& w, bool logs_in) {
    const std::string t = goal.substr(w.begin, w.end - w.begin);
    if (t.find("://") != std::string::npos) return std::nullopt;  // addresses: url_secret_spans
    if (const auto run = korean_run_in(t)) return Range{w.begin + *run, w.end};
    const auto joiner = joiner_in(t);
    if (joiner && joiner->first > 0 && joiner->first + joiner->second < t.size()) {
        const auto [sep, len] = *joiner;
        const std::string left = t.substr(0, sep);
        if (is_password_word(left) || is_secret_word(left)) {
            const words::Word value{t.substr(sep + len), w.begin + sep + len, w.end};
            return value_of(goal, value);
        }
        // user:password, but not a time, a port, a ratio or an address scheme
        const std::string right = t.substr(sep + len);
        if (t[sep] == ':' && right.find(':') == std::string::npos && user_name_shape(left) && !ascii_digits(right) &&
            !listed(ascii_lower(left), kSchemes)) {
            return Range{w.begin + sep + len, w.end};
        }
    }
    // user/password in a goal that logs in; not a path ("docs/api.html", "a/b/c") or a date
    if (const size_t slash = t.find('/'); logs_in && slash != std::string::npos && slash > 0 && slash + 1 < t.size()) {
        const std::string left = t.substr(0, slash);
        const std::string right = t.substr(slash + 1);
        const bool host_like = left.find('.') != std::string::npos && left.find('@') == std::string::npos;
        if (user_name_shape(left) && !host_like && right.find_first_of("/.") == std::string::npos &&
            !is_password_word(right) && !is_password_word(left)) {
            return Range{w.begin + slash + 1, w.end};
        }
    }
    return std::nullopt;
}

// The word names a secret and has nothing after it, or only its separator ("password:", "pin=").
enum class Introducer { none, password, secret };
Introducer introducer(const std::string& word) {
    std::string bare = word;
    if (const auto joiner = joiner_in(word); joiner && joiner->first > 0 && joiner->first + joiner->second == word.size())
        bare = word.substr(0, joiner->first);
    if (is_password_word(bare)) return Introducer::password;
    if (is_secret_word(bare)) return Introducer::secret;
    return Introducer::none;
}

std::vector<Range> secret_ranges(const std::string& goal) {
    const std::vector<words::Word> list = words::split(goal);
    const bool logs_in = classify_intent(goal) != "navigation";
    std::vector<Range> ranges;
    size_t done = 0;  // nothing before this byte is looked at again
    const auto take = [&](const Range& r) {
        if (r.second > r.first) ranges.push_back(r);
        done = std::max(done, r.second);
    };
    for (size_t i = 0; i < list.size(); ++i) {
        const words::Word& w = list[i];
        if (w.begin < done) continue;
        if (auto joined = joined_secret(goal, w, logs_in)) {
            take(*joined);
            continue;
        }
        const Introducer kind = introducer(w.text);
        if (kind == Introducer::none) continue;
        // "password's" is the word with an ending, not a password after it
        if (i + 1 < list.size() && list[i + 1].text == "s" && list[i + 1].begin == w.end + 1 && goal[w.end] == '\'')
            continue;
        // The password is the next word, past connectors such as "is", or
        // everything inside the quotes that open it.
        const bool joined_separator = joiner_in(w.text).has_value();
        size_t next = i + 1;
        size_t skipped = 0;
        for (; skipped < kMaxConnectors && next + 1 < list.size() && listed(connector_form(list[next].text), kConnectors);
             ++skipped)
            ++next;
        if (next >= list.size()) break;
        const bool quoted = quoted_value(goal, list[next]).has_value();
        if (kind == Introducer::secret && skipped == 0 && !joined_separator && !quoted &&
            !secret_shaped(list[next].text))
            continue;
        take(value_of(goal, list[next]));
        done = std::max(done, list[next].end);
        // "pw for bob is x": the word after such a value may be the password
        if (next + 2 < list.size() && listed(connector_form(list[next + 1].text), kAssignments)) {
            take(value_of(goal, list[next + 2]));
            done = std::max(done, list[next + 2].end);
        }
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
    // The phrasings, and the secrets of every address in the goal.
    std::vector<Range> ranges = secret_ranges(goal);
    for (const Range& r : url_secret_spans(goal)) {
        if (r.second > r.first) ranges.push_back(r);
    }
    const std::vector<Range> merged = joined_spans(std::move(ranges));
    MaskedGoal out;
    size_t done = 0;
    for (const auto& [begin, end] : merged) {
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

std::string mask_known_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        if (s.empty()) continue;
        const bool anywhere = masked_anywhere(s);
        text = mask_occurrences(std::move(text), s, anywhere);
        text = mask_occurrences(std::move(text), form_encode(s), anywhere);
        text = mask_occurrences(std::move(text), uri_component_encode(s), anywhere);
        // as a JSON text (a prefetch plan) writes it
        const std::string literal = js_string_literal(s);
        text = mask_occurrences(std::move(text), literal.substr(1, literal.size() - 2), anywhere);
    }
    return text;
}

std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets) {
    return mask_url_secrets(mask_known_secrets(std::move(text), secrets));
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
