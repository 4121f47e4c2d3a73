// `mobile batch`: a JSON array of phone actions run in order on one phone.
#include "backend/interrupt.h"
#include "core/mobile/mobile.h"
#include "core/web/actions.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

std::optional<std::string> text_key(const Json& step, const char* key) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool true_key(const Json& step, const char* key) {
    auto it = step.find(key);
    return it != step.end() && it->is_boolean() && it->get<bool>();
}

// A signed 64-bit integer cut to its low 32 bits; `fallback` for anything else.
int32_t coordinate_key(const Json& step, const char* key) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(it->get<int64_t>()));
}

// A non-negative integer; `fallback` for a negative number, a fraction or another type.
uint64_t unsigned_key(const Json& step, const char* key, uint64_t fallback) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_number_integer()) return fallback;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    int64_t v = it->get<int64_t>();
    return v < 0 ? fallback : static_cast<uint64_t>(v);
}

std::string step_prefix(size_t i) { return "Step " + std::to_string(i); }

// Runs one step whose action (lower-cased) is `action`.
Json run_step(LoadedSession& session, const Json& step, size_t i, const std::string& action,
              const std::string& serial) {
    auto required = [&](const char* key, const char* label) {
        auto v = text_key(step, key);
        if (!v) throw Error(step_prefix(i) + " (" + label + ") missing '" + key + "'");
        return *v;
    };
    if (action == "tap" || action == "click") return tap_target(session, required("target", "tap"), serial);
    if (action == "type") {
        std::string text = required("text", "type");
        return type_text(session, text, text_key(step, "target"), true_key(step, "enter"), true_key(step, "clear"),
                         serial);
    }
    if (action == "key") return send_key(session, required("key", "key"), serial);
    if (action == "scroll") return scroll(session, text_key(step, "direction").value_or("down"), serial);
    if (action == "swipe") {
        return swipe(session, coordinate_key(step, "x1"), coordinate_key(step, "y1"), coordinate_key(step, "x2"),
                     coordinate_key(step, "y2"), static_cast<uint32_t>(unsigned_key(step, "duration_ms", 400)), serial);
    }
    if (action == "sleep" || action == "wait") {
        const uint64_t ms = unsigned_key(step, "ms", 300);
        sleep_ms(ms);
        return {{"slept_ms", ms}};
    }
    if (action == "ocr") return ocr_screen(session, text_key(step, "lang"), serial);
    throw Error(step_prefix(i) + " unsupported action '" + action + "' (use tap|type|key|scroll|swipe|sleep|ocr)");
}

// The pause after a step; a stop request cuts it short, and the batch ends
// before its next step.
void pause_between_steps() {
    try {
        sleep_ms(180);
    } catch (const win32::Interrupted&) {
    }
}

}  // namespace

Json run_batch(LoadedSession& session, const std::string& steps_text, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const Json steps = web::parse_steps_array(steps_text);

    Json results = Json::array();
    const Json head{{"serial", serial}};
    for (size_t i = 0; i < steps.size(); ++i) {
        // A stop request (Ctrl-C) that came during a step which still completed
        // ends the batch before this one starts.
        if (web::batch_stop_requested()) return web::interrupted_steps_report(head, std::move(results), i, false, steps);
        const Json& step = steps[i];
        std::optional<std::string> raw_action = step.is_object() ? text_key(step, "action") : std::nullopt;
        if (!raw_action) throw Error(step_prefix(i) + " missing 'action' field");
        const std::string action = to_lower_unicode(*raw_action);
        Json result;
        try {
            result = run_step(session, step, i, action, serial);
        } catch (const std::exception&) {
            // Cut by the request, whatever the step made of it; any other
            // failure ends the batch with its own error.
            if (!web::batch_stop_requested()) throw;
            return web::interrupted_steps_report(head, std::move(results), i, true, steps);
        }
        results.push_back({{"step", i}, {"action", action}, {"result", std::move(result)}});
        if (action != "ocr" && action != "sleep" && i + 1 < steps.size()) pause_between_steps();
    }
    return {{"serial", serial}, {"completed_steps", results.size()}, {"results", results}};
}

}  // namespace tovak::mobile
