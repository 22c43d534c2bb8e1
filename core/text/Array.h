// Array: the growable array template, whose capacity is always its count rounded up to 16 elements.
#pragma once

#include <cassert>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace nxCore {

/// Element types whose bytes may be moved by realloc: plain values and pointers, and types that declare
/// themselves so (String does, being one pointer to shared storage).
template <typename T> struct IsRelocatable : std::is_trivially_copyable<T> {};

/// Elements stored by value in one heap block of capacity(count) = (count + 15) & ~15 elements; there is
/// no storage while the count is 0. New slots are value-initialised (zero for plain values, the empty
/// String for a StringArray); removed slots are destroyed. An Array owns its storage and is not copied; a new
/// one may take another's.
///
/// Heap exhaustion leaves the array as it was: SetSize reports false and Add returns -1.
template <typename T> class Array {
    static_assert(IsRelocatable<T>::value, "Array moves its elements with realloc");

public:
    Array() noexcept = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    /// Takes the other's elements and storage, neither copied nor destroyed; the other is left empty.
    Array(Array&& other) noexcept : Items(other.Items), Count(other.Count) {
        other.Items = nullptr;
        other.Count = 0;
    }
    ~Array() { SetSize(0); }

    /// Capacity, in elements, that the storage has for a given count.
    static constexpr int CapacityFor(int count) {
        return count <= 0 ? 0 : static_cast<int>((static_cast<unsigned>(count) + 15u) & ~15u);
    }

    int GetSize() const { return Count; }

    /// The index must lie within 0 ... GetSize() - 1. Checked by assert only, so in a debug build: the
    /// slack of the storage would hide an index past the end from AddressSanitizer.
    T& GetAt(int index) {
        assert(index >= 0 && index < Count);
        return Items[index];
    }
    const T& GetAt(int index) const {
        assert(index >= 0 && index < Count);
        return Items[index];
    }

    /// Grows by constructing slots after resizing the storage, or shrinks by destroying slots before it.
    /// A negative count counts as 0. Returns false, with nothing changed, when the storage cannot grow.
    bool SetSize(int newCount) {
        if (newCount < 0)
            newCount = 0;
        if (newCount > Count) {
            if (!ResizeStorage(newCount))
                return false;
            for (int i = Count; i < newCount; ++i)
                new (&Items[i]) T();
        } else if (newCount < Count) {
            for (int i = newCount; i < Count; ++i)
                Items[i].~T();
            ResizeStorage(newCount);
        }
        Count = newCount;
        return true;
    }

    /// Appends a copy of the element and returns its index, or -1 when the storage cannot grow. The element
    /// may live in this same array: it is copied before the storage moves.
    int Add(const T& element) {
        T copy(element);
        if (!SetSize(Count + 1))
            return -1;
        Items[Count - 1] = std::move(copy);
        return Count - 1;
    }

    T* begin() { return Items; }
    T* end() { return Items + Count; }
    const T* begin() const { return Items; }
    const T* end() const { return Items + Count; }

private:
    bool ResizeStorage(int newCount) {
        const int newCapacity = CapacityFor(newCount);
        if (newCapacity == CapacityFor(Count))
            return true;
        if (newCapacity == 0) {
            std::free(Items);
            Items = nullptr;
            return true;
        }
        // IsRelocatable vouches that the elements survive being moved bytewise. T may be a pointer type.
        // NOLINTNEXTLINE(bugprone-sizeof-expression)
        void* storage = std::realloc(static_cast<void*>(Items), static_cast<size_t>(newCapacity) * sizeof(T));
        if (!storage)
            return newCount < Count; // a shrink that fails keeps the larger block, which is still valid
        Items = static_cast<T*>(storage);
        return true;
    }

    T* Items = nullptr;
    int Count = 0;
};

} // namespace nxCore
