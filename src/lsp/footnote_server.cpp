/*
 * Answers an editor's requests about footnotes by indexing the open document anew with the
 * renumbering core. A typical handler fetches the document, works out its settings, builds an
 * indexed over its text and turns the byte offsets found into client positions through a placer.
 * Opening or changing a document, or running the line-start command, puts its uri in stale, and
 * the connection's idle callback publishes diagnostics from that list, one document a call. The
 * base options and the encoding are set by initialize, which the connection requires before it
 * passes on anything else.
 */
#include "footnote_server.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <istream>
#include <memory>
#include <optional>

#include "books.hpp"
#include "fd_buffer.hpp"
#include "messages.hpp"
#include "renumber.hpp"
#include "settings.hpp"

namespace lsp {

namespace {

// The buffer is attached to the document's own bytes, so a reader that runs past the end must land
// in the padding. The build stops if the padding becomes the smaller of the two.
static_assert(document_text::padding >= input_buffer::memory_slack,
              "the core's reader may read its slack in place");

const std::string server_name = "renumber-footnotes";
const std::string line_start_command = "renumber-footnotes.definitionsAtLineStart";

// A document indexed by the core, read in place from the text the server
// holds. A number too large stops the indexing: it is then the only thing
// known.
class indexed {
public:
    // The document must outlive this object and stay unchanged meanwhile, because text and buffer
    // point into it.
    indexed(const open_document& doc, const numbering_rules& rules) : text(doc.text.view()) {
        buffer.attach_memory(text.data(), text.size());
        // With badbit enabled, an exception thrown inside the buffer gets out of the stream
        // instead of passing for the end of the input.
        input.exceptions(std::ios::badbit);
        try {
            index = std::make_unique<renumbering>(input, rules);
        } catch (const footnote_number_error& e) {
            // The index stays null in this case, so callers test it before use.
            too_large_at = e.offset;
            too_large = e.what();
        }
    }

    // What -i would say of the document, in its words and severities.
    std::vector<document_message> messages(const judging& run) const {
        // The messages are made with a reader of their own that starts at the beginning of the
        // text, which leaves the position of input alone. The index must exist.
        input_buffer second;
        second.attach_memory(text.data(), text.size());
        std::istream reader(&second);
        reader.exceptions(std::ios::badbit);
        return messages_about(index->findings(kinds_to_find(run)), run, reader);
    }

