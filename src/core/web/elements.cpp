// Page element collection, screen rectangles, `web tree` and `web find`.
#include <algorithm>

#include "backend/windows.h"
#include "core/ocr/ocr.h"
#include "core/ui/commands.h"
#include "core/web/browser.h"
#include "core/web/page_scripts.h"
#include "core/web/pages.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

constexpr uint64_t kFindLimit = 500;
constexpr uint64_t kFallbackTreeDepth = 10;

double number_or(const Json& object, const char* key, double fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

// The page's top-left corner on the screen, in CSS pixels, and the pixel ratio.
struct ScreenOrigin {
    double x = 0;
    double y = 0;
    double dpr = 1;
};

ScreenOrigin screen_origin(const Json& metrics) {
    const double outer_w = number_or(metrics, "outerW", 0), inner_w = number_or(metrics, "innerW", 0);
    const double outer_h = number_or(metrics, "outerH", 0), inner_h = number_or(metrics, "innerH", 0);
    const double border = std::max(outer_w - inner_w, 0.0) * 0.5;
    const double top = std::max(std::max(outer_h - inner_h, 0.0) - std::min(border, 12.0), 0.0);
    ScreenOrigin o;
    o.x = number_or(metrics, "screenX", 0) + border;
    o.y = number_or(metrics, "screenY", 0) + top;
    const double dpr = number_or(metrics, "dpr", 1);
    o.dpr = dpr > 0 ? dpr : 1;
    return o;
}

Json screen_rect_of(const Json& css_rect, const ScreenOrigin& o) {
    const double x = number_or(css_rect, "x", 0), y = number_or(css_rect, "y", 0);
    const double w = number_or(css_rect, "width", 0), h = number_or(css_rect, "height", 0);
    auto size = [](double v) {
        const int32_t n = ocr::round_coord(v);
        return n < 1 ? 0 : n;
    };
    return win32::rect_to_json(make_rect(ocr::round_coord((x + o.x) * o.dpr), ocr::round_coord((y + o.y) * o.dpr),
                                         size(w * o.dpr), size(h * o.dpr)));
}

bool contains_folded(const std::string& haystack, const OptText& needle) {
    if (!needle || needle->empty()) return true;
    return to_lower_unicode(haystack).find(to_lower_unicode(*needle)) != std::string::npos;
}

Json page_keys(uint16_t port, const CdpTab& tab, const CollectedPage& page) {
    return Json{{"backend", "cdp"},
                {"port", port},
                {"target_id", tab.id},
                {"url", page.url},
                {"title", page.title},
                {"cross_origin_iframes", page.cross_origin_iframes}};
}

void bind_refs(session::LoadedSession& session, uint16_t port, const CdpTab& tab, const CollectedPage& page) {
    try {
        session::store_web_refs(session, port, tab.id, page.elements);
    } catch (const Error&) {
        // The listing stands without the refs; the runner saves the session again.
    }
}

}  // namespace

Json fallback_result(const std::string& backend, const Error& devtools_error, const WindowInfo& window) {
    return Json{{"backend", backend},
                {"fallback_used", true},
                {"fallback_reason", devtools_error.message()},
                {"window", win32::window_info_to_json(window)}};
}

Error both_routes_failed(const Error& devtools, const Error& fallback, const std::string& fallback_name) {
    Error both(devtools.full_message() + "; " + fallback_name + ": " + fallback.full_message());
    for (const auto& [name, value] : devtools.fields()) both.with_field(name, value);
    for (const auto& [name, value] : fallback.fields()) both.with_field(name, value);
    return both;
}

