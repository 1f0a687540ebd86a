// The footnote features of the language server: diagnostics, formatting,
// code actions, go to definition, references, hover, document symbols and
// rename, each a handler on the connection.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "connection.hpp"
#include "documents.hpp"
#include "options.hpp"
#include "text_positions.hpp"

namespace lsp {

// The options in force for one document.
struct document_settings {
    numbering_rules rules;
    bool strict = false;
};

class footnote_server {
public:
    // `arguments`: the command line's words after the program's name.
    footnote_server(connection& client, std::vector<std::string> args);

    // The options for `doc`: the settings file's (found from its directory),
    // then the command line's, then the client's initializationOptions,
    // then what a code action set for the document.
    document_settings settings_for(const open_document& doc) const;

private:
    json initialize(json& params);
    void opened(json& params);
    void changed(json& params);
    void closed(json& params);
    // Publishes the diagnostics of the first document whose diagnostics
    // are out of date, unless a change to it is already waiting.
    void publish_next();
    json diagnostics_of(const open_document& doc);

    json formatting(json& params);
    json code_action(json& params);
    json execute_command(json& params);
    json definition(json& params);
    json references(json& params);
    json hover(json& params);
    json symbols(json& params);
    json rename(json& params);

    connection& client;
    std::vector<std::string> arguments;
    options base;
    document_store documents;
    position_encoding encoding = position_encoding::utf16;
    // Documents for which a code action asked that only references that
    // begin a line be definitions.
    std::map<std::string, bool> line_start_definitions;
    // Documents whose diagnostics are out of date, in the order they
    // changed.
    std::vector<std::string> stale;
};

} // namespace lsp