    std::string_view text;
    // The order of these members matters: input is built on buffer and index on input, and
    // destruction runs the other way.
    input_buffer buffer;
    std::istream input{&buffer};
    std::unique_ptr<renumbering> index;
    // Meaningful only while index is null.
    std::uint64_t too_large_at = 0;
    std::string too_large; // empty when the document was indexed
};

// Judges the document as a run that rewrites it, so that diagnostics and formatting agree on what
// is an error.
judging rewriting(const document_settings& settings) {
    judging run;
    run.rewriting = true;
    run.strict = settings.strict;
    run.rules = settings.rules;
    return run;
}

// Why formatting does nothing where -i would refuse the document.
std::string refused(const std::vector<document_message>& messages, const document_settings& settings) {
    // Called once some message is an error. Under strict, or when refusal gives no reason, the
    // answer names --strict instead.
    const std::string why = refusal(messages);
    return "not renumbered: " +
           (why.empty() || settings.strict ? std::string("--strict makes every warning an error") : why) +
           " (the diagnostics say where)";
}

// Where the thing a message is about ends: a bracket at its "]", the
// marker after its text, a near miss of it at its ":".
std::uint64_t end_of_span(std::string_view text, std::uint64_t offset, const std::string& marker) {
    if (offset >= text.size())
        return text.size();
    // The window bounds the scan, so a stray bracket in a very long line costs little.
    const std::string_view rest = text.substr(offset, 600);
    if (rest.substr(0, marker.size()) == marker)
        return offset + marker.size();
    // The first byte decides which closing character is looked for. For "[12] x" the "]" is at
    // index 3, so the span ends 4 bytes after the offset.
    const char close = rest[0] == '[' ? ']' : ':';
    for (std::size_t i = 1; i < rest.size() && rest[i] != '\n' && rest[i] != '\r'; ++i) {
        if (rest[i] == close)
            return offset + i + 1;
        // A bracket that has not closed by here is treated as unclosed.
        if (close == ']' && i >= 512)
            break;
    }
    // Without a closing character the span is one byte, plus the digits after a bracket: an
    // unclosed "[123 " spans 4 bytes.
    std::size_t i = 1;
    while (close == ']' && i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
        ++i;
    return offset + i;
}

// Turns byte offsets into positions, all at once.
class placer {
public:
    // Used in three steps: want for every offset, place once, then at or range. An offset that was
    // not wanted has no position to be found.
    explicit placer(std::string_view text) : text(text) {}
    void want(std::uint64_t offset) { offsets.push_back(std::min<std::uint64_t>(offset, text.size())); }
    void place(position_encoding encoding) {
        // The binary search in at needs this order, and places runs parallel to offsets. Wanting
        // 9, 4 and 9 leaves 4 and 9, and at(9) reads places[1].
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        places = positions_of(text, offsets, encoding);
    }
    json at(std::uint64_t offset) const {
        // Clamped as in want, so that an offset past the end finds the entry stored for it.
        offset = std::min<std::uint64_t>(offset, text.size());
        const auto i = static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) -
                                                offsets.begin());
        return {{"line", places[i].line}, {"character", places[i].character}};
    }
    json range(std::uint64_t from, std::uint64_t to) const { return {{"start", at(from)}, {"end", at(to)}}; }

private:
    std::string_view text;
    std::vector<std::uint64_t> offsets;
    std::vector<position> places;
};

// Words for the second place a message points to, shown as its related information.
std::string related_words(finding::kind_type kind) {
    switch (kind) {
    case finding::defined_again:
    case finding::ambiguous_definition:
        return "the first definition";
    case finding::cross_reference:
        return "the definition at the start of a line";
    case finding::second_marker:
        return "the marker that starts the footnote section";
    case finding::trailing_text_moves:
        return "the last note";
    default:
        return "the place named";
    }
}

// The text edits that make `edits` of `text`, in the client's positions.
json text_edits(std::string_view text, const std::vector<text_edit>& edits, position_encoding encoding) {
    // Two passes over the edits, since positions exist only after both ends of every edit have
    // been wanted.
    placer places(text);
    for (const auto& e : edits) {
        places.want(e.offset);
        places.want(e.offset + e.length);
    }
    places.place(encoding);
    json result = json::array();
    for (const auto& e : edits)
        result.push_back({{"range", places.range(e.offset, e.offset + e.length)}, {"newText", e.text}});
    return result;
}

// The renumbered document under `settings` as edits, or why -i would
// refuse it.
struct renumbered {
    std::vector<text_edit> edits;
    std::string refusal; // empty when the edits stand
};

renumbered renumber_as_in_place(const open_document& doc, const document_settings& settings) {
    // Unusable settings refuse the document before any indexing is done.
    if (!settings.unusable.empty())
        return {{}, settings.unusable};
    indexed ix(doc, settings.rules);
    if (!ix.index)
        return {{}, "not renumbered: " + ix.too_large};
    const auto messages = ix.messages(rewriting(settings));
    if (any_error(messages))
        return {{}, refused(messages, settings)};
    // Without a marker there is nothing to renumber: no edits, and no refusal either.
    if (!ix.index->has_marker())
        return {};
    return {ix.index->edits(), {}};
}

// A missing line or character throws a json exception, which the connection answers as invalid
// params.
position position_in(const json& params) {
    const json& p = params.at("position");
    return {p.at("line").get<std::uint64_t>(), p.at("character").get<std::uint64_t>()};
}

// The reference at the cursor, and what the document holds of its number:
// its citations and definitions, and the definition after the one meant.
struct reference_at {
    std::optional<reference> at;
    std::vector<reference> citations;
    std::vector<reference> definitions;
    // The definition the core marks as the one meant for this number; empty when there is none.
    std::optional<reference> meant;
    std::uint64_t meant_ends = 0; // where the meant note's text ends
};

// Two passes over the references: the first finds the one at the cursor, the second gathers those
// with its number. Nothing is found when the document could not be indexed.
reference_at find_reference(const open_document& doc, const document_settings& settings, const json& params,
                            position_encoding encoding) {
    reference_at found;
    indexed ix(doc, settings.rules);
    if (!ix.index)
        return found;
    const std::uint64_t cursor = offset_of(ix.text, position_in(params), encoding);
    // In "[1][2]" a cursor at 3 touches the end of the first bracket and lies within the second;
    // the second wins, whichever is visited first.
    ix.index->for_each_reference([&](const reference& r) {
        // Within the bracket, or right after its "]", where a cursor
        // between characters stands, when no bracket holds it.
        if ((r.offset <= cursor && cursor < r.offset + r.size) || (!found.at && r.offset + r.size == cursor))
            found.at = r;
    });
    if (!found.at)
        return found;
    const std::uint32_t number = found.at->number;
    // Stands when the meant note has no end of its own and no definition follows it.
    found.meant_ends = ix.text.size();
    bool after_meant = false;
    ix.index->for_each_reference([&](const reference& r) {
        // Tested before the number, since a definition of any number ends the note, and before
        // r.meant is looked at, so that the meant definition does not end itself. If it has no
        // text_end and the next definition is at 160, meant_ends becomes 160. This relies on
        // visits in document order.
        if (r.definition && after_meant) {
            found.meant_ends = r.offset;
            after_meant = false;
        }
        if (r.number != number)
            return;
        (r.definition ? found.definitions : found.citations).push_back(r);
        if (r.meant) {
            found.meant = r;
            after_meant = r.text_end == 0;
            if (r.text_end != 0)
                found.meant_ends = r.text_end;
        }
    });
    return found;
}

// A note's text: after its bracket, up to `ends` (its end, or the next definition), without
// the blanks around it; cut at `most` bytes, at a character's start.
std::string note_text(std::string_view text, const reference& definition, std::uint64_t ends,
                      std::size_t most) {
    // The min keeps the length from wrapping below zero. A bracket at 100 of size 3 with ends at
    // 160 gives 57 bytes from 103; with ends at 90 it gives none.
    std::string_view note =
        text.substr(definition.offset + definition.size,
                    ends - std::min<std::uint64_t>(ends, definition.offset + definition.size));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // A Markdown definition's label ends in ":".
    if (!definition.label.empty() && !note.empty() && note.front() == ':')
        note.remove_prefix(1);
    while (!note.empty() && blank(note.front()))
        note.remove_prefix(1);
    while (!note.empty() && blank(note.back()))
        note.remove_suffix(1);
    if (note.size() <= most)
        return std::string(note);
    // The note is longer than most, so note[cut] exists. UTF-8 continuation bytes are stepped back
    // over: with most 80 and a two-byte character at 79 and 80, the cut falls at 79. The ellipsis
    // comes on top of most.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(note[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(note.substr(0, cut)) + "…";
}

// A reference as the writer knows it: "[12]", or "[^intro]" for a note
// with a label.
std::string bracket_name(const reference& r) {
    return r.label.empty() ? "[" + std::to_string(r.number) + "]" : "[^" + r.label + "]";
}

// The numbers a group such as "[1,2]" or "[3-5]" names.
bool group_names(const std::string& group, std::uint32_t number) {
    // The number read last, which opens a range when a dash follows it.
    std::uint64_t previous = 0;
    bool range = false;
    for (std::size_t i = 0; i < group.size();) {
        if (group[i] < '0' || group[i] > '9') {
            // A hyphen or the three bytes of an en dash. The loop moves on by one byte, and the
            // dash's other two bytes then change nothing.
            if (group[i] == '-' || group.compare(i, 3, "\xe2\x80\x93") == 0)
                range = true;
            else if (group[i] == ',')
                range = false;
            ++i;
            continue;
        }
        std::uint64_t n = 0;
        // Capped so that multiplying by 10 cannot overflow. The cap lies far above any 32-bit
        // number, so an overlong run of digits equals none.
        for (; i < group.size() && group[i] >= '0' && group[i] <= '9'; ++i)
            n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(group[i] - '0'), UINT64_MAX / 20);
        // For "[3-5]" and 4, previous is 3 and range is set when 5 is read, and 3 <= 4 <= 5 holds.
        if (n == number || (range && previous <= number && number <= n))
            return true;
        previous = n;
        range = false;
    }
    return false;
}

} // namespace