CollectedPage collected_page_from_value(const Json& value) {
    CollectedPage page;
    if (!value.is_object() || value.empty()) return page;
    page.url = string_member(value, "url");
    page.title = string_member(value, "title");
    if (auto it = value.find("cross_origin_iframes"); it != value.end() && it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            page.cross_origin_iframes = it->get<uint64_t>();
        } else if (it->get<int64_t>() >= 0) {
            page.cross_origin_iframes = static_cast<uint64_t>(it->get<int64_t>());
        }
    }
    const auto metrics = value.find("window_metrics");
    const ScreenOrigin origin = screen_origin(metrics != value.end() ? *metrics : Json());
    auto elements = value.find("elements");
    if (elements == value.end() || !elements->is_array()) return page;
    page.elements.reserve(elements->size());
    size_t position = 0;
    for (const Json& item : *elements) {
        ++position;
        Json element = item;
        if (element.is_object()) {
            element["ref"] = "@w" + std::to_string(position);
            auto rect = element.find("rect");
            element["screen_rect"] = screen_rect_of(rect != element.end() ? *rect : Json(), origin);
        }
        page.elements.push_back(std::move(element));
    }
    return page;
}

CollectedPage collect_elements(CdpSession& session, bool include_all, uint64_t max_items) {
    return collected_page_from_value(cdp_evaluate(session, collect_elements_script(include_all, max_items), false));
}

std::optional<Rect> element_screen_rect(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    auto it = element.find("screen_rect");
    if (it == element.end() || !it->is_object()) return std::nullopt;
    const auto x = int32_member_cut(*it, "x"), y = int32_member_cut(*it, "y");
    const auto w = int32_member_cut(*it, "width"), h = int32_member_cut(*it, "height");
    if (!x || !y || !w || !h || *w < 1 || *h < 1) return std::nullopt;
    return make_rect(*x, *y, *w, *h);
}

bool element_matches(const Json& element, const OptText& text, const OptText& selector, const OptText& role) {
    if (text) {
        const std::string joined = string_member(element, "text") + " " + string_member(element, "aria_label") + " " +
                                   string_member(element, "placeholder") + " " + string_member(element, "value");
        if (!contains_folded(joined, text)) return false;
    }
    if (selector && !contains_folded(string_member(element, "selector"), selector)) return false;
    if (role) {
        const std::string wanted = to_lower_unicode(*role);
        if (wanted != to_lower_unicode(string_member(element, "role")) &&
            wanted != to_lower_unicode(string_member(element, "tag"))) {
            return false;
        }
    }
    return true;
}

Json element_tree(session::LoadedSession& session, std::optional<uint16_t> port_option, const OptText& tab_query,
                  bool all, uint64_t max, bool allow_fallback, const OptText& window) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    try {
        auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
        CollectedPage page = collect_elements(cdp, all, max);
        bind_refs(session, port, tab, page);
        Json result = page_keys(port, tab, page);
        result["count"] = page.elements.size();
        result["elements"] = std::move(page.elements);
        return result;
    } catch (const Error& e) {
        if (!allow_fallback) throw;
        return after_devtools_failed(e, [&] {
            const WindowInfo w = find_browser_window(window, tab_query);
            ui::WalkLimits limits;
            limits.max_depth = kFallbackTreeDepth;
            limits.max_count = max;
            limits.interactive_only = !all;
            limits.include_offscreen = false;
            Json tree = ui::ui_tree(ui::system_desktop(), &session, std::nullopt, w.hwnd, std::nullopt, std::nullopt,
                                    std::nullopt, limits);
            Json result = fallback_result("os_fallback_uia", e, w);
            result["ui_tree"] = std::move(tree);
            return result;
        });
    }
}

Json find_elements(session::LoadedSession& session, std::optional<uint16_t> port_option, const OptText& tab_query,
                   const OptText& text, const OptText& selector, const OptText& role) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
    CollectedPage page = collect_elements(cdp, true, kFindLimit);
    bind_refs(session, port, tab, page);
    Json matches = Json::array();
    for (const Json& element : page.elements) {
        if (element_matches(element, text, selector, role)) matches.push_back(element);
    }
    Json result = page_keys(port, tab, page);
    result["count"] = matches.size();
    result["matches"] = std::move(matches);
    return result;
}

}  // namespace tovak::web
