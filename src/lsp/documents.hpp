// The documents the client has opened, as the client holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "connection.hpp"
#include "text_positions.hpp"

namespace lsp {

// A document's text, with `padding` bytes readable past its end, so that a
// reader that copies fixed spans may read it in place.
class document_text {
public:
    static constexpr std::size_t padding = 64;

    explicit document_text(std::string text = {});
    std::string_view view() const { return {bytes.data(), bytes.size() - padding}; }
    std::size_t size() const { return bytes.size() - padding; }
    // Replaces `length` bytes at `offset`, which lie within the text.
    void replace(std::size_t offset, std::size_t length, std::string_view with);

private:
    std::string bytes; // the text, then the padding
};

struct open_document {
    std::string uri;
    std::string language_id;
    std::int64_t version = 0;
    document_text text;
};

class document_store {
public:
    // textDocument/didOpen, didChange and didClose. A change or a close of
    // a document that is not open throws rpc_error; so do changes whose
    // ranges are out of order.
    open_document& open(json& params);
    open_document& change(json& params, position_encoding encoding);
    void close(const json& params);

    // The open document `uri`; throws rpc_error when it is not open.
    open_document& at(const std::string& uri);
    bool is_open(const std::string& uri) const { return documents.count(uri) != 0; }

private:
    std::map<std::string, open_document> documents;
};

// The uri of params' textDocument.
std::string uri_of(const json& params);

} // namespace lsp