// The callbacks capture this, so the server must stay where it is and outlive the connection's use
// of them.
footnote_server::footnote_server(connection& client, std::vector<std::string> args)
    : client(client), arguments(std::move(args)) {
    client.on_request("initialize", [this](json& p) { return initialize(p); });
    client.on_notification("textDocument/didOpen", [this](json& p) { opened(p); });
    client.on_notification("textDocument/didChange", [this](json& p) { changed(p); });
    client.on_notification("textDocument/didClose", [this](json& p) { closed(p); });
    client.on_request("textDocument/formatting", [this](json& p) { return formatting(p); });
    client.on_request("textDocument/codeAction", [this](json& p) { return code_action(p); });
    client.on_request("workspace/executeCommand", [this](json& p) { return execute_command(p); });
    client.on_request("textDocument/definition", [this](json& p) { return definition(p); });
    client.on_request("textDocument/references", [this](json& p) { return references(p); });
    client.on_request("textDocument/hover", [this](json& p) { return hover(p); });
    client.on_request("textDocument/documentSymbol", [this](json& p) { return symbols(p); });
    client.on_request("textDocument/rename", [this](json& p) { return rename(p); });
    // One document is published per call, which lets the connection look for new messages in
    // between.
    client.on_idle([this] { return !stale.empty(); }, [this] { publish_next(); });
}

