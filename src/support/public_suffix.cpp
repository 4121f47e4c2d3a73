#include "support/public_suffix.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace tovak {

namespace {

#include "support/public_suffix.inc"

// What kind of rule names a suffix (bits; one name may have several).
constexpr uint8_t kPlain = 1;      // "co.uk"
constexpr uint8_t kWildcard = 2;   // "*.ck": any label under it
constexpr uint8_t kException = 4;  // "!www.ck": not a suffix after all, its parent is

uint8_t rules_for(std::string_view name) {
    auto it = std::lower_bound(std::begin(kSuffixRules), std::end(kSuffixRules), name,
                               [](const auto& rule, std::string_view n) { return rule.first < n; });
    return it != std::end(kSuffixRules) && it->first == name ? it->second : 0;
}

bool ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string registrable_domain(std::string_view host) {
    std::string name(host);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name.ends_with('.')) name.pop_back();
    // IPv6 in brackets, or IPv4 (no top-level domain is all digits).
    if (name.empty() || name.front() == '[' || name.find(':') != std::string::npos) return "";
    std::vector<size_t> starts{0};  // where each label begins
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '.') starts.push_back(i + 1);
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : name.size();
        if (end == starts[i]) return "";  // an empty label
    }
    if (ascii_digits(std::string_view(name).substr(starts.back()))) return "";
    // The labels of the public suffix: the longest rule that matches (a
    // wildcard matching one label more than its name), unless an exception
    // matches, which makes its parent the suffix; one label when none does.
    const size_t n = starts.size();
    size_t suffix = 1;
    std::optional<size_t> excepted;
    for (size_t i = 0; i < n; ++i) {
        const size_t labels = n - i;
        const uint8_t kinds = rules_for(std::string_view(name).substr(starts[i]));
        if (kinds & kException) excepted = std::max(excepted.value_or(0), labels - 1);
        if (kinds & kPlain) suffix = std::max(suffix, labels);
        if ((kinds & kWildcard) && i > 0) suffix = std::max(suffix, labels + 1);
    }
    if (excepted) suffix = std::max<size_t>(*excepted, 1);
    if (suffix >= n) return "";
    return name.substr(starts[n - suffix - 1]);
}

}  // namespace tovak
