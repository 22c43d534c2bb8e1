// String searching, slicing, joining, appending, editing and comparing, and CopyText.
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/text/String.h"
#include "tests/support/StringChecks.h"

using namespace nxCore;
using namespace nxTest;

TEST(StringFind, FindsACharacterFromTheStart) {
    EXPECT_EQ(String().Find('a'), -1);
    EXPECT_EQ(String("abca").Find('a'), 0);
    EXPECT_EQ(String("abca").Find('c'), 2);
    EXPECT_EQ(String("abc").Find('z'), -1);
}

TEST(StringFind, FindsTextFromAStartPosition) {
    // The last place a match can begin is the source length less the text length. For "lo" in
    // "hello" that is 5 - 2 = 3, so a start of 3 still finds it and 4 gives -1. Empty text matches
    // at the start position itself.
    const struct {
        const char* Source;
        const char* Text;
        int Start, Position;
    } rows[] = {
        {"host # Marker: a b", "Marker:", 0, 7},
        {"hello", "lo", 3, 3},
        {"hello", "lo", 4, -1}, // start beyond length - text length
        {"hello", "lo", 99, -1},
        {"abab", "ab", 1, 2},
        {"abab", "ba", -5, 1},     // a negative start counts as 0
        {"hello", "Hello", 0, -1}, // letter case counts
        {"hello", "hello!", 0, -1},
        {"hello", "", 2, 2},
        {"", "a", 0, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Source) + " / " + row.Text);
        EXPECT_EQ(String(row.Source).Find(row.Text, row.Start), row.Position);
    }
}

// Text is found through the platform's equality: the Windows locale ignores a soft hyphen (0xAD in a
// Western code page), so "a" followed by one equals one followed by "a" there; POSIX compares bytes.
TEST(StringFind, FindUsesThePlatformsTextEquality) {
#ifdef _WIN32
    const int expected = 1;
#else
    const int expected = -1;
#endif
    // The letter a is written as \x61 because a plain "a" straight after \xAD would be read as one
    // more hex digit of that escape.
    EXPECT_EQ(String("xa\xAD").Find("\xAD\x61"), expected);
}

TEST(StringFind, FindOneOfAnswersTheFirstMemberOfTheSet) {
    EXPECT_EQ(String("no-blanks").FindOneOf(" \t"), -1);
    EXPECT_EQ(String("a\tb c").FindOneOf(" \t"), 1);
    EXPECT_EQ(String("a b").FindOneOf(""), -1);
    EXPECT_EQ(String("a b").FindOneOf(nullptr), -1);
    EXPECT_EQ(String().FindOneOf(" "), -1);
    String withNul("a");
    // The NUL has to be appended, since a literal given to the constructor would end there. The
    // String is then "a", NUL, "b", and a lookup that counted the set's own terminator as a member
    // would stop at 1 instead of 2.
    withNul.Append('\0').Append('b');
    EXPECT_EQ(withNul.FindOneOf("xb"), 2) << "the set's terminator is not a member";
}

TEST(StringSlice, MidClampsItsBounds) {
    const String five("abcde");
    // A negative start uses up part of the count: -2 with 4 covers positions -2 to 1, which leaves
    // "ab". A range that ends exactly at 0, as -10 with 10 does, gives an allocated empty String,
    // while one that ends before the text, as -10 with 5 does, gives the null String. A start
    // equal to the length is still valid, one beyond it is not.
    const struct {
        int Start, Count;
        const char* Expected; // null: the null String
    } rows[] = {
        {2, INT_MIN, "cde"}, // INT_MIN: the one-argument form
        {5, INT_MIN, ""},    {6, INT_MIN, nullptr}, {0, INT_MIN, "abcde"},
        {-2, 4, "ab"},       {1, 2, "bc"},          {3, 99, "de"},
        {0, 0, ""},          {1, -1, nullptr},      {-10, 5, nullptr},
        {-10, 10, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Start << ", " << row.Count);
        const String part = row.Count == INT_MIN ? five.Mid(row.Start) : five.Mid(row.Start, row.Count);
        EXPECT_TRUE(HoldsText(part, row.Expected ? row.Expected : ""));
        // HoldsText accepts a null String as "" too, so only the capacity tells the null result
        // from an allocated empty one.
        EXPECT_EQ(part.GetCapacity() == 0, row.Expected == nullptr);
        if (row.Expected) {
            EXPECT_EQ(part.GetCachedLength(), static_cast<int>(std::strlen(row.Expected)));
        }
    }
    EXPECT_TRUE(HoldsText(five, "abcde"));
    EXPECT_EQ(String().Mid(0, 5).GetCapacity(), 0);
    // This calls the two-argument form directly, where adding -1 to INT_MIN would leave the range
    // of int.
    EXPECT_EQ(five.Mid(-1, INT_MIN).GetCapacity(), 0) << "a negative start never overflows the count";
}

