// Prefetch plans written by a caller or a model: read tolerantly, bounded, and
// with the safety fields always set here.
#include <algorithm>

#include "core/router/router.h"
#include "support/json_strict.h"
#include "support/unicode.h"

namespace tovak::router {

namespace {

constexpr size_t kMaxExamined = 4;
constexpr uint64_t kActionTimeoutMs = 3500;

std::string text_member(const Json& element, const char* key) {
    if (!element.is_object()) return "";
    auto it = element.find(key);
    return it != element.end() && it->is_string() ? std::string(trim_unicode(it->get<std::string>())) : "";
}

std::string reason_of(const Json& element) {
    if (!element.is_object()) return "light_model_decision";
    for (const char* key : {"reason", "trigger_reason"}) {
        auto it = element.find(key);
        if (it == element.end()) continue;
        return it->is_string() ? std::string(trim_unicode(it->get<std::string>())) : "light_model_decision";
    }
    return "light_model_decision";
}

bool is_valid(const std::string& kind, const std::string& target) {
    if (kind == "knowledge_lookup") return !target.empty();
    if (kind == "cdp_background_tab" || kind == "http_context_fetch")
        return target.starts_with("https://") || target.starts_with("http://");
    return false;
}

}  // namespace

std::vector<PrefetchAction> parse_prefetch_actions(const std::string& text, const std::string& decided_by) {
    std::string body(trim_unicode(text));
    const size_t open = body.find('[');
    if (open != std::string::npos && body.find(']', open + 1) != std::string::npos) {
        body = body.substr(open, body.rfind(']') - open + 1);
    }
    const std::optional<Json> parsed = try_parse_json(body);
    if (!parsed) return {};
    const Json& doc = *parsed;
    const Json* elements = nullptr;
    if (doc.is_array()) {
        elements = &doc;
    } else if (doc.is_object()) {
        auto it = doc.find("actions");
        if (it != doc.end() && it->is_array()) elements = &*it;
    }
    if (!elements) return {};

    std::vector<PrefetchAction> out;
    const size_t examined = std::min(elements->size(), kMaxExamined);
    for (size_t i = 0; i < examined; ++i) {
        const Json& e = (*elements)[i];
        const std::string kind = text_member(e, "kind");
        const std::string target = text_member(e, "target");
        if (!is_valid(kind, target)) continue;
        if (std::any_of(out.begin(), out.end(), [&](const PrefetchAction& a) { return a.kind == kind && a.target == target; }))
            continue;
        out.push_back(PrefetchAction{kind, reason_of(e), target, true, true, kActionTimeoutMs, decided_by});
    }
    return out;
}

}  // namespace tovak::router
