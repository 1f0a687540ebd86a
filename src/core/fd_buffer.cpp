/*
 * Moves bytes between descriptors, memory or a sink and the stream classes, with buffers of their
 * own. input_buffer refills its area through underflow() or fill_to() and tracks in end_offset the
 * file offset just behind the buffered bytes, which lets seekoff() reach buffered places without a
 * system call. positional_buffer reads by offset and leaves the descriptor's position alone.
 * output_buffer collects bytes until drain() passes them on, either from its own area or by
 * swapping areas with the sink. Failed reads, writes and file seeks are thrown as exceptions, and
 * interrupted reads and writes are repeated.
 */
#include "fd_buffer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

read_error::read_error(int errnum) : std::system_error(errnum, std::generic_category()) {}

write_error::write_error(int errnum) : std::system_error(errnum, std::generic_category()) {}

// Reads fill at most `capacity` bytes; the zeroed bytes behind them let code that looks a little
// past the buffered end stay inside the allocation.
input_buffer::input_buffer() : area(new char[capacity + std::max(slack, scan_slack)]()) {
    setg(area.get(), area.get(), area.get());
}

input_buffer::~input_buffer() {
    release();
}

// The offset starts where the descriptor stands, not at 0. For a pipe lseek fails and end_offset
// stays negative, which marks the position as unknown.
void input_buffer::attach(int descriptor, bool take_ownership) {
    release();
    fd = descriptor;
    owned = take_ownership;
    end_offset = ::lseek(fd, 0, SEEK_CUR);
}

// The bytes are not copied, so they must outlive their use here. The whole text is the get area
// from the start, and `ended` keeps fill_to() from reading a descriptor.
void input_buffer::attach_memory(const char* data, std::size_t size) {
    release();
    in_memory = true;
    ended = true;
    end_offset = static_cast<off_t>(size);
    // The area is only ever read: no refill moves bytes within it.
    char* bytes = const_cast<char*>(data);
    setg(bytes, bytes, bytes + size);
}

// Doubles the next read up to the capacity. After a seek the sizes run 512, 1024, 2048 and so on,
// so a short look at a distant place costs little while a long pass soon reads at full size.
std::size_t input_buffer::read_size(std::size_t room) {
    const std::size_t size = std::min(next_read, room);
    next_read = std::min(capacity, 2 * next_read);
    return size;
}

// A failure to close a descriptor that was only read loses nothing.
void input_buffer::release() {
    if (owned)
        ::close(fd);
    fd = -1;
    owned = false;
    in_memory = false;
    ended = false;
    end_offset = -1;
    next_read = capacity;
    setg(area.get(), area.get(), area.get());
}

input_buffer::int_type input_buffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (in_memory)
        return traits_type::eof();
    ssize_t got;
    const std::size_t size = read_size(capacity);
    do
        got = ::read(fd, area.get(), size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        throw read_error(errno);
    // Set anew by each read, so an input that has grown since its end was met is read on by a
    // later call.
    ended = got == 0;
    if (observer != nullptr && got > 0)
        observer->bytes_read(static_cast<std::uint64_t>(std::max<off_t>(end_offset, 0)), area.get(),
                             static_cast<std::size_t>(got));
    // Moved only after the observer was called, which is told the offset of the first byte read.
    if (end_offset >= 0)
        end_offset += got;
    setg(area.get(), area.get(), area.get() + got);
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

// Makes at least `want` unread bytes contiguous, or fewer if the input ends first. `want` must not
// exceed the capacity, since a read of no bytes would be taken for the end. Unread bytes move to
// the front of the area, so pointers into it no longer hold after a refill.
void input_buffer::fill_to(std::size_t want) {
    if (static_cast<std::size_t>(egptr() - gptr()) >= want || ended)
        return;
    const auto kept = static_cast<std::size_t>(egptr() - gptr());
    std::memmove(area.get(), gptr(), kept);
    std::size_t filled = kept;
    while (filled < want) {
        ssize_t got;
        const std::size_t size = read_size(capacity - filled);
        do
            got = ::read(fd, area.get() + filled, size);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            // The bytes gathered so far stay readable, in step with end_offset, before the failure
            // is thrown.
            setg(area.get(), area.get(), area.get() + filled);
            throw read_error(errno);
        }
        if (got == 0) {
            ended = true;
            break;
        }
        if (observer != nullptr)
            observer->bytes_read(static_cast<std::uint64_t>(std::max<off_t>(end_offset, 0)),
                                 area.get() + filled, static_cast<std::size_t>(got));
        filled += static_cast<std::size_t>(got);
        if (end_offset >= 0)
            end_offset += got;
    }
    setg(area.get(), area.get(), area.get() + filled);
}

