// A stretch of another stream buffer, [start, end), read as a stream of its
// own: offsets and seeks count from `start`, and its input ends at `end`.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>

class window_buffer : public std::streambuf {
public:
    // No end: to the end of the source.
    static constexpr std::uint64_t open_ended = UINT64_MAX;

    // The source must outlive the window; the window moves its position.
    window_buffer(std::streambuf* source, std::uint64_t start, std::uint64_t end = open_ended);
    window_buffer(const window_buffer&) = delete;
    window_buffer& operator=(const window_buffer&) = delete;
    ~window_buffer() override = default;

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    static constexpr std::size_t capacity = std::size_t{64} * 1024;

    std::streambuf* source;
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t next = 0; // the window's offset of egptr()
    std::unique_ptr<char[]> area;
};
