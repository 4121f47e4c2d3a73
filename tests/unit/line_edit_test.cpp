// The terminal line editor's history rule, editing and one-row view.
#include "support/line_edit.h"

#include <gtest/gtest.h>

using namespace tovak;

namespace {

std::vector<std::string> walk_up(const LineHistory& history, int presses) {
    LineEditor e(history);
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) {
        e.up();
        seen.push_back(e.text());
    }
    return seen;
}

void type(LineEditor& e, const std::u32string& text) {
    for (char32_t c : text) e.insert(c);
}

TEST(LineHistory, KeepsAHundredWithoutRepeatsOrBlanks) {
    LineHistory h;
    for (const char* line : {"a", "a", "b", "", "  ", "a"}) h.add(line);
    EXPECT_EQ(h.entries(), (std::deque<std::string>{"a", "b", "a"}));
    for (int i = 0; i < 150; ++i) h.add(std::to_string(i));
    EXPECT_EQ(h.entries().size(), 100u);
    EXPECT_EQ(h.entries().front(), "50");
    EXPECT_EQ(h.entries().back(), "149");
}

TEST(LineEditor, UpAndDownWalkTheHistoryAndGiveBackTheDraft) {
    LineHistory h;
    h.add("window list");
    h.add("ui tree");
    LineEditor e(h);
    type(e, U"draft");
    e.up();
    EXPECT_EQ(e.text(), "ui tree");
    e.up();
    e.up();  // stays at the oldest
    EXPECT_EQ(e.text(), "window list");
    e.down();
    e.down();
    EXPECT_EQ(e.text(), "draft");
    e.down();
    EXPECT_EQ(e.text(), "draft");
    // A recalled line is edited like a typed one, at its end.
    e.up();
    e.backspace();
    e.insert(U'y');
    EXPECT_EQ(e.text(), "ui trey");

    EXPECT_EQ(walk_up(LineHistory{}, 2), (std::vector<std::string>{"", ""}));
}

TEST(LineEditor, CursorEditsInTheMiddle) {
    LineHistory h;
    LineEditor e(h);
    type(e, U"wndow lst");
    e.home();
    e.right();
    e.insert(U'i');
    e.end();
    e.left();
    e.left();
    e.insert(U'i');
    EXPECT_EQ(e.text(), "window list");
    e.home();
    e.erase();
    e.backspace();  // nothing before the cursor
    EXPECT_EQ(e.text(), "indow list");
    e.right();
    e.right();
    e.kill_after();
    EXPECT_EQ(e.text(), "in");
    type(e, U"é");
    e.left();
    e.kill_before();
    EXPECT_EQ(e.text(), "é");
}

TEST(LineEditor, ViewFitsOneRowAroundTheCursor) {
    LineHistory h;
    LineEditor e(h);
    type(e, U"abcdefghij");
    // Fits: everything, split at the cursor.
    EXPECT_EQ(e.view(7, 80).before, "abcdefghij");
    EXPECT_EQ(e.view(7, 80).after, "");
    // 13 columns after a prompt of 7: five characters, the cursor in the last column.
    EXPECT_EQ(e.view(7, 13).before, "fghij");
    e.home();
    EXPECT_EQ(e.view(7, 13).before, "");
    EXPECT_EQ(e.view(7, 13).after, "abcde");
    // Wide characters take two columns.
    LineEditor w(h);
    type(w, U"漢字漢字");
    EXPECT_EQ(text_columns(w.text()), 8u);
    EXPECT_EQ(w.view(2, 8).before, "漢字");
}

}  // namespace
