#include "core/view/cdp_live.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "core/view/frame.h"
#include "core/view/server.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/unicode.h"
#include "support/url_secrets.h"

namespace tovak::view {

namespace {

constexpr auto kCommandTimeout = std::chrono::seconds(12);
constexpr uint32_t kRepublishEvery = 12;
constexpr auto kPacingStep = std::chrono::milliseconds(10);
constexpr const char* kViewportExpression =
    "({w: Math.round(window.innerWidth||1280), h: Math.round(window.innerHeight||800)})";

// clicks x 80, saturated rather than overflowing.
int64_t wheel_delta(int64_t clicks) {
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 80;
    return std::clamp(clicks, -limit, limit) * 80;
}

std::optional<CdpCommand> mouse_button_event(const Json& msg, const char* type) {
    Json params{{"type", type},
                {"button", string_field(msg, "button").value_or("left")},
                {"x", integer_field(msg, "x").value_or(0)},
                {"y", integer_field(msg, "y").value_or(0)},
                {"clickCount", 1}};
    return CdpCommand{"Input.dispatchMouseEvent", std::move(params)};
}

std::optional<CdpCommand> key_event(const Json& msg, bool down) {
    auto key = string_field(msg, "key");
    if (!key || key->empty()) return std::nullopt;
    Json params{{"key", *key},
                {"code", string_field(msg, "code").value_or("")},
                {"windowsVirtualKeyCode", dom_key_to_vk(*key)}};
    if (!down) {
        params["type"] = "keyUp";
    } else if (code_points(*key).size() == 1) {
        params["type"] = "keyDown";
        params["text"] = *key;
        params["unmodifiedText"] = *key;
    } else {
        params["type"] = "rawKeyDown";
    }
    return CdpCommand{"Input.dispatchKeyEvent", std::move(params)};
}

// A JSON integer of the size expression, else none.
std::optional<uint32_t> size_value(const Json& value, const char* name) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(name);
    if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
    uint64_t v = it->get<uint64_t>();
    return static_cast<uint32_t>(std::clamp<uint64_t>(v, 1, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

void SessionCdpInput::send(const CdpCommand& command) {
    std::lock_guard lock(cdp_->mutex);
    web::cdp_call(cdp_->session, command.method, command.params, kCommandTimeout);
}

uint8_t clamp_cdp_fps(uint64_t fps) { return static_cast<uint8_t>(std::clamp<uint64_t>(fps, 2, 20)); }

uint8_t clamp_cdp_quality(uint64_t quality) { return static_cast<uint8_t>(std::clamp<uint64_t>(quality, 20, 95)); }

std::pair<uint32_t, uint32_t> viewport_from(const Json& value) {
    return {size_value(value, "w").value_or(1280), size_value(value, "h").value_or(800)};
}

std::vector<uint8_t> screenshot_jpeg(const Json& result) {
    auto data = result.is_object() ? result.find("data") : result.end();
    if (!result.is_object() || data == result.end() || !data->is_string())
        throw Error("CDP Page.captureScreenshot returned no data");
    std::string bytes;
    try {
        bytes = base64_decode(data->get_ref<const std::string&>());
    } catch (const Error& e) {
        throw Error::wrap(e, "Failed to decode CDP JPEG base64");
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

CdpFrame grab_cdp_frame(SharedCdpSession& cdp, uint8_t quality) {
    std::lock_guard lock(cdp.mutex);
    Json size;
    try {
        size = web::cdp_evaluate(cdp.session, kViewportExpression, false);
    } catch (const Error&) {
        // A page whose size cannot be read still streams, at the default size.
    }
    CdpFrame frame;
    std::tie(frame.width, frame.height) = viewport_from(size);
    Json params{{"format", "jpeg"}, {"quality", clamp_cdp_quality(quality)}};
    frame.jpeg = screenshot_jpeg(web::cdp_call(cdp.session, "Page.captureScreenshot", std::move(params), kCommandTimeout));
    return frame;
}

bool cdp_frame_cycle(const CdpGrab& grab, ViewerSharedState& state, bool forced, uint32_t& counter) {
    CdpFrame frame;
    try {
        frame = grab(state.settings.quality.load());
    } catch (const std::exception&) {
        return false;  // the last frame stays; try again next cycle
    }
    uint64_t key = change_key(frame.jpeg.data(), frame.jpeg.size());
    uint64_t last;
    {
        std::lock_guard lock(state.frame_mutex);
        last = state.frame_slot.hash;
    }
    ++counter;
    if (counter < kRepublishEvery && !forced && key == last) return false;
    counter = 0;
    publish_frame(state, frame_message(frame.width, frame.height, frame.jpeg), key, frame.width, frame.height, false);
    return true;
}

void cdp_frame_thread(CdpGrab grab, ViewerSharedState& state) {
    using clock = std::chrono::steady_clock;
    uint32_t counter = 0;
    while (!state.stopping.load()) {
        auto start = clock::now();
        bool forced = state.refresh.exchange(false);
        cdp_frame_cycle(grab, state, forced, counter);
        auto period = frame_period(state.settings.fps.load());
        while (clock::now() - start < period && !state.refresh.load() && !state.stopping.load())
            std::this_thread::sleep_for(kPacingStep);
    }
}

uint32_t dom_key_to_vk(const std::string& key) {
    static const std::pair<const char*, uint32_t> table[] = {
        {"Backspace", 8},   {"Tab", 9},         {"Enter", 13},     {"Shift", 16},     {"Control", 17},
        {"Alt", 18},        {"AltGraph", 18},   {"CapsLock", 20},  {"Escape", 27},    {" ", 32},
        {"PageUp", 33},     {"PageDown", 34},   {"End", 35},       {"Home", 36},      {"ArrowLeft", 37},
        {"ArrowUp", 38},    {"ArrowRight", 39}, {"ArrowDown", 40}, {"Insert", 45},    {"Delete", 46},
        {"Meta", 91},       {"OS", 91},
    };
    for (const auto& [name, vk] : table)
        if (key == name) return vk;
    if (key.size() == 1) {
        char c = key[0];
        if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<uint32_t>(c);
    }
    return 0;
}

std::optional<CdpCommand> cdp_input_command(const Json& msg) {
    if (!msg.is_object()) return std::nullopt;
    auto type = string_field(msg, "type");
    if (!type) return std::nullopt;
    if (*type == "mouse_move") {
        auto x = integer_field(msg, "x"), y = integer_field(msg, "y");
        if (!x || !y) return std::nullopt;
        return CdpCommand{"Input.dispatchMouseEvent", Json{{"type", "mouseMoved"}, {"x", *x}, {"y", *y}}};
    }
    if (*type == "mouse_down") return mouse_button_event(msg, "mousePressed");
    if (*type == "mouse_up") return mouse_button_event(msg, "mouseReleased");
    if (*type == "wheel") {
        int64_t clicks = integer_field(msg, "clicks").value_or(0);
        auto h = msg.find("horizontal");
        bool horizontal = h != msg.end() && h->is_boolean() && h->get<bool>();
        int64_t delta = wheel_delta(clicks);
        return CdpCommand{"Input.dispatchMouseEvent", Json{{"type", "mouseWheel"},
                                                           {"x", integer_field(msg, "x").value_or(0)},
                                                           {"y", integer_field(msg, "y").value_or(0)},
                                                           {"deltaX", horizontal ? delta : 0},
                                                           {"deltaY", horizontal ? 0 : -delta}}};
    }
    if (*type == "text") {
        auto text = string_field(msg, "text");
        if (!text) return std::nullopt;
        return CdpCommand{"Input.insertText", Json{{"text", *text}}};
    }
    if (*type == "key_down") return key_event(msg, true);
    if (*type == "key_up") return key_event(msg, false);
    return std::nullopt;
}

void apply_cdp_config(const Json& msg, ViewerSettings& settings) {
    auto byte_setting = [&](const char* name) -> std::optional<uint8_t> {
        auto it = msg.find(name);
        if (it == msg.end() || !it->is_number_unsigned()) return std::nullopt;
        return static_cast<uint8_t>(it->get<uint64_t>() & 0xff);
    };
    if (auto fps = byte_setting("fps")) settings.fps.store(clamp_cdp_fps(*fps));
    if (auto quality = byte_setting("quality")) settings.quality.store(clamp_cdp_quality(*quality));
}

MessageOutcome handle_cdp_message(std::string_view text, CdpInput& input, ViewerSharedState& state) {
    Json msg = parse_client_message(text);
    if (msg.is_discarded()) return {};
    auto type = msg.is_object() ? string_field(msg, "type") : std::nullopt;
    MessageOutcome out;
    if (type == "ping") {
        auto t = msg.find("t");
        out.reply = MessageOutcome::Reply::Pong;
        out.text = to_compact(Json{{"type", "pong"}, {"t", t == msg.end() ? Json(nullptr) : *t}});
        return out;
    }
    if (type == "config") {
        apply_cdp_config(msg, state.settings);
    } else if (auto command = cdp_input_command(msg)) {
        try {
            input.send(*command);
        } catch (const Error& e) {
            out.reply = MessageOutcome::Reply::Error;
            out.text = to_compact(Json{{"type", "error"}, {"msg", e.message()}});
        } catch (const std::exception& e) {
            out.reply = MessageOutcome::Reply::Error;
            out.text = to_compact(Json{{"type", "error"}, {"msg", e.what()}});
        }
    }
    state.refresh.store(true);
    return out;
}

Json cdp_health_document(ViewerSharedState& state, uint16_t cdp_port) {
    uint32_t width, height;
    uint64_t seq;
    {
        std::lock_guard lock(state.frame_mutex);
        width = state.frame_slot.width;
        height = state.frame_slot.height;
        seq = state.frame_slot.seq;
    }
    return Json{{"ok", true},
                {"mode", "cdp_stream"},
                {"cdp_port", cdp_port},
                {"clients", state.client_count.load()},
                {"fps", state.settings.fps.load()},
                {"quality", state.settings.quality.load()},
                {"width", width},
                {"height", height},
                {"seq", seq}};
}

Json cdp_startup_document(uint16_t cdp_port, const web::CdpTab& tab, const std::string& bind, uint16_t port,
                          const ViewerSharedState& state, const std::optional<std::string>& token) {
    return Json{{"ok", true},
                {"mode", "cdp_stream"},
                {"cdp_port", cdp_port},
                {"tab_id", tab.id},
                {"tab_url", mask_url_secrets(tab.url)},  // printed: no user:password or key of the page
                {"tab_title", tab.title},
                {"listening", bind + ":" + std::to_string(port)},
                {"url", viewer_address(bind, port, token)},
                {"token", token ? Json(*token) : Json(nullptr)},
                {"fps", state.settings.fps.load()},
                {"quality", state.settings.quality.load()}};
}

void serve_cdp_live_viewer(uint16_t cdp_port, const std::optional<std::string>& tab_query, const std::string& bind,
                           uint16_t port, uint8_t fps, uint8_t quality, const std::optional<std::string>& token,
                           bool no_auth) {
    check_token(no_auth ? std::nullopt : token);
    const auto tabs = web::list_page_tabs(cdp_port);
    const web::CdpTab tab = web::pick_page_tab(tabs, tab_query, std::nullopt);
    if (!tab.webSocketDebuggerUrl) throw Error("Target CDP tab has no webSocketDebuggerUrl");
    auto cdp = std::make_shared<SharedCdpSession>(web::cdp_connect(*tab.webSocketDebuggerUrl));
    try {
        // A tab behind another one renders no new frames, and its screenshots
        // wait for one until they time out.
        web::cdp_call(cdp->session, "Page.bringToFront", Json::object(), std::chrono::seconds(2));
    } catch (const Error&) {
    }
    std::optional<std::string> effective = effective_token(token, no_auth);
    ViewerListener listener(bind, port, "CDP live viewer");

    auto state = std::make_shared<ViewerSharedState>();
    state->settings.fps.store(clamp_cdp_fps(fps));
    state->settings.quality.store(clamp_cdp_quality(quality));
    state->settings.scale_percent.store(100);
    CdpFrame first = grab_cdp_frame(*cdp, state->settings.quality.load());
    publish_frame(*state, frame_message(first.width, first.height, first.jpeg),
                  change_key(first.jpeg.data(), first.jpeg.size()), first.width, first.height, true);

    CdpGrab grab = [cdp](uint8_t q) { return grab_cdp_frame(*cdp, q); };
    auto input = std::make_shared<SessionCdpInput>(cdp);
    ViewerHandlers handlers;
    handlers.health = [state, cdp_port] { return to_compact(cdp_health_document(*state, cdp_port)); };
    handlers.message = [state, input](std::string_view text) { return handle_cdp_message(text, *input, *state); };
    // The tab's connection closes as the last of the threads using it lets go.
    serve_until_stop_request(listener, cdp_startup_document(cdp_port, tab, bind, port, *state, effective), state,
                             effective, std::move(handlers), [grab, state] { cdp_frame_thread(grab, *state); });
}

}  // namespace tovak::view
