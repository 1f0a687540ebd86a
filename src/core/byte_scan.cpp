/*
 * Scans text in blocks of 64 bytes for '[' and one other byte, with portable, SSE2 and AVX2
 * versions that give the same results. The skip functions pass over blocks that hold neither byte;
 * the mask functions then tell, bit by bit, where in a block they stand. One process-wide choice,
 * made on first use from the environment or the processor, holds the kernel and its two functions,
 * and use_scan_kernel() can replace it. Whole blocks are read whatever the end of the text, so
 * callers must keep readable bytes behind it.
 */
#include "byte_scan.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Bit i of each mask speaks of at[i], the lowest bit of the first byte. digit_after looks one byte
// ahead, so 65 bytes must be readable, not 64. For "[7" at the start of a block, bit 0 is set in
// both open and digit_after.
void masks_portable(const char* at, char byte, block_masks& m) {
    m = {0, 0, 0};
    for (unsigned i = 0; i < 64; ++i) {
        m.open |= std::uint64_t{at[i] == '['} << i;
        m.byte |= std::uint64_t{at[i] == byte} << i;
        m.digit_after |= std::uint64_t{at[i + 1] >= '0' && at[i + 1] <= '9'} << i;
    }
}

// Returns the start of the first block with a hit, not the place of the hit. The last block is
// tested whole, so a byte behind `end` can count as a hit. Without one, the result may lie past
// `end`: 100 bytes give at + 128.
const char* skip_portable(const char* at, const char* end, char byte) {
    for (; at < end; at += 64)
        for (unsigned i = 0; i < 64; ++i)
            if (at[i] == '[' || at[i] == byte)
                return at;
    return at;
}

#if defined(__x86_64__)
const char* skip_sse2(const char* at, const char* end, char byte) {
    const __m128i open = _mm_set1_epi8('[');
    const __m128i wanted = _mm_set1_epi8(byte);
    for (; at < end; at += 64) {
        __m128i hit = _mm_setzero_si128();
        for (unsigned i = 0; i < 64; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, wanted)));
        }
        // The four compares are gathered into `hit` first, so that each block costs a single
        // branch.
        if (_mm_movemask_epi8(hit) != 0)
            return at;
    }
    return at;
}

// The attribute lets this one function use AVX2 while the rest is built for the baseline; it may
// run only where the processor has AVX2.
[[gnu::target("avx2")]] const char* skip_avx2(const char* at, const char* end, char byte) {
    const __m256i open = _mm256_set1_epi8('[');
    const __m256i wanted = _mm256_set1_epi8(byte);
    for (; at < end; at += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
        const __m256i hit =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, open), _mm256_cmpeq_epi8(a, wanted)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(b, open), _mm256_cmpeq_epi8(b, wanted)));
        // testz gives 1 when all bits are zero, so 0 here means that some byte matched.
        if (_mm256_testz_si256(hit, hit) == 0)
            return at;
    }
    return at;
}

void masks_sse2(const char* at, char byte, block_masks& m) {
    const __m128i open = _mm_set1_epi8('[');
    const __m128i wanted = _mm_set1_epi8(byte);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    m = {0, 0, 0};
    for (unsigned i = 0; i < 64; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 1));
        const __m128i from_zero = _mm_sub_epi8(next, zero);
        // One unsigned compare tests both bounds: '5' less '0' is 5, and min(5, 9) is 5 again, a
        // digit; '/' less '0' wraps to 255, whose minimum with 9 is 9, so it is none.
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, nine), from_zero);
        const auto bits = [](__m128i hit) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))};
        };
        m.open |= bits(_mm_cmpeq_epi8(v, open)) << i;
        m.byte |= bits(_mm_cmpeq_epi8(v, wanted)) << i;
        m.digit_after |= bits(digit) << i;
    }
}

[[gnu::target("avx2")]] void masks_avx2(const char* at, char byte, block_masks& m) {
    const __m256i open = _mm256_set1_epi8('[');
    const __m256i wanted = _mm256_set1_epi8(byte);
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    m = {0, 0, 0};
    for (unsigned i = 0; i < 64; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i + 1));
        const __m256i from_zero = _mm256_sub_epi8(next, zero);
        const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, nine), from_zero);
        // movemask returns a signed int. Without the cast to 32 unsigned bits, a hit in byte 31
        // would be sign-extended and set the upper half of the mask as well.
        m.open |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, open)))}
                  << i;
        m.byte |=
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, wanted)))}
            << i;
        m.digit_after |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(digit))} << i;
    }
}
#endif

quiet_skip_fn skip_of(scan_kernel kernel) {
    switch (kernel) {
#if defined(__x86_64__)
    case scan_kernel::sse2:
        return skip_sse2;
    case scan_kernel::avx2:
        return skip_avx2;
#endif
    default:
        return skip_portable;
    }
}

block_mask_fn function_of(scan_kernel kernel) {
    switch (kernel) {
#if defined(__x86_64__)
    case scan_kernel::sse2:
        return masks_sse2;
    case scan_kernel::avx2:
        return masks_avx2;
#endif
    default:
        return masks_portable;
    }
}

scan_kernel best_available() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? scan_kernel::avx2 : scan_kernel::sse2;
#else
    return scan_kernel::portable;
#endif
}

// The name must match exactly and its kernel must be able to run here; otherwise the choice falls
// to best_available(). `names` is indexed by the enumerator's value, so its order must follow that
// of scan_kernel.
scan_kernel from_environment() {
    static const char* const names[] = {"portable", "sse2", "avx2"};
    if (const char* asked = std::getenv("RENUMBER_FOOTNOTES_SCAN"))
        for (const auto k : {scan_kernel::portable, scan_kernel::sse2, scan_kernel::avx2})
            if (std::strcmp(asked, names[static_cast<int>(k)]) == 0 && scan_kernel_available(k))
                return k;
    return best_available();
}

// Kept as one value so that the kernel reported and the two functions handed out belong together.
struct chosen_kernel {
    scan_kernel kernel;
    block_mask_fn fn;
    quiet_skip_fn skip;
};

// The environment is read once, at the first call; changing it later has no effect.
chosen_kernel& chosen() {
    static chosen_kernel c = [] {
        const scan_kernel k = from_environment();
        return chosen_kernel{k, function_of(k), skip_of(k)};
    }();
    return c;
}

} // namespace

bool scan_kernel_available(scan_kernel kernel) {
#if defined(__x86_64__)
    if (kernel == scan_kernel::avx2)
        return __builtin_cpu_supports("avx2");
    // SSE2 is part of every x86-64 processor, so only AVX2 needs asking for.
    return true;
#else
    return kernel == scan_kernel::portable;
#endif
}

scan_kernel active_scan_kernel() {
    return chosen().kernel;
}

// Returns the kernel in use before, which lets a caller put it back. A kernel that cannot run here
// leaves the choice as it was. Function pointers fetched earlier stay those of the old kernel.
scan_kernel use_scan_kernel(scan_kernel kernel) {
    const scan_kernel before = chosen().kernel;
    if (scan_kernel_available(kernel))
        chosen() = {kernel, function_of(kernel), skip_of(kernel)};
    return before;
}

block_mask_fn current_block_mask_fn() {
    return chosen().fn;
}

quiet_skip_fn current_quiet_skip_fn() {
    return chosen().skip;
}
