// Array and StringArray: storage in steps of 16 elements, element construction and destruction, ownership.
#include "core/text/Array.h"

#include <gtest/gtest.h>
#include <utility>

#include "core/text/String.h"

using namespace nxCore;

namespace {

// An element that counts how many of its kind are alive; relocatable, since it holds no address of itself.
struct Counted {
    static inline int Alive = 0;
    int Value = 0;

    Counted() { ++Alive; }
    explicit Counted(int value) : Value(value) { ++Alive; }
    Counted(const Counted& other) : Value(other.Value) { ++Alive; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --Alive; }
};

} // namespace

template <> struct nxCore::IsRelocatable<Counted> : std::true_type {};

namespace {

// An element that owns an Array: it cannot be copied, only moved.
struct Holder {
    Array<Counted> Inner;
};

} // namespace

template <> struct nxCore::IsRelocatable<Holder> : std::true_type {};

namespace {

class ArrayTest : public testing::Test {
protected:
    void SetUp() override { Counted::Alive = 0; }
    void TearDown() override { EXPECT_EQ(Counted::Alive, 0) << "every element was destroyed"; }
};

#ifdef NDEBUG
constexpr bool RangeChecked = false; // the index checks are asserts, compiled out of this build
#else
constexpr bool RangeChecked = true;
#endif

// Writes every slot, so AddressSanitizer catches storage smaller than the count.
void TouchAll(Array<Counted>& array) {
    for (auto& element : array)
        element.Value += 1;
}

} // namespace

TEST(ArrayCapacity, IsTheCountRoundedUpToSixteen) {
    const struct {
        int Count, Capacity;
    } rows[] = {{-3, 0}, {0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {1000, 1008}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Count);
        EXPECT_EQ(Array<int>::CapacityFor(row.Count), row.Capacity);
    }
}

