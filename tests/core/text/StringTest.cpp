// String: storage and its capacity rule, sharing and copy on write, the length cache, GetBuffer and Format.
#include "core/text/String.h"

#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StringChecks.h"

using namespace nxCore;
using namespace nxTest;

// Capacities run 4, 20, 36 and so on, in steps of 16. A request of 20 still fits the block of 20,
// while 21 moves on to 36. The last row is the largest value of this form an int can hold, since
// the next step would pass INT_MAX.
TEST(StringStorage, CapacityIsTheSmallestSixteenKPlusFourThatHoldsTheRequest) {
    const struct {
        int Requested, Capacity;
    } rows[] = {{0, 4},   {1, 4},   {4, 4},     {5, 20},    {20, 20},   {21, 36},
                {36, 36}, {37, 52}, {256, 260}, {260, 260}, {261, 276}, {2147483636, 2147483636}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Requested);
        EXPECT_EQ(String::CapacityFor(row.Requested), row.Capacity);
    }
}

// The extra one is the terminating NUL: 3 characters need 4 bytes and fit the smallest block,
// while 4 characters need 5 and get 20.
TEST(StringStorage, ConstructionFromTextAppliesTheRuleToLengthPlusOne) {
    const struct { int Length, Capacity; } rows[] = {{1, 4}, {3, 4}, {4, 20}, {19, 20}, {20, 36}, {255, 260}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Length);
        const std::string text(static_cast<size_t>(row.Length), 'a');
        const String s(text.c_str());
        EXPECT_TRUE(HoldsText(s, text));
        EXPECT_EQ(s.GetCapacity(), row.Capacity);
        EXPECT_EQ(s.GetReferenceCount(), 1);
        // Construction from text already knows the length and stores it, unlike GetBuffer and
        // Format, which leave -1 for "not counted yet".
        EXPECT_EQ(s.GetCachedLength(), row.Length);
    }
}

// Null, "", Empty() and assignment of "" must all end in the same state without a block, which
// shows as capacity 0. Reading must still work there: GetString gives a usable pointer and
// GetAt(0) gives the NUL.
TEST(StringStorage, EveryFormOfTheEmptyStringIsEmptyText) {
    String fromNull(nullptr);
    String fromEmpty("");
    String emptied("text");
    emptied.Empty();
    String assigned("text");
    assigned = "";
    for (const String* s : {&fromNull, &fromEmpty, &emptied, &assigned}) {
        EXPECT_EQ(s->GetCapacity(), 0) << "an empty String is a null pointer";
        EXPECT_TRUE(HoldsText(*s, ""));
        EXPECT_NE(s->GetString(), nullptr);
        EXPECT_EQ(s->GetAt(0), '\0');
    }
    // With room for one pointer only, the capacity, reference count and cached length have to be
    // kept outside the object.
    static_assert(sizeof(String) == sizeof(char*), "a String is one pointer");

    // An allocated block of length 0 is the same empty text.
    String allocated;
    // Asking for 0 bytes still allocates: the rule turns 0 into 4. That is how a String can hold a
    // block and yet be empty.
    allocated.GetBuffer(0);
    EXPECT_EQ(allocated.GetCapacity(), 4);
    EXPECT_EQ(allocated.GetReferenceCount(), 1);
    EXPECT_EQ(allocated.GetCachedLength(), -1);
    EXPECT_TRUE(HoldsText(allocated, ""));
    // Compared in both directions, because only one of the two sides has a block to read from.
    EXPECT_EQ(allocated.Compare(fromNull.GetString()), 0);
    EXPECT_EQ(fromNull.Compare(allocated.GetString()), 0);
}

TEST(StringStorage, ACharacterGetsTheSmallestBlock) {
    const String letter('x');
    EXPECT_TRUE(HoldsText(letter, "x"));
    EXPECT_EQ(letter.GetCapacity(), 4);
    // A NUL given as a character counts as text of length 1, though C functions see an empty
    // string. The two checks below pin down both views.
    const String nul('\0');
    EXPECT_TRUE(HoldsText(nul, std::string(1, '\0')));
    EXPECT_STREQ(nul.GetString(), "");
}

