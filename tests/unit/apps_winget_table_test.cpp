#include "core/apps/winget_table.h"

#include <gtest/gtest.h>

#include "paths.h"
#include "text.h"

using namespace tovak;
using apps::parse_winget_table;
using apps::WingetRow;

namespace {

std::string fixture(const std::string& name) {
    return test::read_file(test::source_dir() / "tests" / "fixtures" / "apps" / name);
}

}  // namespace

TEST(WingetTable, EnglishSearchWithProgressNoiseAndCrlf) {
    auto rows = parse_winget_table(fixture("search_en.txt"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (WingetRow{{"name", "Google Chrome"}, {"id", "Google.Chrome"}, {"version", "131.0.6778.86"},
                                  {"match", ""}, {"source", "winget"}}));
    // Cells that winget shortened end in an ellipsis and stay within their column.
    EXPECT_EQ(rows[1].at("id"), "Google.ChromeRemoteDeskto…");
    EXPECT_EQ(rows[1].at("version"), "131.0.6778.21");
    EXPECT_EQ(rows[1].at("match"), "Tag: chrome");
    // A truncated name holding Korean characters is cut at character positions.
    EXPECT_EQ(rows[2].at("name"), "Naver Whale Browser (네이버 웨…");
    EXPECT_EQ(rows[2].at("id"), "Naver.Whale");
    EXPECT_EQ(rows[2].at("version"), "3.28.266.14");
    // A line shorter than the last column gives an empty cell there.
    EXPECT_EQ(rows[3].at("version"), "131.0.6778.8…");
    EXPECT_EQ(rows[3].at("match"), "Moniker: chromium");
    EXPECT_EQ(rows[3].at("source"), "");
}

TEST(WingetTable, KoreanUpgradeListing) {
    auto rows = parse_winget_table(fixture("upgrade_ko.txt"));
    ASSERT_EQ(rows.size(), 2u);  // the Korean summary line is dropped
    EXPECT_EQ(rows[0], (WingetRow{{"name", "Microsoft Edge"}, {"id", "Microsoft.Edge"}, {"version", "130.0.2849"},
                                  {"available", "131.0.2903"}, {"source", "winget"}}));
    EXPECT_EQ(rows[1].at("name"), "카카오톡");
    EXPECT_EQ(rows[1].at("id"), "Kakao.KakaoTalk");
    EXPECT_EQ(rows[1].at("available"), "4.3.0");
}

TEST(WingetTable, EnglishUpgradeSummaryDropped) {
    auto rows = parse_winget_table(fixture("upgrade_en.txt"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("id"), "Microsoft.VisualStudioCode");
    EXPECT_EQ(rows[1].at("available"), "1.95.3");
}

TEST(WingetTable, NoTable) {
    EXPECT_TRUE(parse_winget_table(fixture("no_table.txt")).empty());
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

TEST(WingetTable, SeveralCarriageReturnsAtLineEnd) {
    auto rows = parse_winget_table("Name  Id\r\r\n---------------\r\r\r\nA     B\r\r\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (WingetRow{{"name", "A"}, {"id", "B"}}));
}

TEST(WingetTable, HeaderKeys) {
    // Symbols only give col_<index>; two words with one blank stay one key.
    auto rows = parse_winget_table("Name  Product Code  ***  Ünïcode\n------------------------------\na     b             c    d\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (WingetRow{{"name", "a"}, {"product_code", "b"}, {"col_2", "c"}, {"n_code", "d"}}));
    // A Korean header outside the known ones gives col_<index>.
    rows = parse_winget_table("이름  설명\n---------------\n가    나\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (WingetRow{{"name", "가"}, {"col_1", "나"}}));
    // ID in any case reaches "id".
    rows = parse_winget_table("NAME  iD\n---------------\nx     y\n");
    EXPECT_EQ(rows.at(0), (WingetRow{{"name", "x"}, {"id", "y"}}));
}

TEST(WingetTable, DuplicateKeysKeepRightHandCell) {
    auto rows = parse_winget_table("Name  NAME  Id\n---------------\nleft  right i\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (WingetRow{{"name", "right"}, {"id", "i"}}));
}

TEST(WingetTable, MultiByteHeaderPositions) {
    // Three Korean characters (9 bytes) before the English column.
    auto rows = parse_winget_table("이름이  Id\n---------------\n가나다  X.Y\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("id"), "X.Y");
}

TEST(WingetTable, LinesAfterTheSeparator) {
    const char* text =
        "Name      Id\n"
        "----------------\n"
        "   \t  \n"
        "Only                  \n"
        "Summary 3 upgrades available.  \n"
        "note 업그레이드할 수 있습니다 here\n"
        "----------------\n";
    auto rows = parse_winget_table(text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (WingetRow{{"name", "Only"}, {"id", ""}}));
    // A second line of dashes is an ordinary row.
    EXPECT_EQ(rows[1].at("name"), "----------");
    EXPECT_EQ(rows[1].at("id"), "------");
}
