// The language server's protocol machinery alone: messages cut out of bytes
// in any pieces, broken headers skipped, positions counted as the protocol
// counts them, and work that a newer change makes stale.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "connection.hpp"
#include "documents.hpp"
#include "framing.hpp"
#include "text_positions.hpp"

using namespace lsp;

namespace {

std::vector<std::string> bodies_of(const std::string& bytes, std::size_t piece) {
    message_reader reader;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(std::string_view(bytes).substr(at, piece));
        while (auto body = reader.next())
            bodies.push_back(*body);
    }
    return bodies;
}

} // namespace

// Whatever the pieces the bytes come in, the same messages come out; a
// header that cannot be read costs its own message and no other.
TEST(MessageReader, MessagesInAnyPieces) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> bodies;
        std::size_t dropped;
    } cases[] = {
        {"two messages", framed("{\"a\":1}") + framed("[]"), {"{\"a\":1}", "[]"}, 0},
        {"other header fields, any case",
         "Content-Type: x\r\ncontent-length:  3\r\n\r\nabc" + framed("d"),
         {"abc", "d"},
         0},
        {"an empty body", framed(""), {""}, 0},
        {"no Content-Length", "Content-Type: x\r\n\r\n{}" + framed("ok"), {"ok"}, 1},
        {"a length that is no number", "Content-Length: 1x\r\n\r\n{}" + framed("ok"), {"ok"}, 1},
        {"two lengths", "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab" + framed("ok"), {"ok"}, 1},
        {"a length past the largest", "Content-Length: 99999999999999\r\n\r\n" + framed("ok"), {"ok"}, 1},
        {"bytes before the first header", "noise" + framed("ok"), {"ok"}, 1},
        {"a header that never ends",
         std::string(message_reader::longest_header + 10, 'x') + framed("ok"),
         {"ok"},
         1},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(bodies_of(c.bytes, piece), c.bodies);
        }
        message_reader reader;
        reader.feed(c.bytes);
        while (reader.next()) {
        }
        EXPECT_EQ(reader.dropped() != 0, c.dropped != 0) << c.name;
    }
}

// Lines end at "\n", "\r\n" and a lone "\r"; characters count UTF-16 code
// units or bytes; offsets and positions turn into each other.
TEST(TextPositions, BothWays) {
    // "é" is 2 bytes, 1 unit; "𝄞" 4 bytes, 2 units.
    const std::string text = "ab\r\né𝄞x\rlast\n";
    const struct {
        std::uint64_t offset;
        position utf16;
        position utf8;
    } cases[] = {
        {0, {0, 0}, {0, 0}},  {2, {0, 2}, {0, 2}},  {4, {1, 0}, {1, 0}},
        {6, {1, 1}, {1, 2}},  {10, {1, 3}, {1, 6}}, {11, {1, 4}, {1, 7}},
        {12, {2, 0}, {2, 0}}, {16, {2, 4}, {2, 4}}, {17, {3, 0}, {3, 0}},
    };
    std::vector<std::uint64_t> offsets;
    for (const auto& c : cases)
        offsets.push_back(c.offset);
    const auto utf16 = positions_of(text, offsets, position_encoding::utf16);
    const auto utf8 = positions_of(text, offsets, position_encoding::utf8);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(utf16[i], c.utf16);
        EXPECT_EQ(utf8[i], c.utf8);
        EXPECT_EQ(offset_of(text, c.utf16, position_encoding::utf16), c.offset);
        EXPECT_EQ(offset_of(text, c.utf8, position_encoding::utf8), c.offset);
    }
    // Past a line's end is its end, past the last line the text's end.
    EXPECT_EQ(offset_of(text, {0, 99}, position_encoding::utf16), 2u);
    EXPECT_EQ(offset_of(text, {9, 0}, position_encoding::utf16), text.size());
    // Within a surrogate pair: after the code point.
    EXPECT_EQ(offset_of(text, {1, 2}, position_encoding::utf16), 10u);
}

// The text is held with the padding a reader in place may read past it.
TEST(DocumentText, EditsKeepThePadding) {
    document_text text("hello world");
    text.replace(6, 5, "there, reader");
    EXPECT_EQ(text.view(), "hello there, reader");
    EXPECT_EQ(text.view().data()[text.size()], '\0');
}

// The server's parser makes the document the library's does, taking the
// strings over; invalid JSON is discarded.
TEST(ParseMessage, SameAsTheLibrary) {
    for (const std::string body : {R"({"a":[1,-2,3.5,"x",{"b":null,"c":[true,false,[]]}],"d":{}})",
                                   R"("just a string")", R"([[[]],{"k":[{"k":"v"}]}])"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(parse_message(body), nlohmann::json::parse(body));
    }
    for (const std::string body : {"{", "[1,]", "", "{\"a\":1}x"})
        EXPECT_TRUE(parse_message(body).is_discarded()) << body;
}

// Work left for when no message waits sees a change that comes while it
// runs, which is handled before the work is done again: a change written to
// the input from within the work makes it deterministic.
TEST(Connection, WorkSeesAChangeThatComesWhileItRuns) {
    int to_server[2];
    int from_server[2];
    ASSERT_EQ(pipe(to_server), 0);
    ASSERT_EQ(pipe(from_server), 0);
    auto send = [&](const std::string& body) {
        const std::string bytes = framed(body);
        ASSERT_EQ(write(to_server[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    connection server(to_server[0], from_server[1]);
    bool stale = false;
    std::vector<int> changes;
    std::vector<bool> superseded;
    server.on_request("initialize", [](json&) { return json::object(); });
    server.on_notification("open", [&](json&) { stale = true; });
    server.on_notification("change", [&](json& p) {
        changes.push_back(p.at("version").get<int>());
        stale = true;
    });
    server.on_idle([&] { return stale; },
                   [&] {
                       if (superseded.empty())
                           send(R"({"jsonrpc":"2.0","method":"change","params":{"version":2}})");
                       superseded.push_back(
                           server.waiting([](const json& m) { return m.value("method", "") == "change"; }));
                       if (superseded.back())
                           return;
                       stale = false;
                       close(to_server[1]);
                   });
    send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    send(R"({"jsonrpc":"2.0","method":"open","params":{}})");
    EXPECT_EQ(server.run(), 1) << "the input ended without shutdown";
    EXPECT_EQ(superseded, (std::vector<bool>{true, false}));
    EXPECT_EQ(changes, std::vector<int>{2});
    close(to_server[0]);
    close(from_server[0]);
    close(from_server[1]);
}
