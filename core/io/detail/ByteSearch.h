// Private to core/io: the search for the first of two bytes in memory, sixteen bytes at a time.
#pragma once

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nxCore::detail {

/// The first byte from `from` up to `end` that equals `a` or `b`, or `end`. With SSE2 (every x86-64
/// processor) sixteen bytes are tested at a time; the rest, and other processors, go byte by byte. The
/// C runtime's memchr is not used: the Windows one goes byte by byte.
inline const char* FindEitherByte(const char* from, const char* end, char a, char b) {
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(a);
    const __m128i second = _mm_set1_epi8(b);
    for (; end - from >= 16; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, first), _mm_cmpeq_epi8(chunk, second)));
        if (hits != 0)
            return from + std::countr_zero(static_cast<unsigned>(hits));
    }
#endif
    for (; from < end; ++from)
        if (*from == a || *from == b)
            return from;
    return end;
}

} // namespace nxCore::detail
