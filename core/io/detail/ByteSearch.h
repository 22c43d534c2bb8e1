// Private to core/io: the search for the first of a few bytes in memory, sixteen bytes at a time.
#pragma once

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nxCore::detail {

/// The first byte from `from` up to `end` that equals one of `bytes`, or `end`. With SSE2 (every x86-64
/// processor) sixteen bytes are tested at a time; the rest, and other processors, go byte by byte. The
/// C runtime's memchr is not used: the Windows one goes byte by byte, and it takes one byte only.
template <typename... Bytes> const char* FindFirstOf(const char* from, const char* end, Bytes... bytes) {
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i matches = (_mm_cmpeq_epi8(chunk, _mm_set1_epi8(bytes)) | ...);
        const int hits = _mm_movemask_epi8(matches);
        if (hits != 0)
            return from + std::countr_zero(static_cast<unsigned>(hits));
    }
#endif
    for (; from < end; ++from)
        if (((*from == bytes) || ...))
            return from;
    return end;
}

} // namespace nxCore::detail