TEST(StringSlice, LeftTakesACountFromTheStart) {
    const String s("abc");
    const String none = s.Left(0);
    EXPECT_NE(none.GetCapacity(), 0);
    EXPECT_TRUE(HoldsText(none, ""));
    EXPECT_TRUE(HoldsText(s.Left(2), "ab"));
    const String whole = s.Left(10);
    EXPECT_TRUE(HoldsText(whole, "abc"));
    EXPECT_NE(whole.GetString(), s.GetString()) << "a copy, not a share";
}

TEST(StringJoin, ConcatSharesWhenOneSideIsNull) {
    const String a("left");
    const String b("right");
    const String joined = Concat(a, b);
    EXPECT_TRUE(HoldsText(joined, "leftright"));
    EXPECT_EQ(joined.GetCachedLength(), 9);

    const String onlyB = Concat(String(), b);
    // Equal text pointers mean one shared block, so the count of 2 below stands for b and onlyB.
    EXPECT_EQ(onlyB.GetString(), b.GetString());
    EXPECT_EQ(b.GetReferenceCount(), 2);
    const String onlyA = Concat(a, String());
    EXPECT_EQ(onlyA.GetString(), a.GetString());
    EXPECT_EQ(Concat(String(), String()).GetCapacity(), 0);

    EXPECT_TRUE(HoldsText(Concat(a, a), "leftleft"));
    EXPECT_TRUE(HoldsText(a, "left"));
}

TEST(StringAppend, ACharacterGoesInPlaceWhileTheBlockHasRoom) {
    String two("ab");
    // Two characters and the terminator take 3 bytes, which fit the smallest capacity of the form
    // 16k + 4. The steps below rest on this value, so a mismatch ends the test here.
    ASSERT_EQ(two.GetCapacity(), 4);
    const char* block = two.GetString();
    two.Append('c');
    EXPECT_EQ(two.GetString(), block) << "2 + 1 is below the capacity 4";
    EXPECT_EQ(two.GetCapacity(), 4);
    EXPECT_TRUE(HoldsText(two, "abc"));

    // Three characters and the terminator now fill all 4 bytes, so a fourth character needs the
    // next capacity, 16 + 4 = 20.
    two.Append('d');
    EXPECT_EQ(two.GetCapacity(), 20) << "3 + 1 is not below the capacity 4";
    EXPECT_TRUE(HoldsText(two, "abcd"));
    EXPECT_EQ(two.GetCachedLength(), 4);

    String empty;
    empty.Append('x');
    EXPECT_TRUE(HoldsText(empty, "x"));
}

TEST(StringAppend, TextAndStrings) {
    String s;
    s.Append("first");
    EXPECT_TRUE(HoldsText(s, "first"));
    EXPECT_EQ(s.GetCachedLength(), 5);
    s.Append(static_cast<const char*>(nullptr)).Append("").Append(String());
    EXPECT_TRUE(HoldsText(s, "first"));
    s.Append(", second").Append(String(", third"));
    EXPECT_TRUE(HoldsText(s, "first, second, third"));
    EXPECT_EQ(s.GetCachedLength(), 20);

    const String shared("shared");
    String target;
    target.Append(shared);
    EXPECT_EQ(target.GetString(), shared.GetString()) << "a null target shares the block";
    EXPECT_EQ(shared.GetReferenceCount(), 2);
    // The target still shares its block here, so the append has to give it one of its own before
    // writing, or "shared" would change as well.
    target.Append("!");
    EXPECT_TRUE(HoldsText(shared, "shared"));
    EXPECT_TRUE(HoldsText(target, "shared!"));
}

