/*
 * Keeps the text of each open document in step with the client, keyed by uri. Positions in a
 * change become byte offsets through offset_of, and the edit is made on the padded buffer. Errors
 * leave as rpc_error or json exceptions, which the connection reports.
 */
#include "documents.hpp"

namespace lsp {

// The padding is part of bytes, so a text of 10 bytes is stored in 74.
document_text::document_text(std::string text) : bytes(std::move(text)) {
    bytes.append(padding, '\0');
}

// The range ends before the padding, which therefore moves with the tail and stays last.
void document_text::replace(std::size_t offset, std::size_t length, std::string_view with) {
    bytes.replace(offset, length, with.data(), with.size());
}

std::string uri_of(const json& params) {
    return params.at("textDocument").at("uri").get<std::string>();
}

open_document& document_store::open(json& params) {
    json& item = params.at("textDocument");
    const std::string uri = item.at("uri").get<std::string>();
    // Opening a uri again reuses its entry and overwrites the fields.
    open_document& doc = documents[uri];
    doc.uri = uri;
    doc.language_id = item.value("languageId", "");
    doc.version = item.value("version", std::int64_t{0});
    // The text is moved out of the message: a large document is held once.
    doc.text = document_text(std::move(item.at("text").get_ref<std::string&>()));
    return doc;
}

open_document& document_store::change(json& params, position_encoding encoding) {
    open_document& doc = at(uri_of(params));
    // Changes apply in order, and each one's positions refer to the text its predecessors left.
    for (json& change : params.at("contentChanges")) {
        auto& text = change.at("text").get_ref<std::string&>();
        if (!change.contains("range")) {
            doc.text = document_text(std::move(text));
            continue;
        }
        const json& range = change.at("range");
        auto offset = [&](const json& p) {
            return offset_of(doc.text.view(),
                             {p.at("line").get<std::uint64_t>(), p.at("character").get<std::uint64_t>()},
                             encoding);
        };
        const std::uint64_t from = offset(range.at("start"));
        const std::uint64_t to = offset(range.at("end"));
        // Equal ends are allowed: they make an insertion.
        if (to < from)
            throw rpc_error(error_code::invalid_params, "a change whose range ends before it starts");
        doc.text.replace(from, to - from, text);
    }
    // A missing or null version leaves the old one.
    if (const auto version = params.at("textDocument").find("version");
        version != params.at("textDocument").end() && version->is_number_integer())
        doc.version = version->get<std::int64_t>();
    return doc;
}

void document_store::close(const json& params) {
    if (documents.erase(uri_of(params)) == 0)
        throw rpc_error(error_code::invalid_params, "closing " + uri_of(params) + ", which is not open");
}

open_document& document_store::at(const std::string& uri) {
    const auto it = documents.find(uri);
    if (it == documents.end())
        throw rpc_error(error_code::invalid_params, uri + " is not open");
    // Map entries do not move, so the reference holds until this document is closed.
    return it->second;
}

} // namespace lsp