namespace {

// The file a "file:" uri names, its %XX escapes decoded; empty for any
// other uri.
std::string path_of(const std::string& uri) {
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return {};
    std::string path;
    for (std::size_t i = scheme.size(); i < uri.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands. The casts are needed because
        // isxdigit is undefined for negative values.
        if (uri[i] == '%' && i + 2 < uri.size() &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2])) != 0) {
            // Both characters were checked to be hex digits, so stoi has something to convert and
            // does not throw.
            path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

} // namespace

// The settings file is found from the document's own directory up, as the
// command line finds it; a book's chapter is numbered on from the chapters
// before it, read from disk, as -i numbers it. Where the command line would
// not number the document (an error in the settings file, a chapter before
// it that cannot be counted), neither does the server, and it says why.
document_settings footnote_server::settings_for(const open_document& doc) const {
    const std::string path = path_of(doc.uri);
    settings_finder finder(base);
    // Stays empty for a document that is not a file, and when the settings cannot be used; base
    // then stands in.
    std::optional<options> in_force;
    std::string unusable;
    std::vector<std::pair<std::string, std::string>> origins;
    try {
        book_numbering books(base, finder);
        if (!path.empty()) {
            in_force = books.prepared(path, &origins);
            if (!in_force)
                unusable = "not renumbered: " + books.reason();
        }
    } catch (const settings_error& e) {
        // Gives "file:line:column: reason", leaving the position out when the line is 0.
        unusable = e.file +
                   (e.line != 0 ? ":" + std::to_string(e.line) + ":" + std::to_string(e.column) : "") + ": " +
                   e.what();
    }
    // The rules are filled in even when unusable is set. Formatting and diagnostics check unusable
    // first, while definition, references, hover and symbols go on with these rules.
    const options& o = in_force ? *in_force : base;
    document_settings settings;
    settings.unusable = unusable;
    settings.rules = o.rules;
    settings.strict = o.strict;
    // A document the client calls Markdown is read as Markdown unless the
    // settings or the server's arguments name a syntax for it.
    const bool syntax_given =
        in_force ? std::any_of(origins.begin(), origins.end(),
                               [](const auto& o) { return o.first == "syntax" && o.second != "default"; })
                 : std::any_of(base.given.begin(), base.given.end(),
                               [](const options::given_value& g) { return g.option == "syntax"; });
    // An origin of "default" does not count as a syntax given, so Markdown still applies then.
    if (doc.language_id == "markdown" && !syntax_given)
        settings.rules.syntax = numbering_rules::syntax_type::markdown;
    // Applied last, so the choice made by the command overrides the settings file and the
    // arguments.
    if (const auto it = line_start_definitions.find(doc.uri); it != line_start_definitions.end())
        settings.rules.line_start_definitions = it->second;
    return settings;
}

