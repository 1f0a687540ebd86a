// The language server as a process: messages in on standard input, messages
// out on standard output. A table of requests with the answers they get,
// each malformed message among them; the diagnostics with their ranges in
// both encodings; and formatting tied to what --filter and -i write.
#include <nlohmann/json.hpp>

#include "process.hpp"

using namespace process_test;
using json = nlohmann::json;

namespace {

// The length is the body's size in bytes, which is what the header counts, so text beyond ASCII is
// framed correctly too. framed("[1, 2]") gives "Content-Length: 6", an empty line and the six
// bytes. The body is not looked at, which lets the table below send broken JSON through here.
std::string framed(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Goes through a json value, so what it sends is well-formed JSON. A test that needs a malformed
// body calls framed() itself.
std::string message(const json& m) {
    return framed(m.dump());
}

// initialize() takes id 0 and shutdown_and_exit takes 99. A session's own requests need other ids,
// since response() returns the first message that carries the id asked for.
std::string request(int id, const std::string& method, const json& params = json::object()) {
    return message({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

// Without an id the message calls for no response, so a case made of notifications alone expects
// an empty list of responses.
std::string notification(const std::string& method, const json& params = json::object()) {
    return message({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// Two messages in one string: the request and the "initialized" notification that the protocol
// wants after it. The notification is sent without waiting for the answer, because the whole input
// is written before any output is looked at.
std::string initialize(const json& capabilities = json::object(), const json& init = nullptr) {
    json params = {{"capabilities", capabilities}};
    // A null `init` leaves the member out of the request altogether instead of sending it as null.
    if (!init.is_null())
        params["initializationOptions"] = init;
    return request(0, "initialize", params) + notification("initialized");
}

// The text of this document travels in didOpen and didChange, and no test writes a file at this
// path. Tests that need files on disk build a URI from the fixture's directory instead.
const std::string uri = "file:///work/doc.txt";

// The version comes back in the published diagnostics: the Diagnostics test expects the default 1,
// and StaleWorkIsDropped tells its three texts apart by it.
std::string open(const std::string& text, int version = 1) {
    return notification(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", uri}, {"languageId", "text"}, {"version", version}, {"text", text}}}});
}

// A change without a range replaces the whole text. The nested braces matter to the json type: the
// inner pair is a key with its value, the next make an object of it, and the outer ones the array
// of one change.
std::string change(const std::string& text, int version) {
    return notification("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                                   {"contentChanges", {{{"text", text}}}}});
}

json at(int line, int character) {
    return {{"line", line}, {"character", character}};
}

// The parameters shared by hover and definition. Requests that need more, such as a context or a
// new name, spell theirs out.
json on(int line, int character) {
    return {{"textDocument", {{"uri", uri}}}, {"position", at(line, character)}};
}

// The end is exclusive. In "a[2] b[1]" the bracket "[2]" fills columns 1 to 3, so its range is (0,
// 1) to (0, 4).
json range(int l1, int c1, int l2, int c2) {
    return {{"start", at(l1, c1)}, {"end", at(l2, c2)}};
}

// The orderly end of a session, after which the server exits with 0. Left out, or with "exit"
// alone, the status is 1, as LifeCycle checks.
const std::string shutdown_and_exit = request(99, "shutdown") + notification("exit");

// Every value in `part` is in `whole` as it stands; arrays match element
// by element, whole.
bool holds(const json& whole, const json& part) {
    // Keys that only `whole` has are ignored, so an expected error can give its code and leave the
    // message open. It follows that an empty object in `part` accepts whatever object stands
    // there.
    if (part.is_object()) {
        if (!whole.is_object())
            return false;
        // contains() has to come first, as at() throws on a missing key. A key expected to be null
        // must therefore be present with the value null; leaving it out does not match.
        for (const auto& [key, value] : part.items())
            if (!whole.contains(key) || !holds(whole.at(key), value))
                return false;
        return true;
    }
    // The sizes must agree, so one edit or diagnostic too many fails the match, and an empty array
    // matches nothing but an empty array. The elements themselves are compared by holds() again
    // and may carry extra keys.
    if (part.is_array()) {
        if (!whole.is_array() || whole.size() != part.size())
            return false;
        for (std::size_t i = 0; i < part.size(); ++i)
            if (!holds(whole[i], part[i]))
                return false;
        return true;
    }
    // Strings, numbers, booleans and null have to be equal.
    return whole == part;
}

// A test writes the client's whole side of the conversation as one string, hands it to serve() and
// examines what came back once the process has ended. Nothing can be sent in reply to an answer,
// so each input has to make sense without having seen the output.
class LanguageServer : public Process {
protected:
    struct session {
        int status;
        std::vector<json> messages; // every message the server wrote, in order
        std::string err;
        // The responses, in order.
        std::vector<json> responses() const {
            // contains() is also true for an id that is null, so the answers to messages whose id
            // could not be used are kept. Notifications have no id and drop out.
            std::vector<json> r;
            for (const auto& m : messages)
                if (m.contains("id"))
                    r.push_back(m);
            return r;
        }
        std::vector<json> notified(const std::string& method) const {
            // The parameters of each notification of this method, in the order written. Responses
            // have no "method", and the default "" lets them pass by without an exception.
            std::vector<json> r;
            for (const auto& m : messages)
                if (m.value("method", "") == method)
                    r.push_back(m.at("params"));
            return r;
        }
        json response(int id) const {
            // Gives null when no message has the id. holds() then fails with an ordinary test
            // failure, whereas at("result") on that null throws, which is why some tests assert
            // with contains() before they read the result.
            for (const auto& m : messages)
                if (m.contains("id") && m.at("id") == id)
                    return m;
            return nullptr;
        }
    };

    // The server fed `input` at once, run until it exits.
    session serve(const std::string& input, std::vector<std::string> args = {}, const std::string& cwd = "") {
        // `args` is a copy, so the caller's list stays as it was. FormattingIsWhatInPlaceWrites
        // depends on that, since it passes the same options on to --filter and -i afterwards.
        args.insert(args.begin(), "--lsp");
        setup how = piped(input);
        how.cwd = cwd;
        const result r = run(args, how);
        session s{r.status, {}, r.err};
        std::string out = r.out;
        // Each round takes one framed message off the front of the output, until nothing is left.
        while (!out.empty()) {
            const auto header_end = out.find("\r\n\r\n");
            // EXPECT only records the failure, and ASSERT cannot be used in a function that
            // returns a value. The break below is what keeps npos out of the arithmetic that
            // follows.
            EXPECT_NE(header_end, std::string::npos) << "unframed output: " << out;
            if (header_end == std::string::npos)
                break;
            const std::string header = out.substr(0, header_end);
            EXPECT_EQ(header.rfind("Content-Length: ", 0), 0u) << header;
            // 16 is the length of "Content-Length: ". stoul reads the digits after it and stops at
            // the first character that is none.
            const std::size_t length = std::stoul(header.substr(16));
            // The body starts 4 bytes after header_end, past "\r\n\r\n". A length that is wrong
            // shows up here as a parse error, or in the next round as a header that does not begin
            // as it should.
            s.messages.push_back(json::parse(out.substr(header_end + 4, length)));
            out.erase(0, header_end + 4 + length);
        }
        return s;
    }

    // `text` with `edits` (TextEdits of ASCII lines ended by "\n") applied.
    static std::string edited(const std::string& text, const json& edits) {
        // The offset at which each line begins: "ab\ncd\n" gives 0, 3 and 6. The last entry, after
        // the final newline, lets an edit end at the very end of the text.
        std::vector<std::size_t> starts = {0};
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                starts.push_back(i + 1);
        // Adds the character to the line's start as a count of bytes, which is right only while
        // each character is one byte. A line past the end makes at() throw.
        auto offset = [&](const json& p) {
            return starts.at(p.at("line").get<std::size_t>()) + p.at("character").get<std::size_t>();
        };
        std::string result = text;
        // From the last, so that the earlier offsets stand.
        for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
            // Both offsets refer to the original text, so this relies on the edits being listed in
            // ascending order without overlap. Replacing "[007]" by a bracket of three characters
            // moves all that follows by two places, which does no harm once the later edits are
            // done.
            const std::size_t from = offset((*e)["range"]["start"]);
            result.replace(from, offset((*e)["range"]["end"]) - from, (*e)["newText"].get<std::string>());
        }
        return result;
    }
};

// Citations and definitions both run 2, 1, so formatting touches all four brackets: each [2]
// becomes [1] and each [1] becomes [2].
const std::string numbered_badly = "a[2] b[1]\n@footnotes:\n[2] two\n[1] one\n";
const std::string undefined_note = "a[1] b[7]\n@footnotes:\n[1] one\n";
const std::string defined_twice = "a[1] b[2]\n@footnotes:\n[1] one\n[2] two\n[1] uno\n";

// Each request, well formed or not, and the answers it gets.
TEST_F(LanguageServer, RequestsAndTheirAnswers) {
    // Expected answers are matched with holds(), so they name only the members that matter. The
    // codes are those of JSON-RPC and the protocol: -32700 for JSON that does not parse, -32600
    // for an invalid request, -32601 for an unknown method, -32602 for invalid parameters, -32800
    // for a cancelled request and -32803 for one that failed. An empty list means that nothing but
    // initialize and shutdown is answered.
    const struct {
        const char* name;
        std::string input;           // after initialize, before shutdown and exit
        std::vector<json> responses; // after initialize's, before shutdown's
        std::string logged;          // a part of a window/logMessage, if one is wanted
    } cases[] = {
        {"invalid JSON",
         framed(R"({"jsonrpc": "2.0", "id": 1, )"),
         {{{"id", nullptr}, {"error", {{"code", -32700}}}}},
         ""},
        {"an unknown method",
         request(1, "textDocument/unheardOf"),
         {{{"id", 1}, {"error", {{"code", -32601}}}}},
         ""},
        {"a message that is no object",
         framed("[1, 2]"),
         {{{"id", nullptr}, {"error", {{"code", -32600}}}}},
         ""},
        {"an id that is neither number nor string",
         framed(R"({"jsonrpc":"2.0","id":[1],"method":"shutdown"})"),
         {{{"id", nullptr}, {"error", {{"code", -32600}}}}},
         ""},
        {"initialize twice",
         request(1, "initialize", {{"capabilities", json::object()}}),
         {{{"id", 1}, {"error", {{"code", -32600}}}}},
         ""},
        {"a header without Content-Length is skipped to the next message",
         "Content-Type: application/json\r\n\r\n{}" + request(1, "textDocument/unheardOf"),
         {{{"id", 1}, {"error", {{"code", -32601}}}}},
         "header"},
        {"a Content-Length that is no number",
         "Content-Length: twelve\r\n\r\n{\"id\": 5}\n" + request(1, "x"),
         {{{"id", 1}, {"error", {{"code", -32601}}}}},
         "header"},
        {"params of the wrong shape",
         open(numbered_badly) + request(1, "textDocument/definition", {{"textDocument", 3}}),
         {{{"id", 1}, {"error", {{"code", -32602}}}}},
         ""},
        {"a request about a document never opened",
         request(1, "textDocument/formatting", {{"textDocument", {{"uri", "file:///none"}}}}),
         {{{"id", 1}, {"error", {{"code", -32602}}}}},
         ""},
        {"a request cancelled while it waits",
         open(numbered_badly) + request(1, "textDocument/hover", on(0, 2)) +
             notification("$/cancelRequest", {{"id", 1}}),
         {{{"id", 1}, {"error", {{"code", -32800}}}}},
         ""},
        {"a change to a document never opened", change("x", 2), {}, "is not open"},
        {"a document closed twice",
         open(numbered_badly) + notification("textDocument/didClose", {{"textDocument", {{"uri", uri}}}}) +
             notification("textDocument/didClose", {{"textDocument", {{"uri", uri}}}}),
         {},
         "which is not open"},
        {"formatting: only the brackets that change",
         open(numbered_badly) + request(1, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}),
         {{{"id", 1},
           {"result",
            {{{"range", range(0, 1, 0, 4)}, {"newText", "[1]"}},
             {{"range", range(0, 6, 0, 9)}, {"newText", "[2]"}},
             {{"range", range(2, 0, 2, 3)}, {"newText", "[1]"}},
             {{"range", range(3, 0, 3, 3)}, {"newText", "[2]"}}}}}},
         ""},
        {"formatting a numbered document: no edits",
         open("a[1]\n@footnotes:\n[1] one\n") +
             request(1, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}),
         {{{"id", 1}, {"result", json::array()}}},
         ""},
        {"formatting where -i refuses: the reason",
         open(undefined_note) + request(1, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}),
         {{{"id", 1},
           {"error",
            {{"code", -32803},
             {"message", "not renumbered: a footnote has no definition (the diagnostics say where)"}}}}},
         ""},
        {"formatting without a marker: no edits",
         open("a[2] b[1]\n") + request(1, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}),
         {{{"id", 1}, {"result", json::array()}}},
         ""},
        {"go to definition: the last of two",
         open(defined_twice) + request(1, "textDocument/definition", on(0, 2)),
         {{{"id", 1}, {"result", {{"uri", uri}, {"range", range(4, 0, 4, 3)}}}}},
         ""},
        {"go to definition away from a reference",
         open(defined_twice) + request(1, "textDocument/definition", on(0, 0)),
         {{{"id", 1}, {"result", nullptr}}},
         ""},
        {"references of a note, its definition with them",
         open(numbered_badly) + request(1, "textDocument/references",
                                        {{"textDocument", {{"uri", uri}}},
                                         {"position", at(2, 1)},
                                         {"context", {{"includeDeclaration", true}}}}),
         {{{"id", 1},
           {"result",
            {{{"uri", uri}, {"range", range(0, 1, 0, 4)}}, {{"uri", uri}, {"range", range(2, 0, 2, 3)}}}}}},
         ""},
        {"hover on a citation: the note's text",
         open(numbered_badly) + request(1, "textDocument/hover", on(0, 7)),
         {{{"id", 1},
           {"result",
            {{"contents", {{"kind", "plaintext"}, {"value", "[1] one"}}}, {"range", range(0, 6, 0, 9)}}}}},
         ""},
        {"document symbols: the notes",
         open(numbered_badly) + request(1, "textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}}),
         {{{"id", 1},
           {"result",
            {{{"name", "[2]"},
              {"detail", "two"},
              {"range", range(2, 0, 2, 7)},
              {"selectionRange", range(2, 0, 2, 3)}},
             {{"name", "[1]"},
              {"detail", "one"},
              {"range", range(3, 0, 3, 7)},
              {"selectionRange", range(3, 0, 3, 3)}}}}}},
         ""},
        {"rename to a free number",
         open(numbered_badly) +
             request(1, "textDocument/rename",
                     {{"textDocument", {{"uri", uri}}}, {"position", at(0, 2)}, {"newName", "7"}}),
         {{{"id", 1},
           {"result",
            {{"changes",
              {{uri,
                {{{"range", range(0, 1, 0, 4)}, {"newText", "[7]"}},
                 {{"range", range(2, 0, 2, 3)}, {"newText", "[7]"}}}}}}}}}},
         ""},
        {"rename to a number a note has",
         open(numbered_badly) +
             request(1, "textDocument/rename",
                     {{"textDocument", {{"uri", uri}}}, {"position", at(0, 2)}, {"newName", "1"}}),
         {{{"id", 1},
           {"error",
            {{"code", -32803},
             {"message", "[1] is already used (line 1): choose a number no footnote has"}}}}},
         ""},
        {"rename to no number",
         open(numbered_badly) +
             request(1, "textDocument/rename",
                     {{"textDocument", {{"uri", uri}}}, {"position", at(0, 2)}, {"newName", "x7"}}),
         {{{"id", 1}, {"error", {{"code", -32803}}}}},
         ""},
        {"rename of a note a group names",
         open("a[1,2] b[1] c[2]\n@footnotes:\n[1] one\n[2] two\n") +
             request(1, "textDocument/rename",
                     {{"textDocument", {{"uri", uri}}}, {"position", at(0, 8)}, {"newName", "9"}}),
         {{{"id", 1},
           {"error",
            {{"code", -32803},
             {"message", "\"[1,2]\" names footnote [1] among others: give it brackets of its own first"}}}}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a server of its own, so no open document carries over. The input is
        // written at once, which is what lets the cancellation find its request still waiting.
        const session s = serve(initialize() + c.input + shutdown_and_exit);
        EXPECT_EQ(s.status, 0) << s.err;
        std::vector<json> responses = s.responses();
        // front() and back() below need an answer each, and one is taken from either end
        // afterwards. With fewer than two, that would be undefined behaviour, hence ASSERT.
        ASSERT_GE(responses.size(), 2u);
        // The empty object stands for whatever capabilities the server names. That shutdown is
        // answered last, with id 99, shows that the server went on working after the message under
        // test.
        EXPECT_TRUE(holds(responses.front(), {{"id", 0}, {"result", {{"capabilities", json::object()}}}}));
        EXPECT_TRUE(holds(responses.back(), {{"id", 99}, {"result", nullptr}}));
        responses.erase(responses.begin());
        responses.pop_back();
        // The number must be exact: a malformed message gets one answer and no second, and a
        // notification gets none. ASSERT also keeps the index below within both lists.
        ASSERT_EQ(responses.size(), c.responses.size()) << json(responses).dump();
        for (std::size_t i = 0; i < responses.size(); ++i)
            EXPECT_TRUE(holds(responses[i], c.responses[i]))
                << responses[i].dump() << "\nwanted " << c.responses[i].dump();
        // An empty `logged` means that the log is not examined, not that it has to be empty.
        if (!c.logged.empty()) {
            const auto logs = s.notified("window/logMessage");
            EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const json& l) {
                return l.at("message").get<std::string>().find(c.logged) != std::string::npos;
            })) << json(logs).dump();
        }
    }
}

// The life cycle: a request before initialize, shutdown then exit, exit
// alone, and input that closes.
TEST_F(LanguageServer, LifeCycle) {
    {
        SCOPED_TRACE("a request before initialize");
        // The early request is refused with -32002, the protocol's code for a server not yet
        // initialized. The session then goes on to initialize and ends with 0, so the refusal has
        // no lasting effect.
        const session s =
            serve(request(1, "textDocument/hover", on(0, 0)) + initialize() + shutdown_and_exit);
        ASSERT_FALSE(s.responses().empty());
        EXPECT_TRUE(holds(s.responses().front(), {{"id", 1}, {"error", {{"code", -32002}}}}));
        EXPECT_EQ(s.status, 0);
    }
    {
        SCOPED_TRACE("a request after shutdown");
        // shutdown is written out here in place of shutdown_and_exit, so that a request can stand
        // between it and exit.
        const session s = serve(initialize() + request(1, "shutdown") +
                                request(2, "textDocument/hover", on(0, 0)) + notification("exit"));
        EXPECT_TRUE(holds(s.response(2), {{"error", {{"code", -32600}}}}));
        EXPECT_EQ(s.status, 0);
    }
    {
        SCOPED_TRACE("exit without shutdown");
        EXPECT_EQ(serve(initialize() + notification("exit")).status, 1);
    }
    {
        SCOPED_TRACE("input that closes");
        // Neither shutdown nor exit is sent. The end of the input stops the server with the same
        // status as exit alone, but only after it has published for the open document.
        const session s = serve(initialize() + open(numbered_badly));
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.notified("textDocument/publishDiagnostics").size(), 1u) << "the diagnostics still go out";
    }
    {
        SCOPED_TRACE("--lsp with a FILE");
        // Calls run() and not serve(): the command line is refused with the status of a usage
        // error, and serve() would look for framed messages in the output.
        const result r = run({"--lsp", "doc.txt"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--lsp takes no FILE"), std::string::npos) << r.err;
    }
}

// Every warning and error of -i with its range, severity, code and related
// place; positions in UTF-16 code units unless UTF-8 is agreed; lines end
// at "\n", "\r\n" and a lone "\r".
TEST_F(LanguageServer, Diagnostics) {
    // Runs a whole session for one text and returns the parameters of its last publication, with
    // the URI and version beside the list. Without any publication it returns null, which no
    // expected object matches, so back() is not called on an empty list.
    auto diagnostics = [&](const std::string& text, const json& capabilities = json::object(),
                           const json& init = nullptr) {
        // The input closes after the document opens: the server publishes
        // once nothing more comes, then exits.
        const session s = serve(initialize(capabilities, init) + open(text));
        const auto published = s.notified("textDocument/publishDiagnostics");
        EXPECT_EQ(published.size(), 1u);
        return published.empty() ? json() : published.back();
    };
    // The client offers both encodings with UTF-16 first, and the case that uses this expects
    // UTF-8 columns. The server thus takes UTF-8 wherever it is offered, not just where it is
    // preferred.
    const json utf8 = {{"general", {{"positionEncodings", {"utf-16", "utf-8"}}}}};
    // "é" is 2 bytes and 1 UTF-16 unit, "𝄞" 4 bytes and 2 units.
    const std::string wide = "x\ré𝄞[1] b[7]\n@footnotes:\r\n[1] one\n";
    const struct {
        const char* name;
        std::string text;
        json capabilities;
        json init;
        // The list of diagnostics, whose number must be exact while each may carry more members
        // than are given. Severity 1 is an error and 2 a warning: the same [7] is an error by
        // default and a warning under --keep-undefined.
        json expected;
    } cases[] = {
        {"an undefined note: an error, as -i refuses",
         undefined_note,
         json::object(),
         nullptr,
         {{{"range", range(0, 6, 0, 9)},
           {"severity", 1},
           {"code", "undefined-footnote"},
           {"source", "renumber-footnotes"},
           {"message", "footnote [7] has no definition after the \"@footnotes:\" marker (cited once)"}}}},
        {"kept undefined: a warning",
         undefined_note,
         json::object(),
         json{{"arguments", {"--keep-undefined"}}},
         {{{"range", range(0, 6, 0, 9)}, {"severity", 2}, {"code", "kept-undefined"}}}},
        {"defined twice, with the first definition",
         defined_twice,
         json::object(),
         nullptr,
         {{{"range", range(4, 0, 4, 3)},
           {"severity", 1},
           {"code", "defined-again"},
           {"relatedInformation", {{{"location", {{"uri", uri}, {"range", range(2, 0, 2, 3)}}}}}}}}},
        {"no marker: on the first line",
         "a[1] b\nmore\n",
         json::object(),
         nullptr,
         {{{"range", range(0, 0, 0, 6)}, {"severity", 2}, {"code", "no-marker"}}}},
        {"UTF-16 columns, every kind of line end",
         wide,
         json::object(),
         nullptr,
         {{{"range", range(1, 8, 1, 11)}, {"code", "undefined-footnote"}}}},
        {"UTF-8 where agreed",
         wide,
         utf8,
         nullptr,
         {{{"range", range(1, 11, 1, 14)}, {"code", "undefined-footnote"}}}},
        {"a number too large",
         "a[99999999999]\n@footnotes:\n",
         json::object(),
         nullptr,
         {{{"range", range(0, 1, 0, 14)}, {"severity", 1}, {"code", "number-too-large"}}}},
        {"a numbered document: none", "a[1]\n@footnotes:\n[1] one\n", json::object(), nullptr, json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json published = diagnostics(c.text, c.capabilities, c.init);
        // Version 1 is the default of open(), so this also checks that the findings are tied to
        // the version they were made from.
        EXPECT_TRUE(holds(published, {{"uri", uri}, {"version", 1}, {"diagnostics", c.expected}}))
            << published.dump() << "\nwanted " << c.expected.dump();
    }
}

// A change that comes while the diagnostics of the version before it are
// not yet out makes them stale: only the newest version's are published.
TEST_F(LanguageServer, StaleWorkIsDropped) {
    // Small enough to reach the server in one read.
    const session s = serve(initialize() + open(undefined_note, 1) + change(numbered_badly, 2) +
                            change("a[1]\n@footnotes:\n[1] one\n", 3));
    const auto published = s.notified("textDocument/publishDiagnostics");
    // Three versions went in and one publication may come out. ASSERT guards the index on the next
    // line.
    ASSERT_EQ(published.size(), 1u) << json(published).dump();
    // The first version has an undefined note, so an empty list under version 3 can only come from
    // examining the last text.
    EXPECT_TRUE(holds(published[0], {{"version", 3}, {"diagnostics", json::array()}}));
}

// An incremental change edits the text the server holds; a code action
// then asks -i's rules of the edited text, and one that sets
// --definitions=line-start for a document turns its cross-reference into a
// citation.
TEST_F(LanguageServer, ChangesAndCodeActions) {
    // The [1] at the end of the last line stands inside another note's definition, away from the
    // start of the line. This is the cross-reference that the offered action is about.
    const std::string cross = "a[1] b[2]\n@footnotes:\n[1] one\n[2] two, as in [1]\n";
    // The range is empty and at the very start, nowhere near the cross-reference: the action is
    // offered for the document, not for the place of the cursor.
    const json actions = {{"textDocument", {{"uri", uri}}},
                          {"range", range(0, 0, 0, 0)},
                          {"context", {{"diagnostics", json::array()}}}};
    // The order of the messages is the test. The two ranged changes turn [9] and the defined [1]
    // into [2], which request 1 formats. A full change then puts `cross` in place, request 2 asks
    // for actions on it, request 3 carries out the one expected, and request 4 formats under the
    // new setting.
    const session s =
        serve(initialize() + open("a[9]\n@footnotes:\n[1] one\n") +
              notification("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                                      {"contentChanges",
                                                       {{{"range", range(0, 2, 0, 3)}, {"text", "2"}},
                                                        {{"range", range(2, 1, 2, 2)}, {"text", "2"}}}}}) +
              request(1, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}) + change(cross, 3) +
              request(2, "textDocument/codeAction", actions) +
              request(3, "workspace/executeCommand",
                      {{"command", "renumber-footnotes.definitionsAtLineStart"}, {"arguments", {uri}}}) +
              request(4, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}) + shutdown_and_exit);
    // Two edits from [2] to [1] show that both changes arrived. Had either been lost, the citation
    // would have no definition and the answer would be an error.
    EXPECT_TRUE(holds(s.response(1), {{"result",
                                       {{{"range", range(0, 1, 0, 4)}, {"newText", "[1]"}},
                                        {{"range", range(2, 0, 2, 3)}, {"newText", "[1]"}}}}}))
        << s.response(1).dump();
    const json offered = s.response(2).at("result");
    ASSERT_EQ(offered.size(), 1u) << offered.dump();
    // "command" occurs twice because the action holds a command object, whose own "command" member
    // is the name that request 3 executes.
    EXPECT_EQ(offered[0].at("command").at("command"), "renumber-footnotes.definitionsAtLineStart");
    // With the last [1] read as a citation the document is numbered already, so there is nothing
    // to edit.
    EXPECT_TRUE(holds(s.response(4), {{"result", json::array()}})) << s.response(4).dump();
}

// Formatting, applied, gives what --filter writes and what -i makes of the
// file, under each order; where -i refuses, --filter writes nothing and
// formatting gives the reason.
TEST_F(LanguageServer, FormattingIsWhatInPlaceWrites) {
    // A mix of texts that change, that stay as they are and that are refused. The second has a
    // heading below the marker and a note of two lines; the third has a number with leading zeros
    // and a group.
    const std::string documents[] = {
        numbered_badly,
        "x[7] y[3]\n@footnotes:\nNotes\n\n[3] three,\ncontinued\n\n[7] seven\n",
        "a[007] [1,2] b[2]\n@footnotes:\n[2] two\n[1] one\n[7] seven\n",
        "a[1]\n@footnotes:\n[1] one\n",
        "a[2] b[1]\n", // no marker: left as it is
        undefined_note,
    };
    // The same options go to the server, to --filter and to -i, so that the three results can be
    // compared. The vector type is spelled out because nested braces alone give the loop no type
    // to deduce.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--order=cited"},
          std::vector<std::string>{"--renumber-groups"}}) {
        for (const auto& text : documents) {
            SCOPED_TRACE(text + (args.empty() ? "" : args[0]));
            const session s =
                serve(initialize() + open(text) +
                          request(1, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}}) +
                          shutdown_and_exit,
                      args);
            std::vector<std::string> filter_args = args;
            filter_args.emplace_back("--filter");
            const result filtered = run(filter_args, piped(text));
            // Written anew in each round, as the -i of the round before may have rewritten the
            // file.
            spit(dir + "/doc.txt", text);
            std::vector<std::string> in_place_args = args;
            in_place_args.insert(in_place_args.end(), {"-i", "doc.txt"});
            const result in_place = run(in_place_args);
            const json answer = s.response(1);
            // The server's answer decides which branch is checked, and the two command lines have
            // to agree with it. An error has no "result" to apply, hence the continue.
            if (answer.contains("error")) {
                EXPECT_EQ(filtered.status, 1);
                EXPECT_EQ(filtered.out, "");
                EXPECT_EQ(in_place.status, 1);
                EXPECT_EQ(slurp(dir + "/doc.txt"), text);
                continue;
            }
            EXPECT_EQ(filtered.status, 0) << filtered.err;
            // The edits are applied to the text and compared with the output of --filter, and the
            // next line compares the file with that same output. An empty list of edits therefore
            // requires --filter to repeat its input unchanged.
            EXPECT_EQ(edited(text, answer.at("result")), filtered.out);
            EXPECT_EQ(slurp(dir + "/doc.txt"), filtered.out);
        }
    }
}