// The appended text lies in the target's own block, which moves or is replaced while it grows.
TEST(StringAppend, TextFromTheTargetsOwnBlockGivesTheDoubledText) {
    // With the terminator, 19 characters take exactly 20 bytes, a full block of the form 16k + 4,
    // while 20 characters take 21 and need a larger one. The two lengths therefore sit on either
    // side of a capacity step.
    const std::string nineteen = "nineteen characters";
    const std::string twenty = "twenty characters...";

    String self(nineteen.c_str());
    self.Append(self);
    EXPECT_TRUE(HoldsText(self, nineteen + nineteen));

    String own(twenty.c_str());
    own.Append(own.GetString());
    EXPECT_TRUE(HoldsText(own, twenty + twenty));

    String tail(twenty.c_str());
    // The pointer lies 7 characters into the block, past "twenty ", so comparing it with the start
    // of the block would not reveal the overlap.
    tail.Append(tail.GetString() + 7);
    EXPECT_TRUE(HoldsText(tail, twenty + "characters..."));

    String shared(nineteen.c_str());
    // With two owners the block cannot be extended in place: the target must move to a new one
    // while the source text stays readable in the old one.
    String other(shared);
    shared.Append(other.GetString());
    EXPECT_TRUE(HoldsText(shared, nineteen + nineteen));
    EXPECT_TRUE(HoldsText(other, nineteen));

    String sharing(nineteen.c_str());
    String sharer(sharing);
    sharing.Append(sharer);
    EXPECT_TRUE(HoldsText(sharing, nineteen + nineteen));
    EXPECT_TRUE(HoldsText(sharer, nineteen));

    String withNul("ab");
    withNul.Append('\0');
    // Appending a String goes by its length, not by its first NUL, so 3 characters become 6.
    withNul.Append(withNul);
    EXPECT_TRUE(HoldsText(withNul, std::string("ab\0ab\0", 6)));
}

TEST(StringEdit, DeleteClampsIndexAndCount) {
    // The range is cut to the text: -1 with 2 covers positions -1 and 0 and removes only "a". For
    // 2 with INT_MAX, index plus count would overflow an int. A null Expected marks rows whose
    // range holds no character.
    const struct {
        int Index, Count;
        const char* Expected;
    } rows[] = {
        {1, 2, "ade"},   {4, 10, "abcd"},  {-1, 2, "bcde"}, {0, 5, ""},       {2, INT_MAX, "ab"},
        {0, 0, nullptr}, {1, -3, nullptr}, {5, 1, nullptr}, {-5, 3, nullptr}, {9, 1, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Index << ", " << row.Count);
        const String original("abcde");
        // Sharing the block with the original shows both that an edit leaves the other owner alone
        // and that a call without effect takes no copy.
        String s(original);
        s.Delete(row.Index, row.Count);
        if (row.Expected) {
            EXPECT_TRUE(HoldsText(s, row.Expected));
            EXPECT_TRUE(HoldsText(original, "abcde"));
        } else {
            EXPECT_EQ(s.GetString(), original.GetString()) << "nothing to remove: still shared";
            EXPECT_EQ(original.GetReferenceCount(), 2);
        }
    }
}

TEST(StringEdit, ReplaceCountsWhatItChanged) {
    String s("a.b.c");
    EXPECT_EQ(s.Replace('.', '/'), 2);
    EXPECT_TRUE(HoldsText(s, "a/b/c"));
    EXPECT_EQ(s.Replace('x', 'y'), 0);
    EXPECT_EQ(String().Replace('a', 'b'), 0);

    const String original("a.b");
    String copy(original);
    EXPECT_EQ(copy.Replace('.', '.'), 0);
    EXPECT_EQ(copy.GetString(), original.GetString()) << "the same character leaves the block shared";
    EXPECT_EQ(copy.Replace('.', ':'), 1);
    EXPECT_TRUE(HoldsText(original, "a.b"));
    EXPECT_TRUE(HoldsText(copy, "a:b"));
}

