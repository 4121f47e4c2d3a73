#pragma once
// Word handling shared by the plan and the goal masking (internal to the router).
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::router::words {

// One word of a goal: its text and its byte range in the goal.
struct Word {
    std::string text;
    size_t begin = 0;
    size_t end = 0;
};

// The words between Unicode white space and the characters " ' ( ) , [ ].
std::vector<Word> split(const std::string& text);
// The word without one trailing Korean particle, when at least two characters stay.
std::string strip_particle(const std::string& word);
// The byte length of the UTF-8 sequence at `at` (1 for a stray or cut-off byte).
size_t sequence_length(const std::string& text, size_t at);
// The number of Unicode characters.
size_t char_count(const std::string& text);

// Whether `text` contains any of the phrases.
template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return text.find(p) != text.npos; });
}

}  // namespace tovak::router::words