// The settings file is found from the document's own directory, wherever
// the server runs: a book's chapter is formatted as -i numbers it, on from
// the chapters before it, which are read from disk.
TEST_F(LanguageServer, SettingsFileAndBooks) {
    file(".renumber-footnotes.toml", "[[book]]\nchapters = [\"ch1.txt\", \"ch2.txt\"]\n");
    // Two notes in the first chapter, so the second chapter's only note has to become [3].
    file("ch1.txt", "One[2] and[1].\n@footnotes:\n[2] two\n[1] one\n");
    const std::string ch2 = "Two[1].\n@footnotes:\n[1] uno\n";
    file("ch2.txt", ch2);
    // A proper file URI only as long as `dir` is an absolute path with nothing in it that a URI
    // has to escape.
    const std::string chapter = "file://" + dir + "/ch2.txt";
    // The last argument starts the server in "/", so settings looked up from its working directory
    // would not be the ones written above.
    const session s = serve(
        initialize() +
            notification("textDocument/didOpen",
                         {{"textDocument",
                           {{"uri", chapter}, {"languageId", "text"}, {"version", 1}, {"text", ch2}}}}) +
            request(1, "textDocument/formatting", {{"textDocument", {{"uri", chapter}}}}) + shutdown_and_exit,
        {}, "/");
    const json answer = s.response(1);
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(edited(ch2, answer.at("result")), "Two[3].\n@footnotes:\n[3] uno\n");
    // Only the second chapter is named, yet its number depends on the first, so the command line
    // has to read that one as well. The file must come out the same as the edited text above.
    ASSERT_EQ(run({"-i", "ch2.txt"}).status, 0);
    EXPECT_EQ(slurp(dir + "/ch2.txt"), "Two[3].\n@footnotes:\n[3] uno\n");

    // Where -i would not number the chapter, for want of the one before
    // it or for an error in the settings file, formatting does nothing and
    // the diagnostics say why.
    spit(dir + "/ch2.txt", ch2);
    // The first chapter stays away for both rounds. In the first the book lacks it; in the second
    // the settings name no book, and it is the order they give that is refused.
    unlink((dir + "/ch1.txt").c_str());
    for (const std::string& toml : {std::string("[[book]]\nchapters = [\"ch1.txt\", \"ch2.txt\"]\n"),
                                    std::string("order = \"random\"\n")}) {
        SCOPED_TRACE(toml);
        file(".renumber-footnotes.toml", toml);
        const session refused = serve(
            initialize() +
                notification("textDocument/didOpen",
                             {{"textDocument",
                               {{"uri", chapter}, {"languageId", "text"}, {"version", 1}, {"text", ch2}}}}) +
                request(1, "textDocument/formatting", {{"textDocument", {{"uri", chapter}}}}) +
                shutdown_and_exit,
            {}, "/");
        const json formatting = refused.response(1);
        // Either form of doing nothing is accepted, an error or an empty list of edits. The reason
        // is looked for in the diagnostics, in a session of its own below.
        EXPECT_TRUE(formatting.contains("error") ||
                    (formatting.contains("result") && formatting.at("result").empty()))
            << formatting.dump();
        // The same document with no request after it: the input closes at once and the server
        // publishes before it exits, as in the Diagnostics test.
        const session opened = serve(
            initialize() +
                notification("textDocument/didOpen",
                             {{"textDocument",
                               {{"uri", chapter}, {"languageId", "text"}, {"version", 1}, {"text", ch2}}}}),
            {}, "/");
        const auto published = opened.notified("textDocument/publishDiagnostics");
        ASSERT_FALSE(published.empty());
        // A reference into `published`, which outlives it within the round. back() needs the
        // ASSERT above it.
        const json& diagnostics = published.back().at("diagnostics");
        ASSERT_EQ(diagnostics.size(), 1u) << diagnostics.dump();
        EXPECT_EQ(diagnostics[0].at("severity"), 1);
        // The command line has to object as well, though here it only checks. The file still
        // holding the text put back before the loop shows that the server itself wrote nothing.
        EXPECT_NE(run({"-c", "ch2.txt"}).status, 0);
        EXPECT_EQ(slurp(dir + "/ch2.txt"), ch2);
    }
}

