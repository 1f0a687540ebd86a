// Feeds arbitrary bytes to the language server's message reader, in pieces
// whose sizes the first byte chooses, and parses each message it cuts out
// as the server does; then reads the bytes as a document's text, turning
// offsets into positions and back. Checks that the reader gives the same
// messages whatever the pieces, and that positions come back to offsets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection.hpp"
#include "framing.hpp"
#include "text_positions.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::vector<std::string> read_in_pieces(std::string_view bytes, std::size_t piece) {
    lsp::message_reader reader;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(bytes.substr(at, piece));
        while (auto body = reader.next()) {
            const auto message = lsp::parse_message(*body);
            check(message.is_discarded() == nlohmann::json::parse(*body, nullptr, false).is_discarded(),
                  "the server's parser and the library's agree");
            check(message.is_discarded() || message == nlohmann::json::parse(*body), "the same document");
            bodies.push_back(std::move(*body));
        }
    }
    return bodies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    check(read_in_pieces(bytes, piece) == read_in_pieces(bytes, bytes.size() + 1),
          "the pieces change the messages");

    std::vector<std::uint64_t> offsets;
    for (std::uint64_t at = 0; at <= bytes.size(); at += 1 + at % 7)
        offsets.push_back(at);
    for (const auto encoding : {lsp::position_encoding::utf16, lsp::position_encoding::utf8}) {
        const auto places = lsp::positions_of(bytes, offsets, encoding);
        check(places.size() == offsets.size(), "a position for every offset");
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::uint64_t back = lsp::offset_of(bytes, places[i], encoding);
            check(back <= bytes.size(), "an offset within the text");
            // An offset inside a line break or a code point comes back at
            // its end; positions keep their order.
            if (i > 0)
                check(places[i - 1].line < places[i].line || (places[i - 1].line == places[i].line &&
                                                              places[i - 1].character <= places[i].character),
                      "positions in order");
            if (encoding == lsp::position_encoding::utf8 && bytes.find('\r') == std::string_view::npos &&
                (offsets[i] == bytes.size() || bytes[offsets[i]] != '\n'))
                check(back == offsets[i], "a byte position comes back to its offset");
        }
    }
    return 0;
}