TEST_F(ArrayTest, AddReturnsTheOldCountAndKeepsEveryElement) {
    Array<Counted> array;
    EXPECT_EQ(array.begin(), nullptr) << "no storage while empty";
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(array.Add(Counted(i)), i);
    EXPECT_EQ(array.GetSize(), 40);
    EXPECT_EQ(Counted::Alive, 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(array.GetAt(i).Value, i);
}

TEST_F(ArrayTest, SetSizeConstructsNewSlotsAndDestroysRemovedOnes) {
    Array<Counted> array;
    array.SetSize(17);
    EXPECT_EQ(Counted::Alive, 17);
    TouchAll(array);
    array.SetSize(16);
    EXPECT_EQ(Counted::Alive, 16);
    TouchAll(array);
    array.SetSize(33);
    EXPECT_EQ(Counted::Alive, 33);
    TouchAll(array);
    EXPECT_EQ(array.GetAt(32).Value, 1) << "new slots are freshly constructed";
    EXPECT_EQ(array.GetAt(0).Value, 3);
    array.SetSize(33);
    EXPECT_EQ(Counted::Alive, 33);
    array.SetSize(-1);
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(Counted::Alive, 0);
    EXPECT_EQ(array.begin(), nullptr) << "the storage is freed";
}

TEST_F(ArrayTest, DestructionDestroysEveryElement) {
    {
        Array<Counted> array;
        array.SetSize(20);
        array.Add(Counted(7));
        EXPECT_EQ(Counted::Alive, 21);
    }
    EXPECT_EQ(Counted::Alive, 0);
}

// Growth moves the storage the element lives in; the new slot must still get its value.
TEST_F(ArrayTest, AddingAnElementOfTheSameArrayIsSafeAcrossGrowth) {
    Array<Counted> array;
    for (int i = 0; i < 16; ++i)
        array.Add(Counted(100 + i));
    EXPECT_EQ(array.Add(array.GetAt(15)), 16);
    EXPECT_EQ(array.GetAt(16).Value, 115);

    StringArray strings;
    strings.SetSize(32);
    strings.GetAt(0) = "first";
    EXPECT_EQ(strings.Add(strings.GetAt(0)), 32);
    EXPECT_STREQ(strings.GetAt(32).GetString(), "first");
    EXPECT_EQ(strings.GetAt(0).GetReferenceCount(), 2);
}

// A move hands the storage over, leaving the source empty; a move assignment first destroys what the
// target held. An element that holds an Array can be added only by moving it.
TEST_F(ArrayTest, MovingHandsTheStorageOverAndLeavesTheSourceEmpty) {
    Array<Counted> source;
    for (int i = 0; i < 20; ++i)
        source.Add(Counted(i));
    const Counted* storage = source.begin();
    Array<Counted> moved(std::move(source));
    EXPECT_EQ(Counted::Alive, 20) << "nothing copied or destroyed";
    EXPECT_EQ(moved.begin(), storage);
    EXPECT_EQ(moved.GetSize(), 20);
    // NOLINTBEGIN(bugprone-use-after-move): the moved-from array is what is under test
    EXPECT_EQ(source.GetSize(), 0);
    EXPECT_EQ(source.begin(), nullptr);
    EXPECT_EQ(source.Add(Counted(5)), 0) << "the moved-from array is usable";
    source.SetSize(0);
    // NOLINTEND(bugprone-use-after-move)

    Array<Counted> target;
    target.SetSize(5);
    EXPECT_EQ(Counted::Alive, 25);
    target = std::move(moved);
    EXPECT_EQ(Counted::Alive, 20) << "the target's own elements were destroyed";
    EXPECT_EQ(target.begin(), storage);
    EXPECT_EQ(target.GetAt(19).Value, 19);

    Array<Holder> holders;
    Holder holder;
    holder.Inner.Add(Counted(7));
    ASSERT_EQ(holders.Add(std::move(holder)), 0);
    EXPECT_EQ(holders.GetAt(0).Inner.GetAt(0).Value, 7);
    EXPECT_EQ(holder.Inner.GetSize(), 0); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(Counted::Alive, 21);
}

TEST(StringArray, NewSlotsAreEmptyStrings) {
    StringArray strings;
    strings.SetSize(3);
    for (const String& s : strings) {
        EXPECT_EQ(s.GetCapacity(), 0);
        EXPECT_EQ(s.GetLength(), 0);
    }
    Array<const char*> pointers;
    pointers.SetSize(3);
    for (const char* p : pointers)
        EXPECT_EQ(p, nullptr);
}

TEST(StringArray, HoldsOneReferenceToEachElement) {
    const String text("shared");
    {
        StringArray strings;
        EXPECT_EQ(strings.Add(text), 0);
        strings.Add(text);
        EXPECT_EQ(text.GetReferenceCount(), 3);
        EXPECT_EQ(strings.GetAt(1).GetString(), text.GetString());

        strings.GetAt(1) = String("replaced");
        EXPECT_EQ(text.GetReferenceCount(), 2);
        strings.SetSize(0);
        EXPECT_EQ(text.GetReferenceCount(), 1);
        strings.Add(text);
        EXPECT_EQ(text.GetReferenceCount(), 2);
    }
    EXPECT_EQ(text.GetReferenceCount(), 1) << "destruction released it";
}

TEST(ArrayDeathTest, GetAtStopsADebugBuildOutsideTheElements) {
    Array<int> array;
    ASSERT_TRUE(array.SetSize(3));
    array.GetAt(2) = 7;
    EXPECT_EQ(std::as_const(array).GetAt(0), 0) << "the first and last index pass the check";
    EXPECT_EQ(std::as_const(array).GetAt(2), 7);
    if (!RangeChecked)
        return;
    // One past the end lies within the 16-element storage, where AddressSanitizer sees nothing wrong.
    EXPECT_DEATH(array.GetAt(3), "index < Count");
    EXPECT_DEATH(std::as_const(array).GetAt(3), "index < Count");
    EXPECT_DEATH(array.GetAt(-1), "index >= 0");
}