// A document the client calls Markdown is read as Markdown: its findings
// with their ranges, formatting as --syntax=markdown --filter writes it, and
// go to definition, references and hover on [^LABEL], code left alone. The
// server's own --syntax is the client's to give.
TEST_F(LanguageServer, Markdown) {
    const std::string md_uri = "file:///work/notes.md";
    auto open_md = [&](const std::string& text) {
        return notification(
            "textDocument/didOpen",
            {{"textDocument",
              {{"uri", md_uri}, {"languageId", "markdown"}, {"version", 1}, {"text", text}}}});
    };
    auto on_md = [&](int line, int character) {
        return json{{"textDocument", {{"uri", md_uri}}}, {"position", at(line, character)}};
    };
    const std::string text = "See[^4] and[^intro], `[^4]`, again[^4].\n\n[^intro]: named\n[^4]: four\n";
    // Asked from the second citation, while the definition request asks from the first: both have
    // to lead to the same note.
    json references = on_md(0, 35);
    references["context"] = {{"includeDeclaration", true}};
    const session s = serve(initialize() + open_md(text) +
                            request(1, "textDocument/formatting", {{"textDocument", {{"uri", md_uri}}}}) +
                            request(2, "textDocument/definition", on_md(0, 4)) +
                            request(3, "textDocument/references", references) +
                            request(4, "textDocument/hover", on_md(0, 12)) +
                            request(5, "textDocument/definition", on_md(0, 23)) +
                            request(6, "textDocument/rename",
                                    [&] {
                                        // The new name is added to the usual parameters in a
                                        // lambda called on the spot, so the request can stay
                                        // within the expression.
                                        json p = on_md(0, 4);
                                        p["newName"] = "7";
                                        return p;
                                    }()) +
                            shutdown_and_exit);
    const result filtered = run({"--syntax=markdown", "--filter"}, piped(text));
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    // Written out so that the two outputs are not merely equal to each other: the numbered label
    // becomes [^1] in three places, while the named label and the code span stay.
    EXPECT_EQ(filtered.out, "See[^1] and[^intro], `[^4]`, again[^1].\n\n[^intro]: named\n[^1]: four\n");
    ASSERT_TRUE(s.response(1).contains("result")) << s.response(1).dump();
    EXPECT_EQ(edited(text, s.response(1).at("result")), filtered.out);
    EXPECT_TRUE(holds(s.response(2), {{"result", {{"uri", md_uri}, {"range", range(3, 0, 3, 4)}}}}))
        << s.response(2).dump();
    // Exactly three places, two citations and the definition. The one in the code span would make
    // a fourth and fail the match by its size.
    EXPECT_TRUE(holds(s.response(3), {{"result",
                                       {{{"range", range(0, 3, 0, 7)}},
                                        {{"range", range(0, 34, 0, 38)}},
                                        {{"range", range(3, 0, 3, 4)}}}}}))
        << s.response(3).dump();
    EXPECT_TRUE(holds(s.response(4), {{"result", {{"contents", {{"value", "[^intro] named"}}}}}}))
        << s.response(4).dump();
    EXPECT_TRUE(s.response(5).at("result").is_null()) << "a code span holds no reference";
    // The same rename to 7 succeeds on a plain document in the table above; on this Markdown
    // document it has to be refused.
    EXPECT_TRUE(s.response(6).contains("error")) << s.response(6).dump();

    // Findings, placed as the command line places them, with the note that
    // would take the label.
    const session d = serve(initialize() + open_md("a[^5] b[^1]\n\n[^5]: five\n"));
    const auto published = d.notified("textDocument/publishDiagnostics");
    ASSERT_EQ(published.size(), 1u);
    const json related = {{{"location", {{"uri", md_uri}, {"range", range(2, 0, 2, 4)}}}}};
    const json taken = {{"range", range(0, 7, 0, 11)},
                        {"severity", 1},
                        {"code", "label-taken"},
                        {"relatedInformation", related}};
    // json::array says outright that this is a list of one, since braces round a single json value
    // can also be read as a copy of that value.
    EXPECT_TRUE(holds(published[0], {{"uri", md_uri}, {"diagnostics", json::array({taken})}}))
        << published[0].dump();

    // A note ends where Markdown ends it, not at the next definition: the
    // paragraph after a note defined below its own paragraph is no part of
    // it, in hover and in the symbols.
    const std::string after = "Text[^2] more.\n\n[^2]: Note two.\n    Its second line.\n\n"
                              "Next paragraph[^3].\n\n[^3]: three\n";
    const session n = serve(initialize() + open_md(after) + request(1, "textDocument/hover", on_md(0, 5)) +
                            request(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", md_uri}}}}) +
                            shutdown_and_exit);
    // Hover keeps the note's line break and indentation, and stops before "Next paragraph".
    EXPECT_TRUE(holds(n.response(1),
                      {{"result", {{"contents", {{"value", "[^2] Note two.\n    Its second line."}}}}}}))
        << n.response(1).dump();
    EXPECT_TRUE(
        holds(n.response(2), {{"result",
                               {{{"detail", "Note two.     Its second line."}, {"range", range(2, 0, 3, 20)}},
                                {{"detail", "three"}, {"range", range(7, 0, 7, 11)}}}}}))
        << n.response(2).dump();

    // Also a note in a block quote.
    const session q =
        serve(initialize() + open_md("> Quote[^4].\n>\n> [^4]: in a quote\n\nAfter.\n\n[^5]: x\n") +
              request(1, "textDocument/hover", on_md(0, 8)) + shutdown_and_exit);
    // The text comes without the quote's "> ", and the paragraph after the quote is not part of
    // it.
    EXPECT_TRUE(holds(q.response(1), {{"result", {{"contents", {{"value", "[^4] in a quote"}}}}}}))
        << q.response(1).dump();

    // The server's arguments name the syntax: the plain one finds no marker.
    const session plain = serve(
        initialize() + open_md(text) +
            request(1, "textDocument/formatting", {{"textDocument", {{"uri", md_uri}}}}) + shutdown_and_exit,
        {"--syntax=plain"});
    // The document is still opened as "markdown", and the same request gave edits without the
    // option. An empty list shows that the server's argument outweighs the language the client
    // names.
    EXPECT_TRUE(holds(plain.response(1), {{"result", json::array()}})) << plain.response(1).dump();
}

} // namespace
