#include "cli/runner.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "backend/interrupt.h"
#include "backend/std_stream.h"
#include "backend/local_time.h"
#include "cli/commands.h"
#include "cli/dispatch.h"
#include "cli/repl.h"
#include "core/action_log/action_log.h"
#include "core/session/session.h"
#include "support/error.h"
#include "support/time.h"

namespace tovak::cli {

namespace {

void write_out(FILE* f, const std::string& text) {
    win32::write_std(f == stderr ? win32::StdStream::err : win32::StdStream::out, text);
}

bool is_pair_option(const std::string& a) { return a == "--session" || a == "--desktop"; }

double rounded_ms(double ms) { return std::round(ms * 100.0) / 100.0; }

// The report of a failed command: the error object on standard output with
// --json, the error text on standard error without.
void print_failure(bool json, const std::string& message, double elapsed_ms, const ErrorFields& fields,
                   const ErrorFields& json_fields) {
    if (json) {
        print_json(error_object(message, elapsed_ms, fields, json_fields));
    } else {
        write_out(stderr, error_text(message, fields, json_fields));
    }
}

// A JSON field's value; its text when it is not JSON after all.
Json json_field_value(const std::string& text) {
    Json value = Json::parse(text, nullptr, false);
    return value.is_discarded() ? Json(text) : value;
}

}  // namespace

std::vector<std::string> reorder_global_flags(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    std::vector<std::string> front, rest;
    bool json_seen = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // Everything from here on belongs to the command (a program's own
            // arguments, a text that starts with a hyphen), global-looking or not.
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (is_pair_option(a) && i + 1 < args.size()) {
            front.push_back(a);
            front.push_back(args[++i]);
        } else if (a == "--json" || a == "-j") {
            // Saying it twice means the same as once, not a parse error.
            if (!json_seen) front.push_back(a);
            json_seen = true;
        } else if (a.starts_with("--session=") || a.starts_with("--desktop=")) {
            front.push_back(a);
        } else {
            rest.push_back(a);
        }
    }
    std::vector<std::string> out{args[0]};
    out.insert(out.end(), front.begin(), front.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

void print_json(const Json& value) {
    // In pieces: a large result is never held whole as text as well.
    write_pretty(value, [](std::string_view piece) { win32::write_std(win32::StdStream::out, piece); });
    win32::write_std(win32::StdStream::out, "\n");
}

std::string command_string(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    for (size_t i = 1; i < args.size() && words.size() < 2; ++i) {
        const std::string& a = args[i];
        if (a == "-j" || a == "--json") continue;
        if (is_pair_option(a)) {
            ++i;
            continue;
        }
        if (a.starts_with("--session=") || a.starts_with("--desktop=")) continue;
        if (a.starts_with("-")) break;
        words.push_back(a);
    }
    if (words.empty()) return "tovak";
    return words.size() == 1 ? words[0] : words[0] + " " + words[1];
}

Ending command_ending(bool failed, const Json& result, bool stop_requested) {
    if (failed) return stop_requested ? Ending::interrupted : Ending::failed;
    if (!result.is_object() || !result.contains("ok") || result["ok"] != false) return Ending::done;
    const auto error = result.find("error");
    const bool cut = error != result.end() && error->is_string() && *error == win32::Interrupted().message();
    return cut ? Ending::interrupted : Ending::failed;
}

Json result_envelope(Json result, double elapsed_ms) {
    if (result.is_object()) {
        if (!result.contains("ok")) result["ok"] = true;
        result["elapsed_ms"] = round_ms(elapsed_ms);
        return result;
    }
    return Json{{"ok", true}, {"elapsed_ms", round_ms(elapsed_ms)}, {"result", std::move(result)}};
}

Json error_object(const std::string& message, double elapsed_ms, const ErrorFields& fields,
                  const ErrorFields& json_fields) {
    Json out{{"ok", false}, {"error", message}, {"elapsed_ms", round_ms(elapsed_ms)}};
    for (const auto& [name, value] : fields)
        if (!out.contains(name)) out[name] = value;
    for (const auto& [name, text] : json_fields)
        if (!out.contains(name)) out[name] = json_field_value(text);
    return out;
}

std::string error_text(const std::string& message, const ErrorFields& fields, const ErrorFields& json_fields) {
    std::string out = "Error: " + message + "\n";
    const auto add = [&out](const std::string& name, const std::string& value) {
        if (value.empty()) return;
        out += name + ":\n" + value;
        if (value.back() != '\n') out += "\n";
    };
    for (const auto& [name, value] : fields) add(name, value);
    for (const auto& [name, text] : json_fields) add(name, to_pretty(json_field_value(text)));
    return out;
}

int run(const std::vector<std::string>& arguments, bool in_repl) {
    const std::vector<std::string> args = reorder_global_flags(arguments);
    Cli cli;
    try {
        Command root = root_command_for(args);
        ArgMatches m = parse(root, args);
        cli = cli_from_matches(m);
    } catch (const ArgError& e) {
        if (in_repl) {
            write_out(stderr, e.rendered);
            return 0;
        }
        write_out(e.is_help_or_version() ? stdout : stderr, e.rendered);
        return e.exit_code();
    }
    if (!cli.command || std::holds_alternative<ReplCommand>(*cli.command)) {
        if (in_repl) {
            repl_help();
            return 0;
        }
        return repl(cli.json, cli.session);
    }

    const auto start = std::chrono::steady_clock::now();
    // A stop request (Ctrl-C) that the command does not answer in time is
    // reported from the handler's side, the same way, and the process ends.
    win32::CommandReport report([json = cli.json, start] {
        print_failure(json, win32::Interrupted().message(), ms_since(start), {}, {});
    });
    session::LoadedSession session = session::load_session(cli.session);
    const std::string command = command_string(args);
    Json result;
    std::optional<std::string> failure;
    ErrorFields fields, json_fields;
    // A server or loop that ended on a request has done its job; its document
    // may be the one it printed at start-up.
    bool printed_own = false;
    try {
        win32::throw_if_interrupted();
        result = dispatch(*cli.command, session);
    } catch (const win32::StoppedOnRequest& e) {
        printed_own = !e.result;
        if (e.result) result = *e.result;
    } catch (const Error& e) {
        failure = e.full_message();
        fields = e.fields();
        json_fields = e.json_fields();
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    report.claim();
    const bool stop_requested = win32::interrupt_requested() != win32::InterruptKind::none;
    const Ending ending = command_ending(failure.has_value(), result, stop_requested);
    // A command cut by a stop request fails as "Interrupted" whatever it threw
    // on the way out; what it says it did (its JSON fields: a held run's stops
    // and steps) is still reported.
    if (failure && ending == Ending::interrupted) {
        failure = win32::Interrupted().message();
        fields.clear();
    }
    const double elapsed = ms_since(start);
    const std::vector<std::string> argv(args.begin() + 1, args.end());
    const int failed_code = ending == Ending::interrupted ? win32::kInterruptedExitCode : 1;

    // A result that says it is no success (a batch with a failed step, or cut
    // by a stop request) is printed whole, for what it did, and the command fails.
    if (!failure && ending != Ending::done) {
        const auto error = result.find("error");
        const std::string why = error != result.end() && error->is_string() ? error->get<std::string>()
                                                                            : "the command reported no success";
        print_json(result_envelope(std::move(result), elapsed));
        try {
            action_log::append_action(command, argv, false, elapsed, "error", why, std::nullopt, std::nullopt);
        } catch (...) {
        }
        return in_repl ? 0 : failed_code;
    }
    if (!failure) {
        if (!printed_own) print_json(result_envelope(std::move(result), elapsed));
        try {
            action_log::append_action(command, argv, true, elapsed, "ok", "", std::nullopt, std::nullopt);
        } catch (...) {
        }
        session::add_history(session, {local_time_text("%Y-%m-%dT%H:%M:%S", now_timestamp()), command, "ok",
                                       rounded_ms(elapsed), session.data.active_hwnd});
        try {
            session::touch_and_save(session);
        } catch (const Error& e) {
            // The command's own work stands; its history entry is what got lost.
            win32::warn("the session was not saved: " + e.full_message());
        } catch (const std::exception& e) {
            win32::warn(std::string("the session was not saved: ") + e.what());
        }
        return 0;
    }

    try {
        action_log::append_action(command, argv, false, elapsed, "error", *failure, std::nullopt, std::nullopt);
    } catch (...) {
    }
    print_failure(cli.json, *failure, elapsed, fields, json_fields);
    return in_repl ? 0 : failed_code;
}

}  // namespace tovak::cli
