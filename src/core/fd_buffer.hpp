// Stream buffers over POSIX file descriptors that keep the system's reason
// for a failed read or write. A failure throws read_error or write_error out
// of the buffer; a stream with badbit in its exceptions() passes it on to the
// caller, so a read error is never taken for the end of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>

class read_error : public std::system_error {
public:
    explicit read_error(int errnum);
};

class write_error : public std::system_error {
public:
    explicit write_error(int errnum);
};

// Up to `n` bytes of the descriptor's file at offset `at`, read without
// moving the descriptor; fewer only where the file ends. Throws read_error.
std::size_t read_at(int fd, char* to, std::size_t n, std::uint64_t at);

// All `n` bytes written to the descriptor, a short write continued.
// Throws write_error.
void write_all(int fd, const char* s, std::size_t n);

class output_buffer;

// Sees the bytes an input_buffer reads from its descriptor, as they are
// read, with the offset of the first: what a caller needs to count or check
// what was read without reading it again. A byte read twice (the input read
// once more from its start, as some readers do before indexing) is seen
// twice, at the same offset. The offset is that of the descriptor when the
// buffer was attached, from which it counts on; 0 where the descriptor
// cannot tell.
class read_observer {
public:
    virtual void bytes_read(std::uint64_t offset, const char* data, std::size_t size) = 0;

protected:
    read_observer() = default;
    read_observer(const read_observer&) = default;
    read_observer& operator=(const read_observer&) = default;
    ~read_observer() = default;
};

class input_buffer : public std::streambuf {
public:
    static constexpr std::size_t capacity = std::size_t{64} * 1024;
    // Bytes readable past the end of the area, so that a short copy can move
    // a fixed span; they are never taken as input.
    static constexpr std::size_t slack = 32;
    // Bytes readable past the end of what look_ahead() shows, for scans
    // that load 64 bytes at a time; they are never taken as input.
    static constexpr std::size_t scan_slack = 64;
    // Bytes readable past bytes in memory that the buffer reads in place.
    static constexpr std::size_t memory_slack = scan_slack > slack ? scan_slack : slack;

    input_buffer();
    ~input_buffer() override;
    input_buffer(const input_buffer&) = delete;
    input_buffer& operator=(const input_buffer&) = delete;

    // Reads `descriptor` from where it stands; closes it when done with it
    // if `take_ownership`.
    void attach(int descriptor, bool take_ownership);
    // Reads the `size` bytes at `data` in place, without a copy, and seeks
    // anywhere among them. The caller keeps them unchanged while the buffer
    // is attached, and `memory_slack` bytes past them readable.
    void attach_memory(const char* data, std::size_t size);
    int descriptor() const { return fd; }
    // Shows every read from now on to `o` (nullptr: to none).
    void observe(read_observer* o) { observer = o; }
    read_observer* observing() const { return observer; }

    // At least `want` bytes from the next one, or all that is left of the
    // input when that is less, seen in place and not consumed. What is left
    // is moved to the front of the area when more is read, so that the bytes
    // wanted are never cut by a refill; the view is valid until the next
    // read of the buffer. `want` is at most the capacity.
    std::string_view look_ahead(std::size_t want) {
        if (static_cast<std::size_t>(egptr() - gptr()) < want && !ended)
            fill_to(want);
        return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
    }
    // Consumes `n` of the bytes look_ahead() showed.
    void consume(std::size_t n) { gbump(static_cast<int>(n)); }
    // The bytes read and not yet consumed, in place, without a read; `slack`
    // bytes past them are readable. Valid until the next read.
    std::string_view buffered() const { return {gptr(), static_cast<std::size_t>(egptr() - gptr())}; }
    // Whether every byte of the input has been consumed.
    bool exhausted() const { return gptr() == egptr() && ended; }
    // Whether what look_ahead() shows is all that is left of the input.
    bool ends_in_view() const { return ended; }

    // The printing pass's copy, without a stop in a buffer of its own:
    // moves up to `n` bytes from here straight into `out`, and returns how
    // many there were before the end of input.
    std::size_t copy_to(output_buffer& out, std::size_t n);
    // Consumes the bytes up to and including the next `c`; false when the
    // input ends first.
    bool skip_past(char c);
    // The same, moving them into `out`.
    bool copy_past(output_buffer& out, char c);

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    void release();

    // Reads until at least `want` bytes are buffered or the input ends.
    void fill_to(std::size_t want);

