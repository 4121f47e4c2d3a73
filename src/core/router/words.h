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
// Invisible characters at either end of a word are left out of its range.
std::vector<Word> split(const std::string& text);

// A word as it is used and as every list is checked against it: NFC, without
// invisible characters and without punctuation at either end ("now." is
// "now", "\"checkout:\"" is "checkout"); a final "#" stays (C#).
std::string clean_word(std::string_view word);
// clean_word lower-cased.
std::string list_form(std::string_view word);
// The noun of a Korean -하다 verb form ("결제하기", "주문해줘", the "결제해"
// of "결제해 주세요"); the word itself when it has no such ending or nothing
// would be left.
std::string strip_verb_ending(const std::string& word);
// A scheme with nothing after it ("http://", "mailto:"): no name of anything.
bool is_bare_scheme(std::string_view word);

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