json footnote_server::initialize(json& params) {
    // The server's own arguments come first and the client's are added, so both are parsed as one
    // command line.
    std::vector<std::string> words = arguments;
    if (const auto init = params.find("initializationOptions"); init != params.end() && init->is_object())
        if (const auto given = init->find("arguments"); given != init->end())
            for (const auto& word : *given)
                words.push_back(word.get<std::string>());
    // The first word takes the place of the program's name, as in argv of main.
    std::vector<std::string> argv_words = {server_name};
    argv_words.insert(argv_words.end(), words.begin(), words.end());
    // These pointers lead into the strings of argv_words, which must not change until parsing is
    // done. The null at the end is not counted in the size passed on.
    std::vector<char*> argv;
    argv.reserve(argv_words.size() + 1);
    for (auto& w : argv_words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    options parsed = parse_options(static_cast<int>(argv_words.size()), argv.data());
    if (parsed.error.empty() && !parsed.files.empty())
        parsed.error = "the arguments take no FILE: '" + parsed.files.front() + "'";
    // Words that turn the mode into anything but the language server are refused.
    if (parsed.error.empty() && parsed.mode != run_mode::language_server)
        parsed.error = "the arguments are options for documents, not a mode";
    // Thrown before base is assigned, so a refused initialize leaves the earlier options in force.
    if (!parsed.error.empty())
        throw rpc_error(error_code::invalid_params, "initializationOptions.arguments: " + parsed.error);
    base = parsed;

    const json* offered = nullptr;
    // Each level may be missing; offered then stays null and UTF-16 is used.
    if (const auto general = params.find("capabilities"); general != params.end())
        if (const auto g = general->find("general"); g != general->end())
            if (const auto e = g->find("positionEncodings"); e != g->end() && e->is_array())
                offered = &*e;
    // UTF-16 is the protocol's default. UTF-8 is taken whenever it is offered, at any place in the
    // list. The choice is told to the client below and holds for every position after it.
    encoding = position_encoding::utf16;
    if (offered != nullptr && std::find(offered->begin(), offered->end(), "utf-8") != offered->end())
        encoding = position_encoding::utf8;
    // What is announced here needs a handler registered in the constructor. A change value of 2
    // asks for incremental changes, which document_store::change applies by range.
    return {
        {"capabilities",
         {
             {"positionEncoding", encoding == position_encoding::utf8 ? "utf-8" : "utf-16"},
             {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
             {"documentFormattingProvider", true},
             {"codeActionProvider", {{"codeActionKinds", {"source", "quickfix"}}}},
             {"executeCommandProvider", {{"commands", {line_start_command}}}},
             {"definitionProvider", true},
             {"referencesProvider", true},
             {"hoverProvider", true},
             {"documentSymbolProvider", true},
             {"renameProvider", true},
         }},
        {"serverInfo", {{"name", server_name}}},
    };
}

void footnote_server::opened(json& params) {
    const open_document& doc = documents.open(params);
    // A uri is listed once and keeps its place, so a burst of changes leads to one round of
    // diagnostics.
    if (std::find(stale.begin(), stale.end(), doc.uri) == stale.end())
        stale.push_back(doc.uri);
}

void footnote_server::changed(json& params) {
    // The ranges are in the encoding agreed in initialize. If the change throws, the document is
    // not marked stale.
    const open_document& doc = documents.change(params, encoding);
    if (std::find(stale.begin(), stale.end(), doc.uri) == stale.end())
        stale.push_back(doc.uri);
}

void footnote_server::closed(json& params) {
    const std::string uri = uri_of(params);
    // Throws for a document that is not open, before the server's own state is touched.
    documents.close(params);
    line_start_definitions.erase(uri);
    // A closed uri left in the list would make publish_next fail when it looks the document up.
    stale.erase(std::remove(stale.begin(), stale.end(), uri), stale.end());
    // An empty list clears the diagnostics the client still shows.
    client.notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
}

// Needs a stale document, which the test given to on_idle ensures.
void footnote_server::publish_next() {
    // A copy, since the entry is erased while the uri is still in use.
    const std::string uri = stale.front();
    const open_document& doc = documents.at(uri);
    json diagnostics;
    try {
        diagnostics = diagnostics_of(doc);
    } catch (const std::exception& e) {
        // Out of memory, most likely: the document's diagnostics are not
        // had, and the next change tries again.
        stale.erase(stale.begin());
        client.log(message_type::error, uri + ": no diagnostics: " + e.what());
        return;
    }
    // Diagnostics of a version that a waiting change replaces are dropped:
    // the change is handled first, and they are found anew after it.
    const bool superseded = client.waiting([&](const json& m) {
        // A message that is not an object has no "method" to find and is passed over.
        const auto method = m.find("method");
        if (method == m.end() || !method->is_string() ||
            (*method != "textDocument/didChange" && *method != "textDocument/didClose"))
            return false;
        const auto p = m.find("params");
        return p != m.end() && p->is_object() && p->contains("textDocument") &&
               p->at("textDocument").value("uri", "") == uri;
    });
    // The uri stays in the list: the change leads to a new round, and a close removes it.
    if (superseded)
        return;
    stale.erase(stale.begin());
    // The version tells the client which state of the text the diagnostics belong to.
    client.notify("textDocument/publishDiagnostics",
                  {{"uri", uri}, {"version", doc.version}, {"diagnostics", std::move(diagnostics)}});
}

// Ends in one of three ways: a single diagnostic for unusable settings, a single one for a number
// too large, or one for each message of the core.
json footnote_server::diagnostics_of(const open_document& doc) {
    const document_settings settings = settings_for(doc);
    indexed ix(doc, settings.rules);
    placer places(ix.text);
    json diagnostics = json::array();
    if (!settings.unusable.empty()) {
        // When there is no line break the search gives npos, the largest value, and min picks the
        // size of the text.
        const std::uint64_t first_line_end = std::min(ix.text.find_first_of("\r\n"), ix.text.size());
        places.want(0);
        places.want(first_line_end);
        places.place(encoding);
        // In the protocol, severity 1 is an error and 2 a warning.
        diagnostics.push_back({{"range", places.range(0, first_line_end)},
                               {"severity", 1},
                               {"code", "settings"},
                               {"source", server_name},
                               {"message", settings.unusable}});
        return diagnostics;
    }
    if (!ix.index) {
        places.want(ix.too_large_at);
        const std::uint64_t end = end_of_span(ix.text, ix.too_large_at, settings.rules.marker);
        places.want(end);
        places.place(encoding);
        diagnostics.push_back({{"range", places.range(ix.too_large_at, end)},
                               {"severity", 1},
                               {"code", "number-too-large"},
                               {"source", server_name},
                               {"message", ix.too_large}});
        return diagnostics;
    }
    // The index is known to exist from here on, as messages requires.
    const auto messages = ix.messages(rewriting(settings));
    // A message about the document as a whole stands on its first line.
    const std::uint64_t first_line_end = std::min(ix.text.find_first_of("\r\n"), ix.text.size());
    struct span {
        std::uint64_t from, to;
    };
    // Both run parallel to messages. The spans are gathered in a first pass because places can be
    // read only after all are wanted.
    std::vector<span> spans, others;
    for (const auto& m : messages) {
        // Text after the notes spans its line.
        const span s = !m.at ? span{0, first_line_end}
                       : m.kind == finding::trailing_text_moves
                           ? span{m.offset, std::min(ix.text.find_first_of("\r\n", m.offset), ix.text.size())}
                           : span{m.offset, end_of_span(ix.text, m.offset, settings.rules.marker)};
        // The empty span is a filler that keeps the indices in step; it is not read when there is
        // no other offset.
        const span o = m.other_offset ? span{*m.other_offset,
                                             end_of_span(ix.text, *m.other_offset, settings.rules.marker)}
                                      : span{0, 0};
        for (const span& x : {s, o}) {
            places.want(x.from);
            places.want(x.to);
        }
        spans.push_back(s);
        others.push_back(o);
    }
    places.place(encoding);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        json d = {{"range", places.range(spans[i].from, spans[i].to)},
                  {"severity", m.level == severity::error ? 1 : 2},
                  {"code", code_of(m.kind)},
                  {"source", server_name},
                  {"message", m.text}};
        if (m.other_offset)
            d["relatedInformation"] = {
                {{"location", {{"uri", doc.uri}, {"range", places.range(others[i].from, others[i].to)}}},
                 {"message", related_words(m.kind)}}};
        diagnostics.push_back(std::move(d));
    }
    return diagnostics;
}

json footnote_server::formatting(json& params) {
    const open_document& doc = documents.at(uri_of(params));
    const renumbered result = renumber_as_in_place(doc, settings_for(doc));
    // A refusal is sent as an error, so the user learns why nothing changed; a document without a
    // marker gets an empty list.
    if (!result.refusal.empty())
        throw rpc_error(error_code::request_failed, result.refusal);
    return text_edits(doc.text.view(), result.edits, encoding);
}

json footnote_server::code_action(json& params) {
    const open_document& doc = documents.at(uri_of(params));
    json actions = json::array();
    const document_settings settings = settings_for(doc);
    // Offers an action only if it would change something. A refusal is passed over in silence,
    // since a menu of actions has no place for it.
    auto offer = [&](const std::string& title, const document_settings& under) {
        const renumbered result = renumber_as_in_place(doc, under);
        if (!result.refusal.empty() || result.edits.empty())
            return;
        actions.push_back(
            {{"title", title},
             {"kind", "source"},
             {"edit", {{"changes", {{doc.uri, text_edits(doc.text.view(), result.edits, encoding)}}}}}});
    };
    offer("Renumber footnotes", settings);
    // A copy with a single rule changed, so the second offer differs from the first in the order
    // alone.
    document_settings cited = settings;
    cited.rules.cited_order = true;
    if (!settings.rules.cited_order)
        offer("Renumber in the order of citation", cited);
    // A cross-reference that -i refuses reads as a citation where only
    // references that begin a line are definitions.
    if (!settings.rules.line_start_definitions && !settings.rules.cited_order) {
        indexed ix(doc, settings.rules);
        if (ix.index) {
            // The core is asked for this one kind of finding, as no other matters to the offer.
            const auto found = ix.index->findings(finding_kinds().set(finding::cross_reference));
            if (!found.empty())
                actions.push_back(
                    {{"title",
                      "Read references that do not begin a line as citations (--definitions=line-start "
                      "for this document while it is open)"},
                     {"kind", "quickfix"},
                     {"command",
                      {{"title", "Read references that do not begin a line as citations"},
                       {"command", line_start_command},
                       {"arguments", {doc.uri}}}}});
        }
    }
    return actions;
}

json footnote_server::execute_command(json& params) {
    const std::string command = params.at("command").get<std::string>();
    if (command != line_start_command)
        throw rpc_error(error_code::invalid_params, "unknown command: " + command);
    const std::string uri = params.at("arguments").at(0).get<std::string>();
    // Called for its exception: a uri that is not open must leave no override behind and must not
    // become stale.
    documents.at(uri);
    line_start_definitions[uri] = true;
    // The new reading may change the diagnostics, so they are found again.
    if (std::find(stale.begin(), stale.end(), uri) == stale.end())
        stale.push_back(uri);
    return nullptr;
}

json footnote_server::definition(json& params) {
    const open_document& doc = documents.at(uri_of(params));
    const reference_at found = find_reference(doc, settings_for(doc), params, encoding);
    // A null result means nothing to go to. From a definition the jump leads to the one meant,
    // which may be another.
    if (!found.at || !found.meant)
        return nullptr;
    placer places(doc.text.view());
    places.want(found.meant->offset);
    places.want(found.meant->offset + found.meant->size);
    places.place(encoding);
    return {{"uri", doc.uri},
            {"range", places.range(found.meant->offset, found.meant->offset + found.meant->size)}};
}

json footnote_server::references(json& params) {
    const open_document& doc = documents.at(uri_of(params));
    const reference_at found = find_reference(doc, settings_for(doc), params, encoding);
    json result = json::array();
    if (!found.at)
        return result;
    // Definitions are left out unless the client asks for them.
    bool declarations = false;
    if (const auto context = params.find("context"); context != params.end())
        declarations = context->value("includeDeclaration", false);
    std::vector<reference> listed = found.citations;
    if (declarations) {
        listed.insert(listed.end(), found.definitions.begin(), found.definitions.end());
        // The two lists are joined end to end, so sorting by offset brings them back into the
        // order of the document.
        std::sort(listed.begin(), listed.end(),
                  [](const reference& a, const reference& b) { return a.offset < b.offset; });
    }
    placer places(doc.text.view());
    for (const auto& r : listed) {
        places.want(r.offset);
        places.want(r.offset + r.size);
    }
    places.place(encoding);
    for (const auto& r : listed)
        result.push_back({{"uri", doc.uri}, {"range", places.range(r.offset, r.offset + r.size)}});
    return result;
}

json footnote_server::hover(json& params) {
    const open_document& doc = documents.at(uri_of(params));
    const reference_at found = find_reference(doc, settings_for(doc), params, encoding);
    if (!found.at)
        return nullptr;
    const reference& r = *found.at;
    const std::string name = bracket_name(r);
    std::string value;
    // A definition tells how often it is cited and what it would become, such as "footnote [3],
    // cited 2 times; renumbered it is [1]". A citation shows the text of its note, cut at 2000
    // bytes.
    if (r.definition)
        value =
            "footnote " + name + ", cited " +
            (found.citations.size() == 1 ? std::string("once")
                                         : std::to_string(found.citations.size()) + " times") +
            (!r.label.empty() ? (r.new_label != r.label ? "; renumbered it is [^" + r.new_label + "]" : "")
             : r.new_number != r.number ? "; renumbered it is [" + std::to_string(r.new_number) + "]"
                                        : "");
    else if (found.meant)
        value = name + " " + note_text(doc.text.view(), *found.meant, found.meant_ends, 2000);
    else
        value = "footnote " + name + " has no definition";
    placer places(doc.text.view());
    places.want(r.offset);
    places.want(r.offset + r.size);
    places.place(encoding);
    // The range covers the bracket, so the client knows which text the hover belongs to.
    return {{"contents", {{"kind", "plaintext"}, {"value", value}}},
            {"range", places.range(r.offset, r.offset + r.size)}};
}

json footnote_server::symbols(json& params) {
    const open_document& doc = documents.at(uri_of(params));
    const document_settings settings = settings_for(doc);
    indexed ix(doc, settings.rules);
    json result = json::array();
    if (!ix.index)
        return result;
    // Gathered first, because the end of a note may depend on the definition after it.
    std::vector<reference> definitions;
    ix.index->for_each_reference([&](const reference& r) {
        if (r.definition)
            definitions.push_back(r);
    });
    placer places(ix.text);
    std::vector<std::uint64_t> ends;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        // The end given by the core comes first, then the start of the next definition, then the
        // end of the text.
        std::uint64_t end = definitions[i].text_end != 0 ? definitions[i].text_end
                            : i + 1 < definitions.size() ? definitions[i + 1].offset
                                                         : ix.text.size();
        // Blanks at the end are left out of the range, but never any part of the bracket.
        while (end > definitions[i].offset + definitions[i].size &&
               std::string_view(" \t\r\n").find(ix.text[end - 1]) != std::string_view::npos)
            --end;
        ends.push_back(end);
        places.want(definitions[i].offset);
        places.want(definitions[i].offset + definitions[i].size);
        places.want(end);
    }
    places.place(encoding);
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const reference& d = definitions[i];
        std::string detail = note_text(ix.text, d, ends[i], 80);
        // The detail is shown on one line, so breaks and tabs inside the note become blanks.
        std::replace_if(
            detail.begin(), detail.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
        result.push_back({{"name", bracket_name(d)},
                          {"detail", detail},
                          {"kind", 20},
                          {"range", places.range(d.offset, ends[i])},
                          {"selectionRange", places.range(d.offset, d.offset + d.size)}});
    }
    return result;
}