// Short runs that are already buffered take the first branch; others are passed on piece by piece
// as the area is refilled. The result is less than `n` only when the input ends.
std::size_t input_buffer::copy_to(output_buffer& out, std::size_t n) {
    if (n <= slack && n <= static_cast<std::size_t>(egptr() - gptr())) {
        out.put_within<slack>(gptr(), n);
        gbump(static_cast<int>(n));
        return n;
    }
    std::size_t copied = 0;
    while (copied < n) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
            break;
        const std::size_t take = std::min(static_cast<std::size_t>(egptr() - gptr()), n - copied);
        out.put(gptr(), take);
        gbump(static_cast<int>(take));
        copied += take;
    }
    return copied;
}

// Leaves the read position just after the first `c`. When there is none, the rest of the input is
// consumed and the result is false.
bool input_buffer::skip_past(char c) {
    while (true) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
            return false;
        const void* hit = std::memchr(gptr(), c, static_cast<std::size_t>(egptr() - gptr()));
        if (hit != nullptr) {
            setg(eback(), static_cast<char*>(const_cast<void*>(hit)) + 1, egptr());
            return true;
        }
        setg(eback(), egptr(), egptr());
    }
}

// Goes as skip_past() does, but writes what it passes, `c` included. Without a `c` the rest has
// been written all the same when false is returned.
bool input_buffer::copy_past(output_buffer& out, char c) {
    while (true) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
            return false;
        const void* hit = std::memchr(gptr(), c, static_cast<std::size_t>(egptr() - gptr()));
        const char* stop = hit != nullptr ? static_cast<const char*>(hit) + 1 : egptr();
        out.put(gptr(), static_cast<std::size_t>(stop - gptr()));
        setg(eback(), const_cast<char*>(stop), egptr());
        if (hit != nullptr)
            return true;
    }
}

input_buffer::pos_type input_buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                             std::ios_base::openmode which) {
    if (!(which & std::ios_base::in))
        return {off_type(-1)};
    if (in_memory) {
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? gptr() - eback()
                                                          : egptr() - eback();
        const off_type at = base + off;
        // The place just behind the last byte is allowed: reading there gives end of file.
        if (at < 0 || at > egptr() - eback())
            return {off_type(-1)};
        setg(eback(), eback() + at, egptr());
        return {at};
    }
    if (fd < 0)
        return {off_type(-1)};
    // A place among the buffered bytes is reached without reading again.
    if (dir == std::ios_base::beg && end_offset >= 0) {
        // With end_offset 1000 and 400 bytes in the area, the area starts at 600, and a seek to
        // 700 only sets the read pointer 100 bytes into it. A seek to 1000 leaves the area used
        // up, and the next read goes on from there.
        const off_t start = end_offset - (egptr() - eback());
        if (off >= start && off <= end_offset) {
            setg(eback(), eback() + (off - start), egptr());
            return {off};
        }
    }
    int whence = SEEK_SET;
    // Asking for the present place of a file comes this way too: it moves the descriptor back to
    // the first unread byte and drops the buffer.
    if (dir == std::ios_base::cur) {
        whence = SEEK_CUR;
        // The descriptor stands after the buffered bytes not yet consumed.
        off -= egptr() - gptr();
    } else if (dir == std::ios_base::end) {
        whence = SEEK_END;
    }
    // A failed seek of a file is a failure to read it, not a place that
    // cannot be reached.
    const off_t at = ::lseek(fd, off, whence);
    if (at < 0)
        throw read_error(errno);
    // The buffered bytes belong to the old place, so the area is emptied and the end is unknown
    // again.
    ended = false;
    end_offset = at;
    next_read = 512;
    setg(area.get(), area.get(), area.get());
    return {at};
}

