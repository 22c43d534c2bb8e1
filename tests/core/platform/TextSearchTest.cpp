// FindEqualText: the first position at which TextEqual holds, on counted bytes that need no NUL. Every
// case is also checked against the plain loop of TextEqual over every position, which on Windows is the
// CompareStringA call itself; the Windows rows run under Wine in a Western code page (1252).
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>

#include "core/platform/Text.h"

using namespace nxCore::Platform;

namespace {

// The answer of the per-position comparison FindEqualText stands for.
int FindByEveryPosition(const std::string& text, const std::string& pattern) {
    const int length = static_cast<int>(text.size());
    const int patternLength = static_cast<int>(pattern.size());
    for (int position = 0; position <= length - patternLength; ++position)
        if (TextEqual(text.data() + position, pattern.data(), patternLength))
            return position;
    return -1;
}

// FindEqualText on a heap copy of exactly the text's bytes, with no NUL after them, so that a sanitizer
// sees any read past the count.
int FindInExactCopy(const std::string& text, const std::string& pattern) {
    const std::unique_ptr<char[]> bytes(new char[text.size() + 1]);
    text.copy(bytes.get(), text.size());
    return FindEqualText(bytes.get(), static_cast<int>(text.size()), pattern.data(),
                         static_cast<int>(pattern.size()));
}

std::string Printable(const std::string& bytes) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        }
    }
    return out;
}

} // namespace

TEST(FindEqualText, ReadsOnlyTheCountedBytes) {
    const char text[] = {'a', 'b', '\0', 'c', 'd', 'x', 'y'};
    EXPECT_EQ(FindEqualText(text, 5, "cd", 2), 3);  // after a NUL among the counted bytes
    EXPECT_EQ(FindEqualText(text, 5, "dx", 2), -1); // would end past the count
    EXPECT_EQ(FindEqualText(text, 5, "xy", 2), -1);
    EXPECT_EQ(FindEqualText(text, 2, "ab", 2), 0);  // exactly the counted bytes
    EXPECT_EQ(FindEqualText(text, 1, "ab", 2), -1); // a pattern longer than the text
    EXPECT_EQ(FindEqualText(text, 0, "", 0), 0);
    EXPECT_EQ(FindEqualText(text, 5, "ab", 0), 0);
    EXPECT_EQ(FindEqualText(text, -1, "", 0), -1);
    EXPECT_EQ(FindEqualText(nullptr, 0, "a", 1), -1);
}

// Where the locale's comparison finds a match that a byte search does not, or finds it earlier: the soft
// hyphen (0xAD) is ignorable, the ligatures and the sharp s (0xE6, 0xC6, 0x9C, 0xDF) read as two letters,
// letter case and accents count, the hyphen is not ignorable but weighed by its place.
TEST(FindEqualText, FindsWhatThePerPositionComparisonFinds) {
    using namespace std::string_literals;
    const struct {
        std::string Text;
        std::string Pattern;
        int OnWindows;
        int OnPosix;
    } rows[] = {
        {"Wayfindermark: a b", "Wayfindermark:", 0, 0},
        {"# Wayfindermark: a", "Wayfindermark:", 2, 2},
        {"host # Wayfindermark:", "Wayfindermark:", 7, 7}, // at the very end
        {"# wayfindermark: a b", "Wayfindermark:", -1, -1},
        {"# WayfinderMark: a b", "Wayfindermark:", -1, -1},
        {"# Wayfindermark a b", "Wayfindermark:", -1, -1},
        {"# Way\xAD"
         "findermark: a",
         "Wayfindermark:", -1, -1}, // only thirteen letters fit a window
        {"# Way\xAD"
         "findermark:",
         "Wayfindermark:\xAD", 2, -1},
        {"WayWayfindermark:", "Wayfindermark:", 3, 3}, // across a false start
        {"xx\xAD"
         "ayy",
         "a\xAD", 2, -1},
        {"\xAD"
         "aa\xAD",
         "a\xAD", 0, 2}, // a match before the identical bytes
        {"z\xE6\xADz", "ae", 1, -1},
        {"z\xE6\xADz", "Ae", -1, -1},
        {"z\xC6\xADz", "AE", 1, -1},
        {"a\xDF\xAD", "ss", 1, -1},
        {"a\xDF\xAD", "sS", -1, -1},
        {"\xADss", "\xDF\xAD", 1, -1},
        {"\x9C\xAD", "oe", 0, -1},
        {"\xE4"
         "a",
         "a", 1, 1}, // the accented letter is not its base letter
        {"Ma\xEFs", "Mais", -1, -1},
        {"co-op", "coop", -1, -1},
        {"ab-", "a-b", -1, -1},
        {"xa-b", "a-b", 1, 1},
        {"a\0b"s, "\0ab"s, 0, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Printable(row.Pattern) + " in " + Printable(row.Text));
#ifdef _WIN32
        const int expected = row.OnWindows;
#else
        const int expected = row.OnPosix;
#endif
        EXPECT_EQ(FindInExactCopy(row.Text, row.Pattern), expected);
        EXPECT_EQ(FindByEveryPosition(row.Text, row.Pattern), expected);
    }
}

