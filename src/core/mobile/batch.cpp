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

}  // namespace

Json run_batch(LoadedSession& session, const std::string& steps_text, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const Json steps = web::parse_steps_array(steps_text);

    Json results = Json::array();
    for (size_t i = 0; i < steps.size(); ++i) {
        // A stop request (Ctrl-C) ends the batch before its next step.
        win32::throw_if_interrupted();
        const Json& step = steps[i];
        std::optional<std::string> raw_action = step.is_object() ? text_key(step, "action") : std::nullopt;
        if (!raw_action) throw Error(step_prefix(i) + " missing 'action' field");
        const std::string action = to_lower_unicode(*raw_action);
        auto required = [&](const char* key, const char* label) {
            auto v = text_key(step, key);
            if (!v) throw Error(step_prefix(i) + " (" + label + ") missing '" + key + "'");
            return *v;
        };
        Json result;
        if (action == "tap" || action == "click") {
            result = tap_target(session, required("target", "tap"), serial);
        } else if (action == "type") {
            std::string text = required("text", "type");
            result = type_text(session, text, text_key(step, "target"), true_key(step, "enter"),
                               true_key(step, "clear"), serial);
        } else if (action == "key") {
            result = send_key(session, required("key", "key"), serial);
        } else if (action == "scroll") {
            result = scroll(session, text_key(step, "direction").value_or("down"), serial);
        } else if (action == "swipe") {
            result = swipe(session, coordinate_key(step, "x1"), coordinate_key(step, "y1"), coordinate_key(step, "x2"),
                           coordinate_key(step, "y2"), static_cast<uint32_t>(unsigned_key(step, "duration_ms", 400)),
                           serial);
        } else if (action == "sleep" || action == "wait") {
            const uint64_t ms = unsigned_key(step, "ms", 300);
            sleep_ms(ms);
            result = {{"slept_ms", ms}};
        } else if (action == "ocr") {
            result = ocr_screen(session, text_key(step, "lang"), serial);
        } else {
            throw Error(step_prefix(i) + " unsupported action '" + action +
                        "' (use tap|type|key|scroll|swipe|sleep|ocr)");
        }
        results.push_back({{"step", i}, {"action", action}, {"result", std::move(result)}});
        if (action != "ocr" && action != "sleep" && i + 1 < steps.size()) sleep_ms(180);
    }
    return {{"serial", serial}, {"completed_steps", results.size()}, {"results", results}};
}

}  // namespace tovak::mobile
