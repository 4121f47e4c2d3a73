// The batch run loop: validate everything, then run step by step with timings.
#include <chrono>
#include <cmath>

#include "backend/interrupt.h"
#include "core/batch/batch.h"
#include "support/error.h"
#include "support/unicode.h"
#include "support/time.h"

namespace tovak::batch {

namespace {

using Clock = std::chrono::steady_clock;

// The step's own message, without the causes below it.
std::string top_message(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return e.what();
}

bool is_known_op(std::string_view op) {
    for (std::string_view name : op_names())
        if (name == op) return true;
    return false;
}

std::string joined_names() {
    std::string out;
    for (std::string_view name : op_names()) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// The entry of the step a stop request cut (`elapsed_ms` 0 when it never began).
Json interrupted_entry(size_t i, const Json& op, double elapsed_ms) {
    return Json{{"step", i},
                {"op", op},
                {"ok", false},
                {"elapsed_ms", round_ms(elapsed_ms)},
                {"error", win32::Interrupted().message()}};
}

void stamp_and_save(session::LoadedSession& session) {
    try {
        session::touch_and_save(session);
    } catch (const std::exception&) {
        // the report stands whether or not the session could be written
    }
}

}  // namespace

std::vector<Json> validate_steps(const Json& payload) {
    if (!payload.is_array() || payload.empty())
        throw Error("Batch payload must be a non-empty JSON list of step objects");
    std::vector<Json> steps;
    steps.reserve(payload.size());
    for (size_t i = 0; i < payload.size(); ++i) {
        const Json& step = payload[i];
        const std::string index = std::to_string(i);
        if (!step.is_object() || !step.contains("op") || !step["op"].is_string())
            throw Error("Step #" + index + " must be an object containing an 'op' field");
        const std::string op(trim_unicode(step["op"].get<std::string>()));
        if (!is_known_op(op))
            throw Error("Unsupported op '" + op + "' at step #" + index + ". Supported ops: " + joined_names());
        steps.push_back(step);
    }
    return steps;
}

Json run_batch(const Json& payload, session::LoadedSession& session, bool continue_on_error,
               const StepExecutor& execute) {
    const std::vector<Json> steps = validate_steps(payload);
    const Clock::time_point total_start = Clock::now();
    Json results = Json::array();
    std::optional<size_t> failed_step;
    bool all_ok = true;
    // A stop request (Ctrl-C) ends the batch at the step it cut, whatever the
    // steps were told to do on errors: that step fails as "Interrupted", and
    // the report still says what ran.
    bool interrupted = false;
    size_t began = 0;  // the steps that started: a cut one may never have

    for (size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        if (win32::interrupt_requested() != win32::InterruptKind::none) {
            // It came during a step that still completed: the batch is cut
            // before this one starts.
            results.push_back(interrupted_entry(i, step["op"], 0.0));
            failed_step = i;
            interrupted = true;
            break;
        }
        const Clock::time_point step_start = Clock::now();
        ++began;
        Json entry{{"step", i}, {"op", step["op"]}};
        try {
            Json result = execute(step, session);
            entry["ok"] = true;
            entry["elapsed_ms"] = round_ms(ms_since(step_start));
            entry["result"] = std::move(result);
        } catch (const std::exception& e) {
            if (win32::interrupt_requested() != win32::InterruptKind::none) {
                // Whatever the step made of the request (a wait's Interrupted
                // in its context, a program ended by the same Ctrl-C).
                results.push_back(interrupted_entry(i, step["op"], ms_since(step_start)));
                failed_step = i;
                interrupted = true;
                break;
            }
            entry["ok"] = false;
            entry["elapsed_ms"] = round_ms(ms_since(step_start));
            entry["error"] = top_message(e);
            // What the error carries beside its message (a timed-out program's output).
            if (const auto* error = dynamic_cast<const Error*>(&e))
                for (const auto& [name, value] : error->fields())
                    if (!entry.contains(name)) entry[name] = value;
            all_ok = false;
            if (!continue_on_error) failed_step = i;
        }
        results.push_back(std::move(entry));
        if (failed_step) break;
    }

    stamp_and_save(session);
    // A run with a failed step did not do what it was given: it is no success,
    // though its report says how far it got.
    std::optional<std::string> failure;
    if (interrupted) {
        all_ok = false;
        failure = win32::Interrupted().message();
    } else if (!all_ok) {
        size_t failed = 0;
        for (const Json& entry : results)
            if (entry.value("ok", true) == false) {
                if (!failure)
                    failure = "Step #" + std::to_string(entry.value("step", failed)) + " (" +
                              entry.value("op", std::string()) + ") failed: " + entry.value("error", std::string());
                ++failed;
            }
        if (failed > 1) *failure += " (" + std::to_string(failed) + " steps failed)";
    }
    Json report{{"ok", all_ok},
                {"completed", all_ok},
                {"steps_total", steps.size()},
                {"steps_executed", began},
                {"total_elapsed_ms", round_ms(ms_since(total_start))},
                {"results", std::move(results)}};
    if (failed_step) report["failed_step"] = *failed_step;
    if (failure) report["error"] = *failure;
    return report;
}

Json run_batch(const Json& payload, session::LoadedSession& session, bool continue_on_error) {
    return run_batch(payload, session, continue_on_error,
                     [](const Json& step, session::LoadedSession& s) { return execute_step(step, s); });
}

}  // namespace tovak::batch