// Index 3 is the place of the terminator. The negative index and INT_MAX check that both ends of
// the range are tested before memory is read.
TEST(StringStorage, GetAtAnswersZeroOutsideTheText) {
    const String s("abc");
    EXPECT_EQ(s.GetAt(0), 'a');
    EXPECT_EQ(s.GetAt(2), 'c');
    EXPECT_EQ(s.GetAt(3), '\0');
    EXPECT_EQ(s.GetAt(-1), '\0');
    EXPECT_EQ(s.GetAt(INT_MAX), '\0');
}

// Every way of writing to a String, applied to a copy that shares its block with an original.
TEST(StringSharing, AWriteThroughOneCopyNeverShowsInAnother) {
    // Expected is the text of the copy after Write; the original must keep "shared text".
    // Delete(0, 7), for example, takes "shared " off the front and leaves "text". A new method
    // that writes to a String needs a row here.
    const struct {
        const char* Name;
        std::function<void(String&)> Write;
        const char* Expected;
    } writes[] = {
        {"Append(char)", [](String& s) { s.Append('!'); }, "shared text!"},
        {"Append(text)", [](String& s) { s.Append(" too"); }, "shared text too"},
        {"Append(String)", [](String& s) { s.Append(String("!")); }, "shared text!"},
        {"Delete", [](String& s) { s.Delete(0, 7); }, "text"},
        {"Replace", [](String& s) { s.Replace('t', 'T'); }, "shared TexT"},
        {"GetBuffer", [](String& s) { std::strcpy(s.GetBuffer(0), "mine"); }, "mine"},
        {"MakeUnique", [](String& s) { s.MakeUnique(), s.GetBuffer(0)[0] = 'S'; }, "Shared text"},
        {"assign text", [](String& s) { s = "other"; }, "other"},
        {"Empty", [](String& s) { s.Empty(); }, ""},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.Name);
        const String original("shared text");
        String copy(original);
        // Two references prove that the block really is shared before the write. Without this the
        // row could pass with no copy on write at all.
        EXPECT_EQ(original.GetReferenceCount(), 2);
        write.Write(copy);
        EXPECT_TRUE(HoldsText(original, "shared text"));
        EXPECT_TRUE(HoldsText(copy, write.Expected));
        // The writer must also give up its reference to the old block, or that block would never
        // be freed.
        EXPECT_EQ(original.GetReferenceCount(), 1);
        // After the Empty row the copy has no block, so there is no count of 1 to expect.
        if (copy.GetCapacity() != 0) {
            EXPECT_EQ(copy.GetReferenceCount(), 1);
        }
    }
}

TEST(StringSharing, CopiesAndAssignmentsCountReferencesAndReleaseThem) {
    String a("text");
    {
        String b(a);
        String c;
        c = b;
        EXPECT_EQ(a.GetReferenceCount(), 3);
        EXPECT_EQ(c.GetString(), a.GetString());
        // A move hands the reference over: a, c and moved now hold the block and b has let go. A
        // move that copied would give 4.
        String moved(std::move(b));
        EXPECT_EQ(a.GetReferenceCount(), 3);
        // Assigning another value releases the old block, which leaves a and moved as its holders.
        c = String("other");
        EXPECT_EQ(a.GetReferenceCount(), 2);
    }
    EXPECT_EQ(a.GetReferenceCount(), 1);
}

TEST(StringSharing, AssigningAStringItsOwnTextChangesNothing) {
    String s("hello");
    const char* before = s.GetString();
    String& self = s;
    // The only reference is released and taken again here in effect. Releasing it first would free
    // the block before it could be kept.
    s = self;
    EXPECT_EQ(s.GetString(), before);
    s = s.GetString();
    EXPECT_EQ(s.GetString(), before);
    EXPECT_EQ(s.GetReferenceCount(), 1);
    EXPECT_TRUE(HoldsText(s, "hello"));

    // Text from inside the old block is copied before that block goes.
    s = s.GetString() + 2;
    EXPECT_TRUE(HoldsText(s, "llo"));
}

TEST(StringBuffer, GetBufferOnACopyGivesThatCopyItsOwnBlock) {
    const String original("abcdef");
    String copy(original);
    char* buffer = copy.GetBuffer(0);
    EXPECT_NE(buffer, original.GetString());
    // The request of 0 does not shrink the private block. Six characters and the NUL took 20
    // bytes, and the copy gets 20 too.
    EXPECT_EQ(copy.GetCapacity(), original.GetCapacity());
    EXPECT_EQ(original.GetReferenceCount(), 1);
    // The caller may now change the text through the pointer, so the stored length can no longer
    // be relied on and is reset.
    EXPECT_EQ(copy.GetCachedLength(), -1);
    buffer[0] = 'A';
    EXPECT_TRUE(HoldsText(original, "abcdef"));
    EXPECT_TRUE(HoldsText(copy, "Abcdef"));
}