    // The next read's size: 512 bytes after a seek, which usually wants a
    // few bytes somewhere else (a footnote block printed out of order; 4 KiB
    // read a whole extra pass of the document for those), doubling up to
    // the capacity while reading goes on.
    std::size_t read_size(std::size_t room);

    int fd = -1;
    bool owned = false;
    bool in_memory = false; // the area is the caller's bytes, all of them

    bool ended = false;    // a read found the end of input, since the last seek
    off_t end_offset = -1; // the file offset of egptr(), when known
    std::size_t next_read = capacity;
    std::unique_ptr<char[]> area;
    read_observer* observer = nullptr;
};

// Reads a regular file from its first byte with pread, so that it keeps a
// position of its own beside another reader of the same descriptor. Does
// not own the descriptor.
class positional_buffer : public std::streambuf {
public:
    static constexpr std::size_t capacity = std::size_t{64} * 1024;

    explicit positional_buffer(int descriptor);
    positional_buffer(const positional_buffer&) = delete;
    positional_buffer& operator=(const positional_buffer&) = delete;
    ~positional_buffer() override = default;

    // The bytes read and not yet consumed, at least one unless the file has
    // ended: read on where none are left. Valid until the next read.
    std::string_view available() {
        if (gptr() == egptr())
            underflow();
        return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
    }
    // Consumes `n` of the bytes available() showed.
    void consume(std::size_t n) { gbump(static_cast<int>(n)); }

protected:
    int_type underflow() override;

private:
    int fd;
    off_t next = 0;
    std::unique_ptr<char[]> area;
};

// Where an output_buffer hands its bytes instead of a descriptor: what
// transforms the output on its way out in large pieces. An exception it
// throws passes out of the buffer as a write error would.
class output_sink {
public:
    virtual void write(const char* s, std::size_t n) = 0;
    // A sink that takes the bytes where they lie lends the buffer the areas
    // it fills, of output_buffer::capacity bytes each: the first from
    // lend(), then one for each area handed back by hand_over() with the
    // `n` bytes put in it. A sink that lends none (nullptr) is given the
    // bytes by write().
    virtual char* lend() { return nullptr; }
    virtual char* hand_over(char* area, std::size_t n) {
        write(area, n);
        return area;
    }

protected:
    output_sink() = default;
    output_sink(const output_sink&) = default;
    output_sink& operator=(const output_sink&) = default;
    ~output_sink() = default;
};

class output_buffer : public std::streambuf {
public:
    // Output gathered in large pieces costs fewer writes; 1 MiB measured
    // faster than 64 KiB on the benchmark's documents.
    static constexpr std::size_t capacity = std::size_t{1024} * 1024;

    // Writes to a descriptor the caller keeps open.
    explicit output_buffer(int descriptor);
    // Hands its bytes to `sink`, which the caller keeps.
    explicit output_buffer(output_sink& sink);
    // Unflushed bytes are dropped: flush explicitly to see write errors.
    ~output_buffer() override = default;
    // The descriptor written to; -1 for a buffer that hands its bytes to a
    // sink.
    int descriptor() const { return sink == nullptr ? fd : -1; }
    output_buffer(const output_buffer&) = delete;
    output_buffer& operator=(const output_buffer&) = delete;

    // sputn without the virtual call.
    void put(const char* s, std::size_t n) {
        if (n <= static_cast<std::size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), s, n);
            pbump(static_cast<int>(n));
        } else {
            xsputn(s, static_cast<std::streamsize>(n));
        }
    }
    // The same for n <= span, where `span` bytes from s are readable: with
    // room for the whole span a fixed-size copy, which compiles to a few
    // moves where a call for n bytes costs more than a short chunk's bytes.
    // The bytes past n are overwritten by what comes next.
    template <std::size_t span>
    void put_within(const char* s, std::size_t n) {
        if (span <= static_cast<std::size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), s, span);
            pbump(static_cast<int>(n));
        } else {
            put(s, n);
        }
    }

    // Room for `n` bytes (at most the capacity) after those buffered, made
    // by writing them out where there is less: the caller writes there,
    // and takes in what it wrote with advance(). For copies that move a
    // fixed span at a time.
    char* room_for(std::size_t n) {
        if (static_cast<std::size_t>(epptr() - pptr()) < n)
            drain();
        return pptr();
    }
    void advance(std::size_t n) { pbump(static_cast<int>(n)); }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void drain();
    void write_all(const char* s, std::size_t n);

    int fd;
    output_sink* sink = nullptr;
    std::unique_ptr<char[]> area; // none where the sink lends the areas
};
