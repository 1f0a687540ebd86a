/*
 * Presents the part of another stream buffer between two offsets as a stream of its own, with
 * positions counted from the start of that part. The source is sought anew before each refill, so
 * its position may be moved in between. `next` is the offset just past the bytes held; the reading
 * position is worked out from it and the bytes unread.
 */
#include "window_buffer.hpp"

#include <algorithm>

window_buffer::window_buffer(std::streambuf* source, std::uint64_t start, std::uint64_t end)
    : source(source), start(start), end(end), area(new char[capacity]) {
    setg(area.get(), area.get(), area.get());
}

window_buffer::int_type window_buffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // A seek may have put `next` past the end; stopping here also keeps the subtraction below from
    // wrapping.
    if (end != open_ended && start + next >= end)
        return traits_type::eof();
    const std::uint64_t want = std::min<std::uint64_t>(capacity, end - start - next);
    if (source->pubseekpos(static_cast<std::streamoff>(start + next), std::ios_base::in) == pos_type(-1))
        return traits_type::eof();
    const std::streamsize got = source->sgetn(area.get(), static_cast<std::streamsize>(want));
    if (got <= 0)
        return traits_type::eof();
    next += static_cast<std::uint64_t>(got);
    setg(area.get(), area.get(), area.get() + got);
    return traits_type::to_int_type(*gptr());
}

window_buffer::pos_type window_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    if (!(which & std::ios_base::in) || dir == std::ios_base::end)
        return pos_type(off_type(-1));
    const auto buffered = static_cast<std::uint64_t>(egptr() - eback());
    // With `next` at 100 and 40 bytes unread, the reader stands at 60.
    const std::uint64_t here = next - static_cast<std::uint64_t>(egptr() - gptr());
    const auto target = static_cast<std::int64_t>(dir == std::ios_base::beg ? 0 : here) + off;
    if (target < 0)
        return pos_type(off_type(-1));
    const auto at = static_cast<std::uint64_t>(target);
    // Within the bytes buffered: no read.
    if (at >= next - buffered && at <= next) {
        setg(eback(), egptr() - (next - at), egptr());
        return pos_type(off_type(at));
    }
    // Nothing is read yet: the emptied area makes the next read refill from here.
    next = at;
    setg(area.get(), area.get(), area.get());
    return pos_type(off_type(at));
}

window_buffer::pos_type window_buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}
