/*
 * Runs a JSON-RPC session over two file descriptors. Bytes read by take_in pass through reader
 * until whole bodies come out, parse_message turns each body into a json, and queue holds the
 * results until run hands the front one to handle, which dispatches on the method and replies
 * through send. The queue is also looked ahead in: waiting searches it for messages that make
 * present work stale, and handle for a cancellation. Handlers have to be registered before their
 * messages are handled, or a request is answered as unknown. A failed write throws client_gone,
 * which run turns into its exit status.
 */
#include "connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace lsp {

namespace {

// Whether `id` may identify a request: a number or a string.
bool valid_id(const json& id) {
    // Unsigned numbers count as integers here, so 7 and "a" pass, while 1.5 and null do not.
    return id.is_number_integer() || id.is_string();
}

// Builds the document from the parser's events, taking each string over.
// NOLINTNEXTLINE(bugprone-exception-escape): the check cannot see that the library's destructors do not throw
class taking_builder {
public:
    json result;
    bool failed = false;

    // The value events return true because false would make the parser stop.
    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    // The key waits here for the value that follows it. A nested object may overwrite it, since by
    // then the outer slot has been made.
    bool key(json::string_t& k) {
        pending_key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failed = true;
        return false;
    }

private:
    // Where the next value goes: the document, the open array's end, or
    // the open object's key. Only open containers are pointed at, and a
    // value is added only to the innermost, so no pointer moves.
    json* place(json value) {
        // With nothing open, the value is the whole document, be it a container or a bare scalar.
        if (open_ones.empty()) {
            result = std::move(value);
            return &result;
        }
        json& container = *open_ones.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // A repeated key reuses its slot, so {"a":1,"a":2} ends with a as 2.
        json& slot = container[pending_key];
        slot = std::move(value);
        return &slot;
    }
    template <class T>
    bool put(T&& value) {
        place(json(std::forward<T>(value)));
        return true;
    }
    // The container is placed empty and then filled where it stands. For [1,{"k":2}] the array
    // becomes result, 1 is appended, the object is appended and its address pushed, and 2 goes
    // into its slot k.
    bool open(json container) {
        open_ones.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_ones.pop_back();
        return true;
    }

    // A stack with the outermost container first; the last entry receives the next value.
    std::vector<json*> open_ones;
    std::string pending_key;
};

} // namespace

// Text left over after the value fails the parse too, as sax_parse is strict by default.
json parse_message(const std::string& body) {
    taking_builder builder;
    if (!json::sax_parse(body, &builder) || builder.failed)
        return json(json::value_t::discarded);
    // A member is not moved implicitly on return, so without std::move the document would be
    // copied.
    return std::move(builder.result);
}

client_gone::client_gone(int errnum)
    : std::runtime_error(std::string("writing to the client: ") + std::strerror(errnum)) {}

connection::connection(int input, int output) : input(input), output(output) {}

// Registering a method again replaces its handler.
void connection::on_request(const std::string& method, request_handler handler) {
    requests[method] = std::move(handler);
}

void connection::on_notification(const std::string& method, notification_handler handler) {
    notifications[method] = std::move(handler);
}

void connection::on_idle(std::function<bool()> wanted, std::function<void()> work) {
    idle_wanted = std::move(wanted);
    idle_work = std::move(work);
}

