#include "support/shell_words.h"

#include <optional>

#include "support/error.h"

namespace tovak {

namespace {

[[noreturn]] void unmatched() { throw Error("unmatched quotes in command"); }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::vector<std::string> split_shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::optional<std::string> word;  // set once a word has begun (even an empty '' one)
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        char c = line[i];
        if (is_separator(c)) {
            if (word) words.push_back(std::move(*word));
            word.reset();
            ++i;
        } else if (c == '#' && !word) {
            // Comment: only where a new word would begin.
            while (i < n && line[i] != '\n') ++i;
        } else if (c == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) unmatched();
            if (!word) word.emplace();
            word->append(line, i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '"') {
            if (!word) word.emplace();
            ++i;
            for (;;) {
                if (i >= n) unmatched();
                char d = line[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\') {
                    if (i + 1 >= n) unmatched();
                    char e = line[i + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        *word += e;
                        i += 2;
                    } else if (e == '\n') {
                        i += 2;
                    } else {
                        *word += '\\';
                        ++i;
                    }
                    continue;
                }
                *word += d;
                ++i;
            }
        } else if (c == '\\') {
            if (i + 1 >= n) unmatched();
            char e = line[i + 1];
            i += 2;
            if (e == '\n') continue;  // line continuation
            if (!word) word.emplace();
            *word += e;
        } else {
            if (!word) word.emplace();
            *word += c;
            ++i;
        }
    }
    if (word) words.push_back(std::move(*word));
    return words;
}

std::string quote_shell_word(const std::string& text) {
    bool plain = !text.empty();
    for (unsigned char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '.' && c != '_' && c != '-' && c != '+' && c != ':' && c != '/' && c != '=' && c != ',')
            plain = false;
    }
    if (plain) return text;
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace tovak
