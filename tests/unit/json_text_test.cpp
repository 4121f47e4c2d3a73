// JSON text for output: written in pieces, the same text as written whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"
#include "support/unicode.h"

namespace tovak {
namespace {

TEST(JsonText, PrettyTextInPiecesIsTheWholeTextCutBetweenCharacters) {
    // Nearly all multi-byte characters over several pieces (a cut by bytes
    // would split one), and bytes that are no UTF-8.
    std::string word;
    for (int i = 0; i < 100; ++i) word += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    Json value = Json::array();
    for (int i = 0; i < 300; ++i) value.push_back({{"text", word + std::to_string(i)}});
    value.push_back("bad \xff byte");
    std::vector<std::string> pieces;
    write_pretty(value, [&](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const std::string& p : pieces) {
        EXPECT_TRUE(is_valid_utf8(p));
        joined += p;
    }
    EXPECT_GT(pieces.size(), 2u);
    EXPECT_EQ(joined, to_pretty(value));
}

}  // namespace
}  // namespace tovak