bool connection::take_in(bool wait) {
    // Once the input has ended no further read is tried, though the queue may still hold messages.
    if (input_ended)
        return false;
    bool first = true;
    for (;;) {
        // After the first read only what is there already is taken in.
        if (!(wait && first)) {
            // A zero timeout only asks whether a read would return at once. A closed pipe counts
            // as ready, so the read below gets to see the end.
            pollfd ready{input, POLLIN, 0};
            int n = 0;
            do
                n = ::poll(&ready, 1, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                break;
        }
        first = false;
        ssize_t got = 0;
        do
            got = ::read(input, area.data(), area.size());
        while (got < 0 && errno == EINTR);
        // Zero is the end of the input; a negative count is an error other than an interruption.
        // Both end the input for good.
        if (got <= 0) {
            input_ended = true;
            break;
        }
        // The reader outlives this call, so a message cut off here is completed by a later one. A
        // read that fills area suggests more is there, and the loop polls again.
        reader.feed({area.data(), static_cast<std::size_t>(got)});
        // A large message is taken in whole before it is parsed.
        if (static_cast<std::size_t>(got) < area.size() && !reader.partial())
            break;
    }
    // Counted before the bodies are drawn, so that any number of drops among them gives a single
    // log message.
    const std::size_t dropped = reader.dropped();
    while (auto body = reader.next()) {
        json message = parse_message(*body);
        // The raw text is freed before the next body is drawn.
        body.reset();
        // Invalid JSON stays discarded in the queue, answered in its turn.
        queue.push_back(std::move(message));
    }
    if (reader.dropped() != dropped)
        log(message_type::error, "skipped a message whose header could not be read");
    return !input_ended;
}

// Messages taken in here stay queued for run. The test is also given discarded values and values
// that are not objects, so it must cope with them.
bool connection::waiting(const std::function<bool(const json&)>& test) {
    take_in(false);
    for (const auto& m : queue)
        if (test(m))
            return true;
    return false;
}

int connection::run() {
    try {
        while (!exiting) {
            if (queue.empty()) {
                // Idle work is asked about when the queue is empty, and then take_in does not
                // block. New messages still get in before the next piece of work.
                const bool idle = idle_wanted && idle_wanted();
                take_in(!idle);
                if (queue.empty()) {
                    // Idle work left when the input ends is finished before the loop breaks.
                    if (idle)
                        idle_work();
                    else if (input_ended)
                        break;
                    continue;
                }
            }
            // The message leaves the queue before it is handled, so the search for a cancellation
            // sees later messages alone.
            json message = std::move(queue.front());
            queue.pop_front();
            handle(message);
        }
    } catch (const client_gone&) {
        return 1;
    }
    return shut_down ? 0 : 1;
}

// The checks run from the form of the message to the life cycle to the handler, and the first that
// fails decides the answer.
void connection::handle(json& message) {
    if (message.is_discarded()) {
        respond_error(nullptr, error_code::parse_error, "the message is not valid JSON");
        return;
    }
    if (!message.is_object()) {
        respond_error(nullptr, error_code::invalid_request, "a message is a JSON object");
        return;
    }
    const auto method = message.find("method");
    const auto id = message.find("id");
    if (method == message.end()) {
        // A response to a request of ours: none is sent that wants one.
        if (id != message.end() && (message.contains("result") || message.contains("error")))
            return;
        // The id is echoed if it is usable, else null, so that the client can match the error
        // where possible.
        respond_error(id != message.end() && valid_id(*id) ? *id : json(nullptr), error_code::invalid_request,
                      "a message without a method");
        return;
    }
    // An id that is present but null is refused here rather than taken for a notification.
    if (!method->is_string() || (id != message.end() && !valid_id(*id))) {
        respond_error(id != message.end() && valid_id(*id) ? *id : json(nullptr), error_code::invalid_request,
                      "the method must be a string, the id a number or a string");
        return;
    }
    const std::string name = method->get<std::string>();
    // The key is known to exist when it is indexed, so nothing is inserted and the iterators into
    // message stay valid. Missing params become an empty object, in which handlers can search.
    json params = message.contains("params") ? std::move(message["params"]) : json::object();
    if (id == message.end()) {
        // This comes before the test of initialized, so a client may leave without ever
        // initializing.
        if (name == "exit") {
            exiting = true;
            return;
        }
        // Before initialize, notifications are dropped.
        if (!initialized)
            return;
        const auto handler = notifications.find(name);
        if (handler == notifications.end())
            return;
        // A notification gets no response, so its failures go to the log.
        try {
            handler->second(params);
        } catch (const rpc_error& e) {
            log(message_type::error, name + ": " + e.what());
        } catch (const json::exception& e) {
            log(message_type::error, name + ": invalid params: " + e.what());
        } catch (const std::bad_alloc&) {
            log(message_type::error, name + ": out of memory");
        } catch (const client_gone&) {
            // Rethrown to reach run; the clause below would otherwise catch it and try to write to
            // the client again.
            throw;
        } catch (const std::exception& e) {
            log(message_type::error, name + ": " + e.what());
        }
        return;
    }
    const json request_id = *id;
    if (name == "initialize" && initialized) {
        respond_error(request_id, error_code::invalid_request, "initialize was already sent");
        return;
    }
    if (name != "initialize" && !initialized) {
        respond_error(request_id, error_code::server_not_initialized, "the server is not initialized yet");
        return;
    }
    // A second shutdown request is refused here as well.
    if (shut_down) {
        respond_error(request_id, error_code::invalid_request, "the server is shut down");
        return;
    }
    if (name == "shutdown") {
        shut_down = true;
        respond(request_id, nullptr);
        return;
    }
    // A request that its client cancelled while it waited here.
    const bool cancelled = std::any_of(queue.begin(), queue.end(), [&](const json& m) {
        // On a message that is not an object find gives end, but value would throw, so is_object
        // is tested before value is called. Ids compare with their type: 7 does not cancel "7".
        const auto p = m.find("params");
        return m.is_object() && m.value("method", json()) == "$/cancelRequest" && p != m.end() &&
               p->is_object() && p->value("id", json()) == request_id;
    });
    if (cancelled) {
        respond_error(request_id, error_code::request_cancelled, "cancelled by the client");
        return;
    }
    const auto handler = requests.find(name);
    if (handler == requests.end()) {
        respond_error(request_id, error_code::method_not_found, "unknown method: " + name);
        return;
    }
    try {
        json result = handler->second(params);
        // Set after the handler has returned, so a client whose initialize failed may send it
        // again.
        if (name == "initialize")
            initialized = true;
        respond(request_id, std::move(result));
    } catch (const rpc_error& e) {
        respond_error(request_id, e.code, e.what());
    } catch (const json::exception& e) {
        // Handlers read params with at and get, so a missing or mistyped member arrives here as a
        // json exception.
        respond_error(request_id, error_code::invalid_params, std::string("invalid params: ") + e.what());
    } catch (const std::bad_alloc&) {
        respond_error(request_id, error_code::internal_error, "out of memory");
    } catch (const client_gone&) {
        throw;
    } catch (const std::exception& e) {
        respond_error(request_id, error_code::internal_error, e.what());
    }
}

void connection::respond(const json& id, json result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void connection::respond_error(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void connection::notify(const std::string& method, json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void connection::log(message_type type, const std::string& text) {
    notify("window/logMessage", {{"type", static_cast<int>(type)}, {"message", text}});
}

void connection::send(const json& message) {
    // Invalid UTF-8 is replaced rather than thrown on. The whole text exists before the first
    // write, so running out of memory while building it leaves no half message behind.
    const std::string text = framed(message.dump(-1, ' ', false, json::error_handler_t::replace));
    // A write may take part of the text; put counts what has gone out.
    for (std::size_t put = 0; put < text.size();) {
        const ssize_t n = ::write(output, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        // A count of zero is treated as a broken pipe, as the loop would otherwise never advance.
        if (n <= 0)
            throw client_gone(n < 0 ? errno : EPIPE);
        put += static_cast<std::size_t>(n);
    }
}

} // namespace lsp
