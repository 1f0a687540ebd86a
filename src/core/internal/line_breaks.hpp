// Counting line breaks in bytes held in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The "\n" in the `size` bytes at `at`: 16 bytes a step, the matches summed
// in byte lanes that are folded before any can overflow.
inline std::uint64_t count_line_breaks(const char* at, std::size_t size) {
    std::uint64_t n = 0;
    const char* const end = at + size;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - at >= 16) {
        // A lane counts at most 255 matches.
        const std::size_t steps = std::min<std::size_t>(static_cast<std::size_t>(end - at) / 16, 255);
        __m128i lanes = zero;
        for (std::size_t i = 0; i < steps; ++i, at += 16)
            lanes = _mm_sub_epi8(lanes,
                                 _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lf));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        n += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; at < end; ++at)
        n += *at == '\n' ? 1 : 0;
    return n;
}
