#include "core/apps/winget_table.h"

#include <gtest/gtest.h>

#include "paths.h"
#include "text.h"

using namespace tovak;
using apps::parse_winget_table;
using apps::WingetRow;

namespace {

WingetRow upgrade(const char* name, const char* id, const char* version, const char* available) {
    return {{"name", name}, {"id", id}, {"version", version}, {"available", available}, {"source", "winget"}};
}

WingetRow found(const char* name, const char* id, const char* version, const char* match, const char* source) {
    return {{"name", name}, {"id", id}, {"version", version}, {"match", match}, {"source", source}};
}

}  // namespace

// Tables as winget draws them: each column as wide as its widest cell (header
// included) plus one blank, counted in terminal columns, with the progress spinner
// drawn before the header by carriage returns.
TEST(WingetTable, TablesAsWingetPrintsThem) {
    struct Case {
        const char* fixture;
        std::vector<WingetRow> rows;
    };
    const Case cases[] = {
        // One upgrade: the header's names stand one blank apart, and the notice
        // below the table (wider than it) neither becomes a row nor joins them.
        {"upgrade_one.txt", {upgrade("Git", "Git.Git", "2.46.0", "2.47.1")}},
        // Both tables: the summary, the notices, the blank lines and the spinner
        // between them are not rows, and the packages that need explicit
        // targeting are upgrades too.
        {"upgrade_en.txt",
         {upgrade("Git", "Git.Git", "2.46.0", "2.47.1"),
          upgrade("Visual Studio Code", "Microsoft.VisualStudioCode", "1.94.2", "1.95.3"),
          upgrade("Discord", "Discord.Discord", "1.0.9163", "1.0.9164"),
          upgrade("카카오톡", "Kakao.KakaoTalk", "4.2.1", "4.3.0")}},
        // Korean headers take two columns a character; the two-word header stays one.
        {"upgrade_ko.txt",
         {upgrade("Microsoft Edge", "Microsoft.Edge", "130.0.2849.80", "131.0.2903.51"),
          upgrade("카카오톡", "Kakao.KakaoTalk", "4.2.1", "4.3.0"),
          upgrade("반디집", "Bandisoft.Bandizip", "7.35", "7.36")}},
        // Korean and Chinese names, cells cut short with an ellipsis (one of them a
        // column short of the width, where a wide character would not fit), an
        // empty Match and an empty last cell.
        {"search_en.txt",
         {found("Google Chrome", "Google.Chrome", "131.0.6778.86", "", "winget"),
          found("Chrome Remote Desktop Host", "Google.ChromeRemoteDeskto…", "131.0.6778.21", "Tag: chrome", "winget"),
          found("네이버 웨일 브라우저 (Naver W…", "Naver.Whale", "3.28.266.14", "Tag: chrome", "winget"),
          found("腾讯电脑管家安全杀毒软件套装…", "Tencent.PCManager", "17.1.25", "Tag: chrome", "winget"),
          found("360极速浏览器X", "360.360ChromeX", "22.3.3052.64", "Tag: chrome", "winget"),
          found("Ungoogled Chromium", "eloston.ungoogled-chromium", "131.0.6778.8…", "Moniker: chromium", "")}},
        {"no_table.txt", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_winget_table(test::fixture_text("apps", c.fixture)), c.rows) << c.fixture;
}

TEST(WingetTable, NoTable) {
    EXPECT_TRUE(parse_winget_table("").empty());
    // The separator on the first line: no header above it.
    EXPECT_TRUE(parse_winget_table("---------------\nA  B\n").empty());
    // A header of one cell.
    EXPECT_TRUE(parse_winget_table("Name\n---------------\nx\n").empty());
}

TEST(WingetTable, SeparatorLength) {
    // 14 dashes are not a separator; 15 are, also with blanks around them.
    EXPECT_TRUE(parse_winget_table("Name  Id\n--------------\nA     B\n").empty());
    auto rows = parse_winget_table("Name  Id\n  ---------------  \nA     B\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("id"), "B");
    // Anything else on the line disqualifies it.
    EXPECT_TRUE(parse_winget_table("Name  Id\n-------+--------\nA     B\n").empty());
    EXPECT_TRUE(parse_winget_table("Name  Id\n------- --------\nA     B\n").empty());
}

TEST(WingetTable, CarriageReturns) {
    // Several at a line end are all dropped.
    auto rows = parse_winget_table("Name  Id\r\r\n---------------\r\r\r\nA     B\r\r\n");
    EXPECT_EQ(rows, (std::vector<WingetRow>{{{"name", "A"}, {"id", "B"}}}));
    // Inside a line only what follows the last one shows: the spinner is overdrawn.
    rows = parse_winget_table("\r  -\r  \\\r     \rName Id\r\n---------------\r\n\r  |\r   \rA    B\r\n");
    EXPECT_EQ(rows, (std::vector<WingetRow>{{{"name", "A"}, {"id", "B"}}}));
}

TEST(WingetTable, HeaderKeys) {
    // Symbols only give col_<index>; two words one blank apart stay one key when a
    // row has text in that blank.
    auto rows = parse_winget_table(
        "Name Product Code  *** Ünïcode\n------------------------------\na    {1F2E-3D4C}    c   d\n");
    EXPECT_EQ(rows, (std::vector<WingetRow>{{{"name", "a"}, {"product_code", "{1F2E-3D4C}"}, {"col_2", "c"},
                                             {"n_code", "d"}}}));
    // A Korean header outside the known ones gives col_<index>.
    rows = parse_winget_table("이름  설명\n---------------\n가    나\n");
    EXPECT_EQ(rows, (std::vector<WingetRow>{{{"name", "가"}, {"col_1", "나"}}}));
    // ID in any case reaches "id".
    rows = parse_winget_table("NAME  iD\n---------------\nx     y\n");
    EXPECT_EQ(rows.at(0), (WingetRow{{"name", "x"}, {"id", "y"}}));
    // The Korean two-word header for "available" stays one even when no row fills its blank.
    rows = parse_winget_table("이름 ID 버전 사용 가능 원본\n-----------------------------\n가   a  1    2         winget\n");
    EXPECT_EQ(rows, (std::vector<WingetRow>{upgrade("가", "a", "1", "2")}));
}

TEST(WingetTable, DuplicateKeysKeepRightHandCell) {
    auto rows = parse_winget_table("Name  NAME  Id\n---------------\nleft  right i\n");
    EXPECT_EQ(rows, (std::vector<WingetRow>{{{"name", "right"}, {"id", "i"}}}));
}

TEST(WingetTable, RowsShorterThanTheHeader) {
    auto rows = parse_winget_table("Name    Id      Version\n------------------------\nOnly\n  \t\nlast x\n");
    // A row may stop before its last columns; a blank line between rows ends nothing.
    EXPECT_EQ(rows, (std::vector<WingetRow>{{{"name", "Only"}, {"id", ""}, {"version", ""}},
                                            {{"name", "last x"}, {"id", ""}, {"version", ""}}}));
}

// A table runs to the header of the next one; what stands between its rows is
// passed over, never taken as the end.
TEST(WingetTable, WhereTheTableEnds) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<WingetRow> rows;
    };
    const WingetRow first{{"name", "First"}, {"id", "A.B"}}, second{{"name", "Second"}, {"id", "C.D"}},
        third{{"name", "Third"}, {"id", "E.F"}};
    const Case cases[] = {
        {"blank lines before, between and after rows",
         "Name      Id\n----------------\n\nFirst     A.B\n\n\nSecond    C.D\n\n", {first, second}},
        {"a second table right below the first",
         "Name      Id\n----------------\nFirst     A.B\nSecond    C.D\nName      Id\n----------------\nThird     E.F\n",
         {first, second, third}},
        {"dashes under the last row underline it",
         "Name      Id\n----------------\nFirst     A.B\nSecond    C.D\n----------------\n", {first, second}},
        {"dashes under the last row, then a notice",
         "Name      Id\n----------------\nFirst     A.B\nSecond    C.D\n----------------\nSee --help for more options.\n",
         {first, second}},
        {"the Korean summary wherever its words stand",
         "Name      Id\n----------------\nFirst     A.B\n총 1개 업그레이드할 수 있습니다 x\nSecond    C.D\n", {first, second}},
        {"the English summary, a notice and spinner residue",
         "Name      Id\n----------------\nFirst     A.B\n1 upgrades available.\nUse --include-unknown.\n   -\n  \\\r\n"
         "Second    C.D\n",
         {first, second}},
        {"the note of results cut at the limit, which fits the columns here",
         "Name        Id\n----------------------------------------------------\nFirst       A.B\n"
         "<additional entries truncated due to result limit>\n",
         {first}},
        {"a line that runs into the next column is no row",
         "Name      Id\n----------------\nFirst     A.B\nNot rows at all\nSecond    C.D\n", {first, second}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_winget_table(c.text), c.rows) << c.what;
}

// Rows as the terminal shows them: escape sequences take no column, each byte
// that is not UTF-8 takes one (a legacy code page's character, as a U+FFFD), and
// a row may run past the line of dashes. None of them is dropped.
TEST(WingetTable, RowsAsTheTerminalShowsThem) {
    struct Case {
        const char* what;
        std::string row;
        WingetRow expected;
    };
    const std::string header = "Name      Id        Version\n--------------------------\n";
    const auto row = [](const char* name, const char* id, const char* version) {
        return WingetRow{{"name", name}, {"id", id}, {"version", version}};
    };
    const Case cases[] = {
        {"an erase sequence before the row", "\x1b[0KFirst     A.B       1.0", row("First", "A.B", "1.0")},
        {"colours around a cell", "\x1b[1mFirst\x1b[0m     A.B       \x1b[32m1.0\x1b[m", row("First", "A.B", "1.0")},
        {"a hyperlink around a cell", "\x1b]8;;https://x.example/\x1b\\First\x1b]8;;\x1b\\     A.B       1.0",
         row("First", "A.B", "1.0")},
        {"a cursor sequence and a bell", "\x1b[?25l\aFirst     A.B       1.0", row("First", "A.B", "1.0")},
        {"one byte of a legacy code page", "Caf\xe9      A.B       1.0", row("Caf\xef\xbf\xbd", "A.B", "1.0")},
        {"a two-byte character of a legacy code page", "\xb0\xa1\xb3\xaa      A.B       1.0",
         row("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "A.B", "1.0")},
        {"a byte cut from a UTF-8 character", "Ab\xec\x9d      A.B       1.0",
         row("Ab\xef\xbf\xbd\xef\xbf\xbd", "A.B", "1.0")},
        {"the last cell past the dashes", "First     A.B       1.0.0.0.0.0.0-preview",
         row("First", "A.B", "1.0.0.0.0.0.0-preview")},
        {"a wide character that takes the row past the dashes", "åå      A.B       1.0.0.0.0.0",
         row("åå", "A.B", "1.0.0.0.0.0")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_winget_table(header + c.row + "\n"), (std::vector<WingetRow>{c.expected})) << c.what;
        // Among other rows, and with the next row after it still read.
        EXPECT_EQ(parse_winget_table(header + "Zed       Z.Z       2.0\n" + c.row + "\nLast      L.L       3.0\n").size(), 3u)
            << c.what;
    }
}
