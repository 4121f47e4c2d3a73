// `web upload`: files put straight into a file input, without the system's
// file dialog.
#include "backend/screen.h"
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

constexpr Timeout kCommandTimeout = std::chrono::seconds(12);
constexpr const char* kAnyFileInput = "input[type='file']";

// Fires the events a page listens for after a user picks files; the number of
// files the input reports, or false when the selector finds nothing.
std::string events_script(const std::string& selector) {
    return "(() => { const el = document.querySelector(" +
           js_string_literal(selector) +
           "); if (!el) return false; el.dispatchEvent(new Event('input', {bubbles: true})); "
           "el.dispatchEvent(new Event('change', {bubbles: true})); return el.files ? el.files.length : 0; })()";
}

// A reply's integer member; 0 when missing or not an integer.
int64_t node_id(const Json& reply) {
    if (!reply.is_object()) return 0;
    auto it = reply.find("nodeId");
    if (it == reply.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return 0;
    return it->get<int64_t>();
}

int64_t query_selector(CdpSession& cdp, int64_t root, const std::string& selector) {
    return node_id(cdp_call(cdp, "DOM.querySelector", Json{{"nodeId", root}, {"selector", selector}}, kCommandTimeout));
}

}  // namespace

std::string upload_selector(const session::LoadedSession& session, const OptText& target) {
    const std::string trimmed(target ? trim_unicode(*target) : std::string_view());
    if (trimmed.empty()) return kAnyFileInput;
    if (trimmed.front() != '@') return trimmed;
    const Json& refs = session::ref_table(session, session::kWebRefs);
    auto ref = refs.is_object() ? refs.find(trimmed) : refs.end();
    if (ref != refs.end() && ref->is_object()) {
        auto selector = ref->find("selector");
        if (selector != ref->end() && selector->is_string()) return selector->get<std::string>();
    }
    return kAnyFileInput;
}

Json upload_files(session::LoadedSession& session, const OptText& target, const std::vector<std::string>& files,
                  std::optional<uint16_t> port_option, const OptText& tab_query) {
    if (files.empty()) throw Error("At least one file path is required for `web upload`");
    Json paths = Json::array();
    for (const std::string& f : files) paths.push_back(win32::final_path_name(f).value_or(f));

    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
    const std::string chosen = upload_selector(session, target);

    try {
        cdp_call(cdp, "DOM.enable", Json::object(), kCommandTimeout);
    } catch (const Error&) {
        // The document can be read without it on most browsers.
    }
    const Json document = cdp_call(cdp, "DOM.getDocument", Json{{"depth", -1}, {"pierce", true}}, kCommandTimeout);
    const Json* root = document.is_object() && document.contains("root") ? &document["root"] : nullptr;
    const Json* root_id = root && root->is_object() && root->contains("nodeId") ? &(*root)["nodeId"] : nullptr;
    if (!root_id || !root_id->is_number_integer() ||
        (root_id->is_number_unsigned() && root_id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        throw Error("CDP DOM.getDocument returned no root nodeId");
    }
    const int64_t root_node = root_id->get<int64_t>();

    std::string used = chosen;
    int64_t node = query_selector(cdp, root_node, chosen);
    if (node == 0 && chosen != kAnyFileInput) {
        node = query_selector(cdp, root_node, kAnyFileInput);
        used = kAnyFileInput;
    }
    if (node == 0) {
        throw Error("No matching file input found for selector '" + chosen + "' (or fallback input[type='file'])");
    }
    cdp_call(cdp, "DOM.setFileInputFiles", Json{{"nodeId", node}, {"files", paths}}, kCommandTimeout);

    Json attached;
    try {
        attached = cdp_evaluate(cdp, events_script(used), false);
    } catch (const Error&) {
        attached = paths.size();
    }
    return Json{{"backend", "cdp"},           {"port", port},   {"target_id", tab.id},
                {"selector", used},           {"files", paths}, {"attached_count", std::move(attached)}};
}

}  // namespace tovak::web
