// `web upload`: files put straight into a file input, without the system's
// file dialog.
#include "backend/screen.h"
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

constexpr Timeout kCommandTimeout = std::chrono::seconds(12);
constexpr const char* kAnyFileInput = "input[type='file']";

// The number of files the input holds, read from the node itself.
constexpr const char* kFileCount = "function () { return this.files ? this.files.length : 0; }";
// What the node is when it is no file input ("<button>", "<input type=text>"),
// else null: the browser takes files only into an <input type="file">.
constexpr const char* kNotFileInput =
    "function () { const tag = String(this.tagName || this.nodeName || '').toLowerCase();"
    " if (tag !== 'input') return '<' + tag + '>';"
    " const type = String(this.type || '').toLowerCase();"
    " return type === 'file' ? null : '<input type=' + type + '>'; }";
// Whether the input is disabled (by itself or its fieldset): no user could
// give it files, and its form leaves it out.
constexpr const char* kDisabled = "function () { return !!this.matches && this.matches(':disabled'); }";

// The value a function of the page answers when called on the node `object_id`.
Json call_on(CdpSession& cdp, const std::string& object_id, const char* function) {
    const Json call{{"objectId", object_id}, {"functionDeclaration", function}, {"returnByValue", true}};
    const Json answer = cdp_call(cdp, "Runtime.callFunctionOn", call, kCommandTimeout);
    throw_if_script_threw(answer);
    return member_or_null(member_or_null(answer, "result"), "value");
}

// The first match's node id; 0 when there is none.
int64_t query_selector(CdpSession& cdp, int64_t root, const std::string& selector) {
    const Json reply =
        cdp_call(cdp, "DOM.querySelector", Json{{"nodeId", root}, {"selector", selector}}, kCommandTimeout);
    return int64_member(reply, "nodeId").value_or(0);
}

}  // namespace

std::string upload_selector(const session::LoadedSession& session, const OptText& target) {
    const std::string trimmed(target ? trim_unicode(*target) : std::string_view());
    if (trimmed.empty()) return kAnyFileInput;
    if (trimmed.front() != '@') return trimmed;
    // A ref names one input: one it cannot find is an error, never another
    // input that happens to be on the page.
    const Json& refs = session::ref_table(session, session::kWebRefs);
    auto ref = refs.is_object() ? refs.find(trimmed) : refs.end();
    if (ref == refs.end()) {
        session::lookup_ref(session, trimmed);  // the usual error when no table holds it
        throw Error("Reference '" + trimmed + "' is no page element: `web tree` binds the @wN refs of a page");
    }
    const std::string selector = string_member(*ref, "selector");
    if (selector.empty()) throw Error("Reference '" + trimmed + "' has no selector to find its file input by");
    // Its selector holds within the frame or shadow root the element was found
    // in; from the top of the page it could match another input.
    for (const char* path : {"iframe_path", "scope_path"}) {
        const Json& steps = member_or_null(*ref, path);
        if (steps.is_array() && !steps.empty()) {
            throw Error("Reference '" + trimmed +
                        "' is inside a frame or shadow root, where `web upload` cannot reach");
        }
    }
    return selector;
}

Json upload_files(session::LoadedSession& session, const OptText& target, const std::vector<std::string>& files,
                  std::optional<uint16_t> port_option, const OptText& tab_query) {
    if (files.empty()) throw Error("At least one file path is required for `web upload`");
    // The browser takes any path, and a missing file arrives in the page as
    // an empty one.
    Json paths = Json::array();
    for (const std::string& f : files) {
        const std::optional<std::string> found = win32::final_path_name(f);
        if (!found) throw Error("Cannot upload '" + f + "': the file does not exist or cannot be opened");
        paths.push_back(*found);
    }
    const std::string chosen = upload_selector(session, target);
    const bool named = target && !trim_unicode(*target).empty();

    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
    try {
        cdp_call(cdp, "DOM.enable", Json::object(), kCommandTimeout);
    } catch (const Error&) {
        // The document can be read without it on most browsers.
    }
    // Only the document's own node is needed to query from: the whole tree,
    // shadow roots included, would cost as much as the page is large.
    const Json document = cdp_call(cdp, "DOM.getDocument", Json{{"depth", 0}}, kCommandTimeout);
    const std::optional<int64_t> root_node = int64_member(member_or_null(document, "root"), "nodeId");
    if (!root_node) throw Error("CDP DOM.getDocument returned no root nodeId");

    // Only the input asked for takes the files.
    int64_t node = 0;
    try {
        node = query_selector(cdp, *root_node, chosen);
    } catch (const Error& e) {
        refuse_invalid_selector(cdp, chosen, e);
        throw;
    }
    if (node == 0) {
        throw Error(named ? "No matching file input found for selector '" + chosen + "'"
                          : "No matching file input found for selector '" + chosen +
                                "' (or fallback input[type='file'])");
    }
    const Json object = cdp_call(cdp, "DOM.resolveNode", Json{{"nodeId", node}}, kCommandTimeout);
    const std::string object_id = string_member(member_or_null(object, "object"), "objectId");
    if (const Json other = call_on(cdp, object_id, kNotFileInput); other.is_string()) {
        throw Error("The " + other.get<std::string>() + " that '" + chosen +
                    "' names is no file input (<input type=\"file\">): nothing was uploaded; name the page's file "
                    "input with --target, or leave --target out to use the first one");
    }
    if (call_on(cdp, object_id, kDisabled) == true) {
        throw Error("The file input '" + chosen + "' is disabled: nothing was uploaded");
    }
    // The browser fires the input's `input` and `change` events itself.
    cdp_call(cdp, "DOM.setFileInputFiles", Json{{"nodeId", node}, {"files", paths}}, kCommandTimeout);
    const Json count = call_on(cdp, object_id, kFileCount);
    if (!count.is_number_integer() || count.get<int64_t>() != static_cast<int64_t>(paths.size())) {
        throw Error("The file input '" + chosen + "' holds " + (count.is_number() ? count.dump() : "no") + " of the " +
                    std::to_string(paths.size()) + " files (one file only, unless it is marked `multiple`)");
    }
    return Json{{"backend", "cdp"},           {"port", port},   {"target_id", tab.id},
                {"selector", chosen},         {"files", paths}, {"attached_count", count}};
}

}  // namespace tovak::web
