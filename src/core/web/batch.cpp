// `web batch`: a JSON list of page steps run in order through the handlers of
// the single commands, with the desktop fallbacks off.
#include <thread>

#include "backend/interrupt.h"
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "support/json_strict.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

constexpr auto kStepPause = std::chrono::milliseconds(120);

// ---- field readers ----

OptText text_field(const Json& step, const char* key) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool flag(const Json& step, const char* key) {
    auto it = step.find(key);
    return it != step.end() && it->is_boolean() && it->get<bool>();
}

uint64_t count(const Json& step, const char* key, uint64_t fallback) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_number_integer()) return fallback;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const int64_t v = it->get<int64_t>();
    return v < 0 ? fallback : static_cast<uint64_t>(v);
}

// A JSON integer in the signed 64-bit range, cut to 32 bits.
int32_t amount(const Json& step, int32_t fallback) {
    auto it = step.find("amount");
    if (it == step.end() || !it->is_number_integer()) return fallback;
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return fallback;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(it->get<int64_t>())));
}

// `first` when the key exists (its text, or none for another type), else `second`.
OptText text_or(const Json& step, const char* first, const char* second) {
    if (step.contains(first)) return text_field(step, first);
    return text_field(step, second);
}

std::string required(const OptText& value, size_t i, const char* action, const char* key) {
    if (!value) throw Error("Step " + std::to_string(i) + " (" + action + ") missing '" + key + "'");
    return *value;
}

// A dialog step's answer word: `dialog_action` when the step has that key, else
// `value`. No answer is assumed: a confirm("Delete all?") is answered only as
// the step says.
std::string dialog_answer(const Json& step, size_t i) {
    const std::string where = "Step " + std::to_string(i) + " (dialog) ";
    const char* key = step.contains("dialog_action") ? "dialog_action" : step.contains("value") ? "value" : nullptr;
    if (!key) throw Error(where + "missing 'dialog_action' or 'value'");
    const OptText word = text_field(step, key);
    if (!word) throw Error(where + "'" + key + "' must be a string such as \"accept\" or \"dismiss\"");
    return *word;
}

struct Batch {
    session::LoadedSession& session;
    std::optional<uint16_t> port;
    const OptText& tab;
};

Json run_step(Batch& b, const std::string& action, const Json& step, size_t i) {
    if (action == "open" || action == "goto") {
        const std::string url = required(text_field(step, "url"), i, "open", "url");
        return open_url(b.session, url, b.port, b.tab, flag(step, "new_tab"), true, false, true);
    }
    if (action == "click") {
        ClickRequest r;
        r.port = b.port;
        r.tab = b.tab;
        r.target = text_field(step, "target");
        r.text = text_field(step, "text");
        r.selector = text_field(step, "selector");
        r.role = text_field(step, "role");
        r.index = count(step, "index", 0);
        r.double_click = flag(step, "double");
        r.allow_fallback = false;
        return click_element(b.session, r);
    }
    if (action == "fill" || action == "type") {
        const std::string text = required(text_or(step, "text", "value"), i, "fill/type", "text");
        auto clear = step.find("clear");
        TypeRequest r;
        r.port = b.port;
        r.tab = b.tab;
        r.target = text_field(step, "target");
        r.text = text;
        r.label = text_field(step, "label");
        r.selector = text_field(step, "selector");
        r.placeholder = text_field(step, "placeholder");
        r.clear = !(clear != step.end() && clear->is_boolean() && !clear->get<bool>());
        r.enter = flag(step, "enter");
        r.allow_fallback = false;
        return type_text(b.session, r);
    }
    if (action == "select") {
        const std::string target = required(text_field(step, "target"), i, "select", "target");
        const std::string value = required(text_field(step, "value"), i, "select", "value");
        return select_option(b.session, target, value, b.port, b.tab);
    }
    if (action == "upload") {
        const OptText target = text_or(step, "target", "selector");
        std::vector<std::string> files;
        auto list = step.find("files");
        if (list != step.end() && list->is_array()) {
            for (const Json& f : *list)
                if (f.is_string()) files.push_back(f.get<std::string>());
        } else if (OptText one = text_field(step, "file")) {
            files.push_back(*one);
        } else {
            throw Error("Step " + std::to_string(i) + " (upload) missing 'file' or 'files'");
        }
        return upload_files(b.session, target, files, b.port, b.tab);
    }
    if (action == "scroll") {
        return scroll_page(b.session, text_field(step, "direction").value_or("down"), amount(step, 500),
                           text_field(step, "selector"), b.port, b.tab, false, std::nullopt);
    }
    if (action == "eval") {
        return eval_js(b.session, required(text_field(step, "expression"), i, "eval", "expression"), b.port, b.tab);
    }
    if (action == "dialog") {
        return handle_dialog(b.session, dialog_answer(step, i), text_field(step, "text"), b.port, b.tab);
    }
    if (action == "sleep" || action == "wait") {
        const uint64_t ms = count(step, "ms", 300);
        win32::sleep_unless_interrupted(std::chrono::milliseconds(std::min<uint64_t>(ms, 1ull << 40)));
        return Json{{"slept_ms", ms}};
    }
    if (action == "tree") {
        return element_tree(b.session, b.port, b.tab, true, count(step, "max", 80), false, std::nullopt);
    }
    if (action == "text") return page_text(b.session, b.port, b.tab, text_field(step, "selector"), false, std::nullopt);
    throw Error("Step " + std::to_string(i) + " unsupported web batch action '" + action + "'");
}

}  // namespace

