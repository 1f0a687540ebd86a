// Finding bytes by masks: where in 64 bytes a "[" stands, a given byte
// stands, and a digit follows, as the bits of three words. On x86-64 with
// SSE2 (always there) or AVX2 (when the processor has it); elsewhere, and
// when asked, by a portable loop.
#pragma once

#include <cstdint>

enum class scan_kernel { portable, sse2, avx2 };

// Of the 64 bytes from some place: bit i is set where byte i is "[", where
// it is the byte asked for, and where byte i + 1 is an ASCII digit.
struct block_masks {
    std::uint64_t open;
    std::uint64_t byte;
    std::uint64_t digit_after;
};

// Fills `m` for the 64 bytes from `at`; those and the byte after them must
// be readable.
using block_mask_fn = void (*)(const char* at, char byte, block_masks& m);
// From `at` on, in steps of 64 bytes, the first place whose 64 bytes hold a
// "[" or `byte`; `end` or a place past it where none does before `end`. The
// bytes up to 64 past `end` must be readable. A run of text without either
// costs one call, not one per 64 bytes.
using quiet_skip_fn = const char* (*)(const char* at, const char* end, char byte);

// The kernel in use: the best the processor has, unless the environment
// variable RENUMBER_FOOTNOTES_SCAN names another ("portable", "sse2",
// "avx2"; one the processor lacks is not taken). Read once.
scan_kernel active_scan_kernel();
// Whether this processor can run `kernel`.
bool scan_kernel_available(scan_kernel kernel);
// For tests: the kernel used from now on, if available; returns the one
// used before.
scan_kernel use_scan_kernel(scan_kernel kernel);
block_mask_fn current_block_mask_fn();
quiet_skip_fn current_quiet_skip_fn();

// Steps through a region, 64 bytes at a time, to the places where a
// reference may start ("[" and a digit) or where `byte` stands, or to
// every "[" and `byte`, without a call per place. The region's bytes and
// 64 past its end must be readable; the bytes past the end are never
// reported. Each call starts at or after the place the last one returned.
class byte_finder {
public:
    byte_finder(const char* begin, const char* end, char byte)
        : block(begin), end(end), byte(byte), mask_of(current_block_mask_fn()),
          skip_quiet(current_quiet_skip_fn()) {
        load();
    }

    // The first place from `from` on where "[" and a digit, or `byte`,
    // stand; `end` when there is none.
    const char* next_reference_or_byte(const char* from) {
        return next(from, [](const block_masks& m) { return (m.open & m.digit_after) | m.byte; });
    }
    // The first place from `from` on where "[" or `byte` stands.
    const char* next_open_or_byte(const char* from) {
        return next(from, [](const block_masks& m) { return m.open | m.byte; });
    }

private:
    template <class Bits>
    const char* next(const char* from, Bits bits) {
        if (from >= block + 64) {
            block = from;
            load();
        }
        while (block < end) {
            const auto skip = static_cast<unsigned>(from > block ? from - block : 0);
            if (const std::uint64_t m = bits(masks) & (~std::uint64_t{0} << skip); m != 0) {
                const char* hit = block + __builtin_ctzll(m);
                return hit < end ? hit : end;
            }
            block = skip_quiet(block + 64, end, byte);
            load();
        }
        return end;
    }
    void load() {
        if (block < end)
            mask_of(block, byte, masks);
    }

    const char* block;
    const char* end;
    char byte;
    block_mask_fn mask_of;
    quiet_skip_fn skip_quiet;
    block_masks masks{0, 0, 0};
};
