// The strict JSON reader used for state files.
#include <gtest/gtest.h>

#include "support/error.h"
#include "support/json_strict.h"

#include <functional>
#include <optional>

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

// The document ends where the text ends: a NUL byte, which the parser would
// take for the end, is refused wherever it stands, by every reader.
TEST(JsonStrict, ANulByteIsNoEndOfTheText) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[{\"op\":\"sleep\"}]\0garbage"s, "parse error at byte 17: NUL byte in JSON text"},
        {"{}\0"s, "parse error at byte 3: NUL byte in JSON text"},
        {"\0{}"s, "parse error at byte 1: NUL byte in JSON text"},
        {"[\"a\0b\"]"s, "parse error at byte 4: NUL byte in JSON text"},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(failure(text), error);
        EXPECT_EQ(failure(text, true), error);
        EXPECT_THROW(parse_json(text), Error);
        EXPECT_FALSE(try_parse_json(text));
    }
    // An escaped NUL is text like any other.
    EXPECT_EQ(parse_json_strict("[\"a\\u0000b\"]")[0], "a\0b"s);
}

TEST(JsonStrict, DuplicatesMayBeAllowedAndTheLastWins) {
    EXPECT_EQ(parse_json_strict("{\"a\":1,\"a\":2}", true)["a"], 2);
    // the same key in two different objects is no duplicate
    EXPECT_NO_THROW(parse_json_strict("[{\"a\":1},{\"a\":2}]"));
}

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

// Every reader takes documents up to the limit (whose values then copy,
// compare and print without trouble) and refuses deeper ones before building
// them; brackets inside strings are text.
TEST(JsonStrict, EveryReaderRefusesNestingDeeperThanTheLimit) {
    using Reader = std::function<Json(std::string_view)>;
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"strict", [](std::string_view t) { return parse_json_strict(t); }},
        {"strict, duplicates allowed", [](std::string_view t) { return parse_json_strict(t, true); }},
        {"from peers", [](std::string_view t) { return parse_json(t); }},
        {"from peers, or nothing",
         [](std::string_view t) {
             std::optional<Json> v = try_parse_json(t);
             if (!v) throw Error("JSON nested deeper than 512 levels");
             return *v;
         }},
    };
    const std::string too_deep = "JSON nested deeper than 512 levels";
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        for (const auto& make : {nested_arrays, nested_objects}) {
            const Json at_limit = read(make(kMaxJsonDepth));
            const Json copy = at_limit;
            EXPECT_EQ(copy, at_limit);
            EXPECT_EQ(to_compact(copy), make(kMaxJsonDepth));
            for (size_t depth : {kMaxJsonDepth + 1, size_t{20000}}) {
                try {
                    read(make(depth));
                    ADD_FAILURE() << depth << " levels were read";
                } catch (const Error& e) {
                    EXPECT_EQ(e.message(), too_deep);
                }
            }
        }
        EXPECT_EQ(read("[\"" + std::string(1000, '[') + "\"]")[0].get<std::string>().size(), 1000u);
    }
    // Readers with a limit of their own (the viewer's input messages) keep it.
    EXPECT_TRUE(try_parse_json(nested_arrays(3), 3));
    EXPECT_FALSE(try_parse_json(nested_arrays(4), 3));
}

}  // namespace
}  // namespace tovak
