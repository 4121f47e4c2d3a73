#pragma once
// The one error value of the program: a message and the chain of its causes.
// Handlers throw it; the runner reports full_message() (message and causes joined by ": ").
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tovak {

class Error : public std::exception {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // A new error whose message is `message` and whose causes are `cause` and
    // its causes; it carries the cause's fields.
    static Error wrap(const Error& cause, std::string message) {
        Error e(std::move(message));
        e.chain_.insert(e.chain_.end(), cause.chain_.begin(), cause.chain_.end());
        e.fields_ = cause.fields_;
        e.json_fields_ = cause.json_fields_;
        return e;
    }

    // A named text that travels with the error, such as the output a program
    // wrote before it was ended; reports show it beside the message.
    Error& with_field(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    // A named value given as JSON text, such as the list of what a command
    // stopped before it failed: a JSON report shows it as that value.
    Error& with_json_field(std::string name, std::string json_text) {
        json_fields_.emplace_back(std::move(name), std::move(json_text));
        return *this;
    }
    const std::vector<std::pair<std::string, std::string>>& json_fields() const { return json_fields_; }

    // The error's own message, without its causes.
    const std::string& message() const { return chain_.front(); }
    // The messages of the error and of each cause, outermost first.
    const std::vector<std::string>& chain() const { return chain_; }
    // Message and causes joined by ": ".
    std::string full_message() const {
        std::string out;
        for (size_t i = 0; i < chain_.size(); ++i) {
            if (i) out += ": ";
            out += chain_[i];
        }
        return out;
    }
    const char* what() const noexcept override { return chain_.front().c_str(); }

private:
    std::vector<std::string> chain_;
    std::vector<std::pair<std::string, std::string>> fields_;
    std::vector<std::pair<std::string, std::string>> json_fields_;
};

// An error that waiting cannot cure: the platform lacks the facility (an engine
// that is not installed or not registered, a call this build does not have).
// Pollers that count failed searches as "not there yet" end on it at once.
class UnavailableError : public Error {
public:
    explicit UnavailableError(std::string message) : Error(std::move(message)) {}
    explicit UnavailableError(Error error) : Error(std::move(error)) {}
};

// No window answers the target a command named (a handle, a title, a filter).
// A wait for something to disappear counts it as gone.
class WindowNotFound : public Error {
public:
    explicit WindowNotFound(std::string message) : Error(std::move(message)) {}
};

// A system error as the program words it: "No such file or directory (os error 2)".
inline std::string error_code_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Runs f(); an Error it throws is re-thrown with `context` as the outer message.
template <class F>
auto with_context(const std::string& context, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const Error& e) {
        throw Error::wrap(e, context);
    }
}

}  // namespace tovak
