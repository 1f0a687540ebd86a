// The base protocol's framing: each message is a header of "Name: value"
// lines ended by an empty line, "Content-Length" among them, then that many
// bytes of JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lsp {

// Cuts messages out of the bytes fed to it, in whatever pieces they come.
// A header that cannot be read (no Content-Length, a length that is no
// number or beyond `largest`, a header longer than `longest_header`) is
// dropped with everything up to the next "Content-Length", so that one
// broken message costs only itself.
class message_reader {
public:
    static constexpr std::size_t longest_header = std::size_t{16} * 1024;
    // A body past 2 GiB is taken for a broken header.
    static constexpr std::size_t largest = std::size_t{2} << 30;

    void feed(std::string_view bytes);
    // The next whole message's body, or none until more bytes come.
    std::optional<std::string> next();
    // How many broken headers were dropped so far.
    std::size_t dropped() const { return broken; }
    // Whether bytes of a message that is not whole yet are held.
    bool partial() const { return start < buffer.size(); }

private:
    // Drops the bytes before `from`, and then those before the next
    // "Content-Length", however many pieces they come in.
    void skip_to_next_header(std::size_t from);
    // Whether the next "Content-Length" is whole in the buffer and stands
    // at `start`; drops the bytes before it, or all but a tail that may
    // begin it.
    bool find_next_header();
    void compact();

    std::string buffer;
    std::size_t start = 0; // bytes before it are consumed
    std::size_t broken = 0;
    bool skipping = false; // dropping bytes up to the next "Content-Length"
};

// `body` framed as a message.
std::string framed(std::string_view body);

} // namespace lsp
