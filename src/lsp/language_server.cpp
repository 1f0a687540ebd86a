#include "language_server.hpp"

#include <csignal>

#include <unistd.h>

#include "connection.hpp"
#include "footnote_server.hpp"

int run_language_server(const std::vector<std::string>& arguments) {
    // A client that has gone away is seen as a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    lsp::connection client(STDIN_FILENO, STDOUT_FILENO);
    const lsp::footnote_server server(client, arguments);
    return client.run();
}
