// The built-in instructions file: every command line it shows must be one that
// this program's own grammar accepts, and its bytes are CRLF text throughout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/skill/skill.h"
#include "core/web/actions.h"
#include "env_guard.h"
#include "error_text.h"
#include "loopback_server.h"
#include "support/shell_words.h"
#include "grammar_util.h"

namespace {

using namespace tovak;

// The lines of the fenced code blocks that start with the command name.
std::vector<std::string> example_lines(const std::string& text) {
    std::vector<std::string> out;
    bool fenced = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced && line.rfind("tovak ", 0) == 0) out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(SkillText, EveryExampleParses) {
    const std::string& text = skill::embedded_skill_text();
    const std::vector<std::string> lines = example_lines(text);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        std::vector<std::string> words = split_shell_words(line);
        ASSERT_GE(words.size(), 2u) << line;
        words.erase(words.begin());
        const test::ParseOutcome parsed = test::parse_line(words);
        EXPECT_TRUE(parsed.cli.has_value()) << line << "\n  " << (parsed.error ? parsed.error->what() : "");
    }
}

TEST(SkillText, CrlfLineEndsAndFrontMatter) {
    const std::string& text = skill::embedded_skill_text();
    EXPECT_EQ(text.rfind("---\r\nname: \"quillon\"\r\ndescription: \"", 0), 0u);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
        }
    }
}

// The web batch's table: every action it names (and every other name given in
// brackets) is one the batch runs, and the fields said to be required are the
// ones a step without them is refused for, numbered from 0.
TEST(SkillText, WebBatchTableNamesWhatTheBatchRuns) {
    const std::string& text = skill::embedded_skill_text();
    const size_t table = text.find("| action | fields |");
    ASSERT_NE(table, std::string::npos);
    std::vector<std::string> actions;
    for (size_t at = text.find("\r\n| `", table); at != std::string::npos && at < text.find("\r\n\r\n", table);
         at = text.find("\r\n| `", at + 2)) {
        const std::string row = text.substr(at + 2, text.find(" |", at + 4) - at - 2);
        for (size_t q = row.find('`'); q != std::string::npos; q = row.find('`', row.find('`', q + 1) + 1)) {
            const std::string name = row.substr(q + 1, row.find('`', q + 1) - q - 1);
            if (name != "web wait") actions.push_back(name);
        }
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"open", "goto", "click", "fill", "type", "select", "upload", "scroll",
                                                 "eval", "dialog", "sleep", "wait", "tree", "text"}));

    test::EnvGuard env;
    env.unset("TOVAK_CDP_PORT");
    session::LoadedSession s;
    const uint16_t closed = test::free_loopback_port();
    const std::string unreachable = "CDP port " + std::to_string(closed) + " is not listening on 127.0.0.1";
    for (const std::string& action : actions) {
        const std::string step = R"([{"action": ")" + action + R"(", "ms": 0}])";
        const std::string error = test::error_of([&] { web::run_web_batch(s, step, closed, std::nullopt); });
        EXPECT_EQ(error.find("unsupported"), std::string::npos) << action << ": " << error;
        EXPECT_TRUE(error == "(no error)" || error == unreachable || error.starts_with("Step 0 (")) << action << ": " << error;
    }
    // `select` takes its element in `target` only.
    EXPECT_EQ(test::error_of([&] {
                  web::run_web_batch(s, R"([{"action": "select", "selector": "#s", "value": "v"}])", closed, std::nullopt);
              }),
              "Step 0 (select) missing 'target'");
}