TEST(StringBuffer, WrittenCharactersAreCountedByTheNextGetLength) {
    String s;
    char* buffer = s.GetBuffer(10);
    EXPECT_EQ(s.GetCapacity(), 20);
    std::strcpy(buffer, "abc");
    // The reset cache makes GetLength count up to the NUL that strcpy wrote, and it stores the
    // result for later calls.
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(s.GetCachedLength(), 3);
}

TEST(StringBuffer, KeepsTheTextAndNeverShrinks) {
    String s("a text of 19 chars.");
    // The 19 characters and their NUL fill the block exactly. The test stops here if that fails,
    // because the steps below build on it.
    ASSERT_EQ(s.GetCapacity(), 20);
    const char* block = s.GetString();
    EXPECT_EQ(s.GetBuffer(3), block) << "a private block with room is kept";
    EXPECT_TRUE(HoldsText(s, "a text of 19 chars."));

    s.GetBuffer(100);
    // A request of 100 gives exactly 100, which is 16 * 6 + 4. GetBuffer adds nothing for the NUL,
    // so callers must include it in the request.
    EXPECT_EQ(s.GetCapacity(), 100) << "grown by the capacity rule";
    EXPECT_TRUE(HoldsText(s, "a text of 19 chars."));

    // The count reaches far past the end and is cut to the text that is there, leaving the first
    // character.
    s.Delete(1, 100);
    s.GetBuffer(0);
    EXPECT_EQ(s.GetCapacity(), 100);
    EXPECT_TRUE(HoldsText(s, "a"));
}

TEST(StringBuffer, ARequestBeyondTheRuleIsRefusedAndChangesNothing) {
    String s("keep");
    String copy(s);
    // INT_MAX lies above 2147483636, the largest capacity of the rule, so rounding it up would
    // overflow an int.
    EXPECT_EQ(s.GetBuffer(INT_MAX), nullptr);
    EXPECT_TRUE(HoldsText(s, "keep"));
    // The count of 2 shows that the refusal comes before the shared block is given up.
    EXPECT_EQ(s.GetReferenceCount(), 2);
}

TEST(StringBuffer, MakeUniqueCopiesOnlyASharedBlockAndKeepsItsCapacity) {
    String s("unique");
    const char* block = s.GetString();
    s.MakeUnique();
    EXPECT_EQ(s.GetString(), block);
    // With a single owner nothing is copied, so the stored length stays valid as well.
    EXPECT_EQ(s.GetCachedLength(), 6);

    String copy(s);
    copy.MakeUnique();
    EXPECT_NE(copy.GetString(), block);
    EXPECT_EQ(copy.GetCapacity(), s.GetCapacity());
    EXPECT_EQ(copy.GetCachedLength(), -1);
    EXPECT_TRUE(HoldsText(copy, "unique"));

    String empty;
    empty.MakeUnique();
    EXPECT_EQ(empty.GetCapacity(), 0);
}

TEST(StringLength, TheCacheCountsAnAppendedNulUntilItIsCleared) {
    String s("ab");
    s.Append('\0');
    // Append adds to the stored length, 2 + 1 = 3, and GetLength returns that without looking for
    // a NUL.
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(std::strlen(s.GetString()), 2u);
    EXPECT_TRUE(HoldsText(s, std::string("ab\0", 3)));

    // Building on it keeps every character, NUL included.
    s.Append('c').Append("de");
    EXPECT_TRUE(HoldsText(s, std::string("ab\0cde", 6)));

    // Once the cache is cleared, the recount stops at the first NUL.
    s.GetBuffer(0);
    // GetBuffer reset the cache, so only "ab" is counted now.
    EXPECT_EQ(s.GetLength(), 2);
}

TEST(StringLength, AnAppendedNulSurvivesTheCopyOfASharedBlock) {
    String s("ab");
    s.Append('\0');
    String copy(s);
    // Splitting off the shared block has to copy by the stored length of 3. A copy that stopped at
    // the first NUL would give "abc".
    copy.Append('c');
    EXPECT_TRUE(HoldsText(copy, std::string("ab\0c", 4)));
    EXPECT_TRUE(HoldsText(s, std::string("ab\0", 3)));
}

