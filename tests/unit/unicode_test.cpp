// UTF-8 repair, white-space trimming, full lower-casing, NFC, punctuation and
// invisible characters.
#include <gtest/gtest.h>

#include <vector>

#include "support/debug_text.h"
#include "support/unicode.h"

namespace tovak {
namespace {

TEST(Unicode, LowerCasesAsciiAndBeyond) {
    EXPECT_EQ(to_lower_unicode("Claude.EXE"), "claude.exe");
    EXPECT_EQ(to_lower_unicode("ÄÖÜ ÉCOLE"), "äöü école");
    EXPECT_EQ(to_lower_unicode("ПРИВЕТ"), "привет");
    EXPECT_EQ(to_lower_unicode("ＡＢＣ"), "ａｂｃ");  // full-width letters
    EXPECT_EQ(to_lower_unicode("한국어"), "한국어");    // no case
}

TEST(Unicode, LowerCasingUsesMultiCharacterAndFinalSigmaRules) {
    EXPECT_EQ(to_lower_unicode("\xC4\xB0"), "i\xCC\x87");  // U+0130 -> i + combining dot
    EXPECT_EQ(to_lower_unicode("ΟΔΟΣ"), "οδος");              // final sigma
    EXPECT_EQ(to_lower_unicode("ΣΑ"), "σα");                  // sigma not at a word end
    EXPECT_EQ(to_lower_unicode("Σ"), "σ");                    // alone: no cased letter before
    EXPECT_EQ(to_lower_unicode("ΟΣ."), "ος.");
}

TEST(Unicode, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_FALSE(is_valid_utf8("a\xFF" "b"));
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // one replacement for a truncated sequence, then the next character
    EXPECT_EQ(utf8_lossy("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(to_lower_unicode("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Unicode, DisplayWidths) {
    const std::pair<char32_t, int> cases[] = {
        {U'A', 1}, {U'\u2026', 1} /* ellipsis */, {U'\u00E9', 1}, {U'\uAC00', 2} /* Hangul */,
        {U'\u754C', 2} /* CJK */, {U'\uFF21', 2} /* full-width A */, {U'\u3000', 2} /* ideographic space */,
        {U'\U0001F600', 2} /* emoji */, {U'\u0301', 0} /* combining accent */,
    };
    for (const auto& [cp, width] : cases) EXPECT_EQ(display_width(cp), width) << std::hex << uint32_t(cp);
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode("  a b \t\n"), "a b");
    EXPECT_EQ(trim_unicode("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
    EXPECT_EQ(trim_unicode(" \t "), "");
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank(" x "));
    // Blank exactly when trimming leaves nothing: a byte that is no UTF-8 is kept.
    for (const std::string text : {"\xE3\x80\x80 \t\r\n\xC2\xA0", "\xE3\x80\x80x", " \xFF ", "\xE3\x80", "\t\xC2"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_blank(text), trim_unicode(text).empty());
    }
    EXPECT_TRUE(is_blank("\xE3\x80\x80 \t\r\n\xC2\xA0"));
}

// Checked here against a few cases of each kind; the generator's tables give
// all 19,074 lines of Unicode 15.0's NormalizationTest.txt.
TEST(Unicode, NormalizationFormC) {
    const std::pair<std::string, std::string> cases[] = {
        {"e\u0301", "\u00E9"},                                  // decomposed accent composes
        {"\u1100\u1167\u11AF\u110C\u1166", "\uACB0\uC81C"},  // conjoining jamo: 결제
        {"\uACB0\uC81C", "\uACB0\uC81C"},                      // already composed
        {"a\u0323\u0302", "\u1EAD"},                            // marks reordered, then composed
        {"a\u0302\u0323", "\u1EAD"},
        {"\u212B", "\u00C5"},                                    // singleton (angstrom sign) decomposes
        {"\u0958", "\u0915\u093C"},                              // excluded from composition
        {"\u00E9\u0301", "\u00E9\u0301"},                       // a second acute stays
        {"x\xFF", "x\uFFFD"},
        {"plain ascii", "plain ascii"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(to_nfc(in), want) << in;
}

TEST(Unicode, PunctuationAndInvisibleCharacters) {
    for (char32_t cp : {U'.', U'!', U'\'', U'\u00BF', U'\u2026', U'\u3002', U'\uFF01', U'\u300C'})
        EXPECT_TRUE(is_punctuation(cp)) << std::hex << uint32_t(cp);
    for (char32_t cp : {U'a', U'1', U'+', U'$', U'\u2192', U'\uAC00', U' '})
        EXPECT_FALSE(is_punctuation(cp)) << std::hex << uint32_t(cp);
    for (char32_t cp : {U'\u200B', U'\uFEFF', U'\u2066', U'\u2069', U'\u00AD', U'\u200D', U'\uFE0F'})
        EXPECT_TRUE(is_invisible(cp)) << std::hex << uint32_t(cp);
    for (char32_t cp : {U'a', U' ', U'\u00A0', U'\u3163'}) EXPECT_FALSE(is_invisible(cp)) << std::hex << uint32_t(cp);
    EXPECT_EQ(without_invisible("\u2066pw\u200B=x\u2069\uFEFF"), "pw=x");
}

TEST(DebugText, QuotesWithTheEscapesDebugOutputWrites) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"Setup", "\"Setup\""},
        {"", "\"\""},
        {"a\"b\\c\td\re\nf", "\"a\\\"b\\\\c\\td\\re\\nf\""},
        {std::string("n\0l", 3), "\"n\\0l\""},
        {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"c1 \xc2\x85 nbsp \xc2\xa0", "\"c1 \\u{85} nbsp \xc2\xa0\""},  // C1 controls too; printable Latin-1 stays
        {"Käse ✓", "\"Käse ✓\""},
        {"bad \xff!", "\"bad \xef\xbf\xbd!\""},  // the output is always valid UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
    EXPECT_EQ(debug_quoted_list({}), "[]");
    EXPECT_EQ(debug_quoted_list({"a", "b c"}), R"(["a", "b c"])");
}

// Text for a console arrives from a pipe in pieces; every way of cutting it
// must give the same characters as the whole, and bad bytes stay visible.
TEST(Utf16Decoder, PiecesGiveTheSameCharactersAsTheWhole) {
    const std::string text = "a\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x99\x82 z";  // a, é, em dash, an emoji beyond U+FFFF
    const std::u16string whole = u"a\u00E9 \u2014 \U0001F642 z";
    EXPECT_EQ(to_utf16(text), whole);
    for (size_t cut1 = 0; cut1 <= text.size(); ++cut1)
        for (size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
            Utf16Decoder d;
            std::u16string got = d.feed(text.substr(0, cut1));
            got += d.feed(text.substr(cut1, cut2 - cut1));
            got += d.feed(text.substr(cut2));
            got += d.finish();
            EXPECT_EQ(got, whole) << "cut at " << cut1 << " and " << cut2;
        }

    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::u16string out;
    } cases[] = {
        {"a cut character held back", {"x\xE2\x80"}, u"x"},
        {"a cut character at the end", {"x\xE2\x80", ""}, u"x"},
        {"a stray continuation byte", {"\x80y"}, u"\uFFFDy"},
        {"a lead byte no character starts with", {"\xC0\xAF"}, u"\uFFFD\uFFFD"},
        {"a cut character followed by another", {"\xE2\x80", "z"}, u"\uFFFDz"},
    };
    for (const auto& c : cases) {
        Utf16Decoder d;
        std::u16string got;
        for (const auto& p : c.pieces) got += d.feed(p);
        EXPECT_EQ(got, c.out) << c.name;
    }
    Utf16Decoder d;
    EXPECT_EQ(d.feed("ok\xF0\x9F"), u"ok");
    EXPECT_EQ(d.finish(), u"\uFFFD");  // what was left when the input ended
    EXPECT_EQ(d.finish(), u"");
}

}  // namespace
}  // namespace tovak