json footnote_server::rename(json& params) {
    const open_document& doc = documents.at(uri_of(params));
    const document_settings settings = settings_for(doc);
    const std::string wanted = params.at("newName").get<std::string>();
    if (settings.rules.syntax == numbering_rules::syntax_type::markdown)
        throw rpc_error(error_code::request_failed,
                        "a Markdown footnote's label is renamed by hand; formatting renumbers the labels "
                        "of digits");
    std::uint32_t to = 0;
    // A value above 4294967295 sets ec, and "12a" leaves ptr short of the end. "007" is accepted
    // and written as 7.
    const auto [ptr, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), to);
    if (wanted.empty() || ec != std::errc() || ptr != wanted.data() + wanted.size() || to == 0 ||
        wanted.find_first_not_of("0123456789") != std::string::npos)
        throw rpc_error(error_code::request_failed,
                        "a footnote is renamed to a number: digits, from 1 to 4294967295, not '" + wanted +
                            "'");
    const reference_at found = find_reference(doc, settings, params, encoding);
    if (!found.at)
        throw rpc_error(error_code::request_failed, "no footnote reference here");
    const std::uint32_t from = found.at->number;
    // The same document and settings just gave a reference, so this index exists.
    indexed ix(doc, settings.rules);
    bool taken = false;
    std::uint64_t taken_at = 0;
    ix.index->for_each_reference([&](const reference& r) {
        // Keeps the first place where the new number occurs. Renaming a note to its own number is
        // no conflict.
        if (r.number == to && from != to && !taken) {
            taken = true;
            taken_at = r.offset;
        }
    });
    placer places(ix.text);
    // When nothing is taken this is offset 0, whose position goes unused.
    places.want(taken_at);
    places.place(encoding);
    // Refused because two notes sharing a number could no longer be told apart. Lines count from 0
    // in the protocol, hence the 1 added for the reader.
    if (taken)
        throw rpc_error(error_code::request_failed,
                        "[" + wanted + "] is already used (line " +
                            std::to_string(places.at(taken_at)["line"].get<std::uint64_t>() + 1) +
                            "): choose a number no footnote has");
    // A group that names the note would name another once it is renamed.
    numbering_rules plain = settings.rules;
    plain.renumber_groups = false;
    indexed groups(doc, plain);
    for (const auto& f :
         groups.index->findings(finding_kinds().set(finding::grouped_reference).set(finding::stale_group)))
        if (group_names(f.text, from))
            throw rpc_error(error_code::request_failed,
                            "\"" + f.text + "\" names footnote [" + std::to_string(from) +
                                "] among others: give it brackets of its own first");
    std::vector<text_edit> edits;
    // Renaming to the same number gives an empty list of edits rather than an error.
    if (from != to) {
        std::vector<reference> all = found.citations;
        all.insert(all.end(), found.definitions.begin(), found.definitions.end());
        // Citations and definitions were collected apart; the edits are listed in document order.
        std::sort(all.begin(), all.end(),
                  [](const reference& a, const reference& b) { return a.offset < b.offset; });
        for (const auto& r : all)
            edits.push_back({r.offset, r.size, "[" + std::to_string(to) + "]"});
    }
    // The edits are returned for the client to apply. The server's own text changes when the
    // client reports the change.
    return {{"changes", {{doc.uri, text_edits(doc.text.view(), edits, encoding)}}}};
}

} // namespace lsp