TEST(StringLength, AnUncountedSharedBlockIsCountedOnceForAll) {
    const String formatted = String::Format("%s", "counted");
    EXPECT_EQ(formatted.GetCachedLength(), -1);
    const String copy(formatted); // NOLINT(performance-unnecessary-copy-initialization): shares the block
    // The length is stored with the shared block, so counting through one holder fills it in for
    // the other.
    EXPECT_EQ(copy.GetLength(), 7);
    EXPECT_EQ(formatted.GetCachedLength(), 7);
}

TEST(StringFormat, FormatsWithTheCRuntimeRules) {
    EXPECT_TRUE(HoldsText(String::Format("%d.%d.%d.%d", 192, 168, 0, 1), "192.168.0.1"));
    EXPECT_TRUE(HoldsText(String::Format("[%-4s|%03x]", "ab", 10), "[ab  |00a]"));
    const String empty = String::Format("%s", "");
    EXPECT_NE(empty.GetCapacity(), 0) << "an empty output leaves an allocated block";
    EXPECT_TRUE(HoldsText(empty, ""));
}

// The C locale of a POSIX program cannot encode a wide character beyond ASCII, so its formatter fails and
// leaves meaningless bytes behind; the Windows runtime converts it through the ANSI code page instead.
TEST(StringFormat, AnOutputTheFormatterCannotProduceGivesTheEmptyText) {
#ifdef _WIN32
    const char* expected = "a\xE9z";
#else
    const char* expected = "";
#endif
    EXPECT_TRUE(HoldsText(String::Format("a%lsz", L"\xE9"), expected));
}

TEST(StringFormat, TriesDoubleTheRoomUntilTheOutputFitsAndCutsPast524287) {
    // Each try doubles the room, from 256 bytes up to 524288, and the NUL takes one byte of it. An
    // output of 255 therefore fits the first try, while 256 needs the second, where 512 bytes
    // round up to a capacity of 516.
    const struct {
        size_t Output, Length;
        int Capacity;
    } rows[] = {
        {255, 255, 260},          // first try, 256 bytes
        {256, 256, 516},          // second try, 512 bytes
        {511, 511, 516},          // second try, exactly full
        {524287, 524287, 524292}, // last try, exactly full
        {600000, 524287, 524292}, // cut
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Output);
        std::string text(row.Output, 'x');
        // Every thousandth character gets a changing letter, so a lost or repeated stretch shows
        // up, which it would not in a plain run of x.
        for (size_t i = 0; i < row.Output; i += 1000)
            text[i] = static_cast<char>('a' + i / 1000 % 26);
        const String s = String::Format("%s", text.c_str());
        EXPECT_EQ(s.GetCachedLength(), -1);
        EXPECT_TRUE(HoldsText(s, text.substr(0, row.Length)));
        EXPECT_EQ(s.GetCapacity(), row.Capacity);
    }
}

// Shared blocks copied, counted and released on several threads at once; run under ThreadSanitizer.
TEST(StringThreads, SharedValuesAreCopiedAndReleasedConcurrently) {
    const String shared("text shared by every thread");
    // Format leaves the length uncounted, so the first GetLength calls of several threads can meet
    // on the same empty cache.
    const String uncounted = String::Format("%s", "counted by every thread");
    constexpr int Threads = 8;
    constexpr int Rounds = 20000;
    std::vector<std::thread> threads;
    // Each thread counts in its own element, which needs no lock, and the totals are read only
    // after the join.
    std::vector<int> faults(Threads, 0);
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                String copy(shared);
                String another;
                another = copy;
                if (uncounted.GetLength() != 23)
                    ++faults[t];
                // The block is shared at this point, so the append must split off a private one
                // while other threads copy and release the same block.
                another.Append('!');
                if (another.Compare("text shared by every thread!") != 0 || copy.GetLength() != 27)
                    ++faults[t];
                String kept(uncounted); // NOLINT(performance-unnecessary-copy-initialization): shares it
                copy.Empty();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    // All copies are gone after the join. A lost update of the counter would leave a value other
    // than 1.
    EXPECT_EQ(shared.GetReferenceCount(), 1);
    EXPECT_EQ(uncounted.GetReferenceCount(), 1);
    EXPECT_TRUE(HoldsText(shared, "text shared by every thread"));
}