input_buffer::pos_type input_buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// Repeats short reads, so a result below `n` means that the file ended. The descriptor's own
// position is neither used nor moved.
std::size_t read_at(int fd, char* to, std::size_t n, std::uint64_t at) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t step = ::pread(fd, to + got, n - got, static_cast<off_t>(at + got));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            throw read_error(errno);
        if (step == 0)
            break;
        got += static_cast<std::size_t>(step);
    }
    return got;
}

// write() may take only part of the bytes; the loop goes on with the rest until all are written.
void write_all(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, s, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw write_error(errno);
        }
        s += put;
        n -= static_cast<std::size_t>(put);
    }
}

positional_buffer::positional_buffer(int descriptor) : fd(descriptor), area(new char[capacity]) {
    setg(area.get(), area.get(), area.get());
}

// Goes on from `next`, this buffer's own offset, so other readers of the same descriptor do not
// disturb it.
positional_buffer::int_type positional_buffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    ssize_t got;
    do
        got = ::pread(fd, area.get(), capacity, next);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        throw read_error(errno);
    next += got;
    setg(area.get(), area.get(), area.get() + got);
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

output_buffer::output_buffer(int descriptor) : fd(descriptor), area(new char[capacity]) {
    setp(area.get(), area.get() + capacity);
}

// A sink may lend the area to fill, which must hold `capacity` bytes. If it lends none, the buffer
// allocates its own, and a null `area` is what later tells drain() that areas are swapped.
output_buffer::output_buffer(output_sink& sink) : fd(-1), sink(&sink) {
    char* lent = sink.lend();
    if (lent == nullptr) {
        area.reset(new char[capacity]);
        lent = area.get();
    }
    setp(lent, lent + capacity);
}

void output_buffer::write_all(const char* s, std::size_t n) {
    if (sink != nullptr)
        sink->write(s, n);
    else
        ::write_all(fd, s, n);
}

// With lent areas the full one is handed over without a copy and the next one takes its place;
// otherwise the bytes are written out and the same area is used again.
void output_buffer::drain() {
    if (sink != nullptr && area == nullptr) {
        // Until the sink gives the next area, none is filled: after a
        // failure nothing more is buffered.
        char* const full = pbase();
        const auto n = static_cast<std::size_t>(pptr() - full);
        setp(full, full);
        char* const next = sink->hand_over(full, n);
        setp(next, next + capacity);
        return;
    }
    const char* begin = pbase();
    const auto n = static_cast<std::size_t>(pptr() - begin);
    // Empty the area first: after a failure the same bytes are not retried.
    setp(area.get(), area.get() + capacity);
    write_all(begin, n);
}

// Draining first makes room for `ch`. With end of file as the argument it only drains, and still
// returns a value that means success.
output_buffer::int_type output_buffer::overflow(int_type ch) {
    drain();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize output_buffer::xsputn(const char* s, std::streamsize n) {
    const auto size = static_cast<std::size_t>(n);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(n));
        return n;
    }
    // What is buffered goes out first, so the order is kept even when `s` then bypasses the area.
    // Pieces of `capacity` bytes or more are written directly, since copying them would save no
    // call.
    drain();
    if (size < capacity) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(n));
    } else {
        write_all(s, size);
    }
    return n;
}

// A failure leaves here as an exception, not as the -1 that streams usually test for.
int output_buffer::sync() {
    drain();
    return 0;
}
