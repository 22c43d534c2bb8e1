// Tokenize, Unescape and EncodeUtf8 as tables of source text and expected result.
#include "core/text/Tokenize.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/StringChecks.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Turns the tokens into standard strings in their order, so that one EXPECT_EQ can compare a whole
// row and print both sides.
std::vector<std::string> TokensOf(const StringArray& tokens) {
    std::vector<std::string> texts;
    for (const String& token : tokens)
        texts.push_back(TextOf(token));
    return texts;
}

// The delimiters of a host-name list: blank, TAB, comma and semicolon.
constexpr const char* ListDelimiters = " \t,;";

} // namespace

TEST(Tokenize, SplitsAtDelimitersAndKeepsQuotesAndEscapes) {
    // A quote also opens inside a token: in "a"b" c the third quote opens again, so the blank
    // after it does not split. Inside one kind of quote the other kind is plain text. A backslash
    // shields the next character, be it delimiter, quote or backslash, and both stay in the token;
    // a lone backslash at the end of the source is dropped.
    const struct {
        const char* Source;
        std::vector<std::string> Tokens;
    } rows[] = {
        {"one two,three;four", {"one", "two", "three", "four"}},
        {"  one ,, two ;", {"one", "two"}},
        {"", {}},
        {" ,;\t ", {}},
        {"\tsolo", {"solo"}},
        {R"("one two",three)", {R"("one two")", "three"}},
        {R"('a;b' c)", {R"('a;b')", "c"}},
        {R"(x"y" z)", {R"(x"y")", "z"}},
        {R"("a"b" c)", {R"("a"b" c)"}},
        {R"("open rest, of text)", {R"("open rest, of text)"}},
        {R"("it's" 'say "hi"')", {R"("it's")", R"('say "hi"')"}},
        {R"(one\,two)", {R"(one\,two)"}},
        {R"(one\\ two)", {R"(one\\)", "two"}},
        {R"("in\"side")", {R"("in\"side")"}},
        {R"('in\'side' x)", {R"('in\'side')", "x"}},
        {R"(a\'b c)", {R"(a\'b)", "c"}},
        {R"(one\)", {"one"}},
        {R"(\)", {}},
        {R"(a \ b)", {"a", R"(\ b)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Source);
        StringArray tokens;
        Tokenize(String(row.Source), tokens, ListDelimiters);
        EXPECT_EQ(TokensOf(tokens), row.Tokens);
    }
}

TEST(Tokenize, EmptiesTheOutputFirstAndHandsOverEachTokenWithoutCopies) {
    StringArray tokens;
    tokens.Add(String("stale"));
    Tokenize(String("a bb ccc"), tokens, " ");
    const std::vector<std::string> expected = {"a", "bb", "ccc"};
    // The loop below indexes expected by token number, so the test must stop here if the counts
    // differ.
    ASSERT_EQ(TokensOf(tokens), expected);
    for (int i = 0; i < tokens.GetSize(); ++i) {
        SCOPED_TRACE(expected[static_cast<size_t>(i)]);
        EXPECT_TRUE(HoldsText(tokens.GetAt(i), expected[static_cast<size_t>(i)]));
        EXPECT_EQ(tokens.GetAt(i).GetReferenceCount(), 1) << "the array holds the only reference";
    }
    // An empty source must still clear the three tokens of the call before.
    Tokenize(String(), tokens, " ");
    EXPECT_EQ(tokens.GetSize(), 0);
}

TEST(Tokenize, WithoutDelimitersEveryCharacterIsAToken) {
    // A null pointer and "" must act alike. In this mode blanks and quotes lose their meaning and
    // become tokens themselves. The cast gives both list elements the same type, without which the
    // list would not compile.
    for (const char* delimiters : {"", static_cast<const char*>(nullptr)}) {
        StringArray tokens;
        tokens.Add(String("stale"));
        Tokenize(String(R"(a "b)"), tokens, delimiters);
        EXPECT_EQ(TokensOf(tokens), (std::vector<std::string>{"a", " ", "\"", "b"}));
    }
}

TEST(Unescape, DecodesEveryEscape) {
    using namespace std::string_literals;
    const struct {
        const char* Source;
        std::string Result;
    } rows[] = {
        {R"(a\nb)", "a\nb"},
        {R"(tab\there)", "tab\there"},
        {R"(cr\r)", "cr\r"},
        {R"(\_x)", " x"},
        {R"(\x41\x42)", "AB"},
        {R"(\x4)", ""},
        {R"(ab\x)", "ab"},
        {R"(\x414)", "A4"},
        {R"(\xZZ!)", "\0!"s},
        {R"(\x4Z)", "\x04"},
        {R"(\x-1)", "\xFF"},
        {R"(\u00e9)", "\xC3\xA9"},
        {R"(\u20ac)", "\xE2\x82\xAC"},
        {R"(\u20AC)", "\xE2\x82\xAC"},
        {R"(\u0041z)", "Az"},
        {R"(\u41)", "A"},   // the digits end with the text
        {R"(a\u)", "a\0"s}, // no digits read as 0
        {R"(\q\\\")", "q\\\""},
        {R"(\'\N)", "'N"},
        {R"(end\)", "end"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Source);
        const String source(row.Source);
        EXPECT_TRUE(HoldsText(Unescape(source), row.Result));
        EXPECT_TRUE(HoldsText(source, row.Source)) << "the source is left alone";
    }
}

TEST(EncodeUtf8, UsesOneTwoOrThreeBytesAtTheBoundaries) {
    using namespace std::string_literals;
    // The pairs sit on both sides of each change of size: 7F and 80, 7FF and 800. For 0x80 the
    // upper bits give C0 + 2 = C2 and the low six bits give 80. D800, a surrogate, is encoded in
    // three bytes like its neighbours instead of being refused.
    const struct {
        uint16_t Code;
        std::string Bytes;
    } rows[] = {
        {0x0000, "\0"s},          {0x0041, "A"},
        {0x007F, "\x7F"},         {0x0080, "\xC2\x80"},
        {0x07FF, "\xDF\xBF"},     {0x0800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Code);
        // Code 0 must come out as one NUL byte that counts towards the length, not as the empty
        // text.
        EXPECT_TRUE(HoldsText(EncodeUtf8(row.Code), row.Bytes));
    }
}
