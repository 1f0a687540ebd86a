// JSON-RPC 2.0 over the framing, as the Language Server Protocol uses it:
// requests and notifications dispatched by method, the protocol's error
// codes, and the life cycle (initialize, shutdown, exit). It knows nothing
// of what the methods do.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framing.hpp"

namespace lsp {

using json = nlohmann::json;

namespace error_code {
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
constexpr int server_not_initialized = -32002;
constexpr int request_cancelled = -32800;
constexpr int request_failed = -32803;
} // namespace error_code

// `body` parsed; discarded where it is not valid JSON. Strings are moved
// out of the parser rather than copied, so that the text of a large
// document is held once more at most while it is parsed.
json parse_message(const std::string& body);

// The client can no longer be written to: the server stops.
class client_gone : public std::runtime_error {
public:
    explicit client_gone(int errnum);
};

// What a handler throws for an error response.
class rpc_error : public std::runtime_error {
public:
    rpc_error(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

// The type of a window/logMessage or window/showMessage.
enum class message_type { error = 1, warning = 2, info = 3, log = 4 };

class connection {
public:
    // Reads messages from `input` and writes to `output`, descriptors the
    // caller keeps open.
    connection(int input, int output);

    // A handler may take its params apart (a document's text is moved out
    // rather than copied); what it returns is the result.
    using request_handler = std::function<json(json& params)>;
    using notification_handler = std::function<void(json& params)>;
    void on_request(const std::string& method, request_handler handler);
    void on_notification(const std::string& method, notification_handler handler);
    // Work to do once every message that has come is handled: `wanted`
    // says whether there is any, `work` does it (or part of it).
    void on_idle(std::function<bool()> wanted, std::function<void()> work);

    // Handles messages until "exit" or the end of input; returns the exit
    // status the protocol gives: 0 after a shutdown request, else 1.
    int run();

    void notify(const std::string& method, json params);
    void log(message_type type, const std::string& text);

    // Takes in what has come without waiting, and says whether any message
    // not yet handled satisfies `test`: a newer change makes work on the
    // version before it stale.
    bool waiting(const std::function<bool(const json& message)>& test);

private:
    // Reads what is there (waiting for it when `wait`) and queues each
    // whole message; false once the input has ended.
    bool take_in(bool wait);
    void handle(json& message);
    void respond(const json& id, json result);
    void respond_error(const json& id, int code, const std::string& message);
    void send(const json& message);

    int input;
    int output;
    message_reader reader;
    std::vector<char> area = std::vector<char>(std::size_t{1} << 20); // what one read takes in
    bool input_ended = false;
    std::deque<json> queue;
    std::map<std::string, request_handler> requests;
    std::map<std::string, notification_handler> notifications;
    std::function<bool()> idle_wanted;
    std::function<void()> idle_work;
    bool initialized = false;
    bool shut_down = false;
    bool exiting = false;
};

} // namespace lsp