// Random texts and patterns over an alphabet rich in the bytes the locale treats specially (ignorable,
// expanding, accented, both cases, hyphen and apostrophe, control bytes, bytes the code page leaves
// undefined), with copies of the pattern planted after changes that a linguistic comparison may bridge.
TEST(FindEqualText, RandomTextsGiveThePerPositionComparisonsAnswers) {
    static const char Alphabet[] = "aAeEsSoOtThHwWyY:^ -'#\x01\x1F\x7F\xAD\xE6\xC6\xDF\x9C\x8C\xFE\xDE\x88"
                                   "\xE4\xC4\xE9\xA0\x81\x96";
    const std::string alphabet(Alphabet, sizeof Alphabet - 1);
    static const std::pair<const char*, const char*> Bridges[] = {
        {"ae", "\xE6"}, {"AE", "\xC6"}, {"ss", "\xDF"}, {"oe", "\x9C"}, {"th", "\xFE"}, {"^", "\x88"}};
    std::mt19937 random(20240611);
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    auto randomText = [&](int length) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text += alphabet[static_cast<size_t>(pick(static_cast<int>(alphabet.size())))];
        return text;
    };
    // The pattern with some of its letters in the other case, ligatures for letter pairs (or the reverse)
    // and soft hyphens or NULs put in.
    auto bridged = [&](std::string text) {
        for (const auto& [letters, ligature] : Bridges) {
            const std::string from = pick(2) ? letters : ligature;
            const std::string to = from == letters ? ligature : letters;
            const size_t at = text.find(from);
            if (at != std::string::npos && pick(2))
                text.replace(at, from.size(), to);
        }
        for (char& c : text)
            if (pick(6) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                c = static_cast<char>(c ^ 0x20);
        for (int n = pick(3); n > 0; --n)
            text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)), 1,
                        pick(4) ? '\xAD' : '\0');
        return text;
    };

    int found = 0;
    int foundWhereBytesDiffer = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string pattern =
            round % 10 == 0 ? std::string("Wayfindermark:").substr(0, 1 + static_cast<size_t>(pick(14)))
                            : randomText(1 + pick(5));
        std::string text = randomText(pick(12));
        if (pick(3) != 0)
            text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)), bridged(pattern));
        text += randomText(pick(6));

        const int expected = FindByEveryPosition(text, pattern);
        const int actual = FindInExactCopy(text, pattern);
        if (actual != expected) {
            ADD_FAILURE() << Printable(pattern) << " in " << Printable(text) << ": " << actual
                          << ", the loop " << expected;
            break;
        }
        if (expected >= 0) {
            ++found;
            foundWhereBytesDiffer +=
                text.compare(static_cast<size_t>(expected), pattern.size(), pattern) != 0;
        }
    }
    // The cases must have exercised matches, and on Windows matches the bytes alone would not make.
    EXPECT_GT(found, 2000);
#ifdef _WIN32
    EXPECT_GT(foundWhereBytesDiffer, 200);
#else
    EXPECT_EQ(foundWhereBytesDiffer, 0);
#endif
}
