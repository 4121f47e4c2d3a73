// The built-in instructions file: every command line it shows must be one that
// this program's own grammar accepts, and its bytes are CRLF text throughout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/skill/skill.h"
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