TEST(StringEdit, TrimRightRemovesTheTrailingBlanks) {
    // Vertical tab and form feed count as blanks too; leading and inner blanks stay.
    const struct {
        const char* Source;
        const char* Expected;
    } rows[] = {
        {"text  \t\r\n", "text"}, {" \t \r\n", ""},       {"a\v\f", "a"},
        {" lead", " lead"},       {"in side", "in side"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Source);
        const String original(row.Source);
        String s(original);
        s.TrimRight();
        EXPECT_TRUE(HoldsText(s, row.Expected));
        EXPECT_TRUE(HoldsText(original, row.Source));
        EXPECT_EQ(s.GetString() == original.GetString(), std::strcmp(row.Source, row.Expected) == 0)
            << "a copy is taken only when something is removed";
    }
    String empty;
    empty.TrimRight();
    EXPECT_EQ(empty.GetCapacity(), 0);
}

TEST(StringCompare, EmptySidesAndSignedBytes) {
    // Bytes compare as signed: 0x80 is -128 and sorts below "a", which is 97. The end of the text
    // is settled separately, because as a plain signed byte 0x80 would also sort below the
    // terminator and put "ab\x80" before "ab". Null text equals empty text.
    const struct {
        const char* Source;
        const char* Text;
        int Result;
    } rows[] = {
        {"", nullptr, 0},  {"", "", 0},        {"", "a", -1},     {"a", nullptr, 1},    {"a", "", 1},
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},    {"abc", "ab", 1},
        {"abc", "ABC", 1}, {"\x80", "a", -1},  {"a", "\xFF", 1},  {"ab", "ab\x80", -1}, {"ab\x80", "ab", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.Source << "\" / " << (row.Text ? row.Text : "null"));
        EXPECT_EQ(String(row.Source).Compare(row.Text), row.Result);
    }
    const String s("own");
    EXPECT_EQ(s.Compare(s.GetString()), 0);
}

TEST(StringCompare, NoCaseSettlesEmptySidesFirst) {
    EXPECT_EQ(String().CompareNoCase(nullptr), 0);
    EXPECT_EQ(String().CompareNoCase(""), 0);
    EXPECT_LT(String().CompareNoCase("a"), 0);
    EXPECT_GT(String("a").CompareNoCase(nullptr), 0);
    EXPECT_EQ(String("-H").CompareNoCase("-h"), 0);
    // By byte value "a" (97) comes after "B" (66), so this order holds only when case is ignored;
    // the next line checks the reverse. Only the sign of the result is tested.
    EXPECT_LT(String("apple").CompareNoCase("BANANA"), 0);
    EXPECT_GT(String("Cherry").CompareNoCase("banana"), 0);
}

TEST(CopyText, StopsAtTheMaximumWithoutATerminator) {
    char destination[16];
    // The filler shows which bytes the call wrote and which it left alone.
    std::memset(destination, '#', sizeof destination);
    CopyText("abcdefgh", 5, destination);
    EXPECT_EQ(std::string(destination, 6), "abcde#");

    std::memset(destination, '#', sizeof destination);
    CopyText("abc", 5, destination);
    // A shorter source gets its terminator, but the rest up to the maximum is not padded as
    // strncpy would do: byte 4 is still "#".
    EXPECT_EQ(std::string(destination, 5), std::string("abc\0#", 5));

    std::memset(destination, '#', sizeof destination);
    // A maximum of 0 means no limit, so the destination must have room for the whole text, here 9
    // characters and the terminator.
    CopyText("unbounded", 0, destination);
    EXPECT_STREQ(destination, "unbounded");

    std::memset(destination, '#', sizeof destination);
    // A null source counts as empty text and writes just the terminator.
    CopyText(nullptr, 5, destination);
    EXPECT_EQ(std::string(destination, 2), std::string("\0#", 2));
}
