// The strict JSON reader used for state files.
#include <gtest/gtest.h>

#include "support/error.h"
#include "support/json_strict.h"

namespace tovak {
namespace {

std::string failure(std::string_view text, bool allow_duplicates = false) {
    try {
        parse_json_strict(text, allow_duplicates);
    } catch (const Error& e) {
        return e.full_message();
    }
    return "";
}

TEST(JsonStrict, ReadsOneValueWithWhiteSpaceAround) {
    const Json j = parse_json_strict(" {\"a\": [1, -2, 2.5, \"x\", null, true, {}]}\n");
    EXPECT_EQ(j["a"][0].get<uint64_t>(), 1u);
    EXPECT_TRUE(j["a"][1].is_number_integer());
    EXPECT_TRUE(j["a"][2].is_number_float());
    EXPECT_TRUE(j["a"][6].is_object());
}

TEST(JsonStrict, RefusesWhatStateFilesMayNotHold) {
    EXPECT_EQ(failure("\xEF\xBB\xBF{}"), "byte-order mark before JSON");
    EXPECT_EQ(failure("{\"a\":1,\"b\":{\"c\":1,\"c\":2}}"), "duplicate field `c`");
    EXPECT_NE(failure("{} x"), "");
    EXPECT_NE(failure("{}{}"), "");
    EXPECT_NE(failure(""), "");
    EXPECT_NE(failure("{\"a\":"), "");
}

TEST(JsonStrict, DuplicatesMayBeAllowedAndTheLastWins) {
    EXPECT_EQ(parse_json_strict("{\"a\":1,\"a\":2}", true)["a"], 2);
    // the same key in two different objects is no duplicate
    EXPECT_NO_THROW(parse_json_strict("[{\"a\":1},{\"a\":2}]"));
}

}  // namespace
}  // namespace tovak
