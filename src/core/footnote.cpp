/*
 * Keeps one counter per thread, starting at 0, changeable by callers.
 */
#include "footnote.hpp"

std::uint32_t& footnote_counter() {
    thread_local std::uint32_t counter = 0;
    return counter;
}