Error invalid_steps_error(const std::string& parse_message) {
    return Error("Invalid --steps JSON array: " + parse_message);
}

Json parse_steps_array(const std::string& text) {
    Json steps;
    try {
        steps = parse_json(text);
    } catch (const Error& e) {
        throw invalid_steps_error(e.message());
    }
    if (!steps.is_array()) throw invalid_steps_error(std::string("expected a JSON array, found ") + steps.type_name());
    return steps;
}

bool batch_stop_requested() { return win32::interrupt_requested() != win32::InterruptKind::none; }

Json interrupted_steps_report(Json report, Json results, size_t cut, bool began, const Json& steps) {
    const size_t ran = results.size();
    const Json& step = steps.at(cut);
    auto action_it = step.is_object() ? step.find("action") : Json::const_iterator();
    Json action = nullptr;
    if (step.is_object() && action_it != step.end() && action_it->is_string())
        action = to_lower_unicode(action_it->get<std::string>());
    results.push_back(Json{{"step", cut}, {"action", std::move(action)}, {"ok", false},
                           {"error", win32::Interrupted().message()}});
    report["ok"] = false;
    report["error"] = win32::Interrupted().message();
    report["completed"] = false;
    report["completed_steps"] = ran;
    report["steps_executed"] = ran + (began ? 1 : 0);
    report["steps_total"] = steps.size();
    report["failed_step"] = cut;
    report["results"] = std::move(results);
    return report;
}

Json run_web_batch(session::LoadedSession& session, const std::string& steps_text, std::optional<uint16_t> port,
                   const OptText& tab) {
    const Json steps = parse_steps_array(steps_text);
    Batch b{session, port, tab};
    Json results = Json::array();
    const Json head{{"backend", "cdp"}};
    for (size_t i = 0; i < steps.size(); ++i) {
        // A stop request (Ctrl-C) that came during a step which still completed
        // ends the batch before this one starts.
        if (batch_stop_requested()) return interrupted_steps_report(head, std::move(results), i, false, steps);
        const Json& step = steps[i];
        auto action_it = step.is_object() ? step.find("action") : Json::const_iterator();
        if (!step.is_object() || step.empty() || action_it == step.end() || !action_it->is_string()) {
            throw Error("Step " + std::to_string(i) + " missing 'action' field");
        }
        const std::string action = to_lower_unicode(action_it->get<std::string>());
        Json result;
        try {
            result = run_step(b, action, step, i);
        } catch (const std::exception&) {
            // Cut by the request, whatever the step made of it; any other
            // failure ends the batch with its own error.
            if (!batch_stop_requested()) throw;
            return interrupted_steps_report(head, std::move(results), i, true, steps);
        }
        results.push_back(Json{{"step", i}, {"action", action}, {"result", std::move(result)}});
        const bool pauses_itself = action == "sleep" || action == "wait" || action == "tree";
        if (!pauses_itself && i + 1 < steps.size()) std::this_thread::sleep_for(kStepPause);
    }
    return Json{{"backend", "cdp"}, {"completed_steps", results.size()}, {"results", std::move(results)}};
}

}  // namespace tovak::web
