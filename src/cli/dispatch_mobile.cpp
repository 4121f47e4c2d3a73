#include "cli/dispatch.h"
#include "cli/grammar_mobile.h"
#include "cli/overloaded.h"
#include "core/mobile/mobile.h"

namespace tovak::cli {

Json dispatch_mobile(MobileCommand& cmd, session::LoadedSession& session) {
    using M = MobileCommand;
    return std::visit(
        Overloaded{
            [&](M::Devices&) { return mobile::list_devices(session); },
            [&](M::Connect& c) { return mobile::connect_device(session, c.address, c.pair_code, c.pair_address); },
            [&](M::Wifi& c) { return mobile::switch_to_wifi(session, c.serial, c.port); },
            [&](M::Ui& c) { return mobile::dump_ui(session, c.serial, c.interactive, c.max_elements); },
            [&](M::Tap& c) { return mobile::tap_target(session, c.target, c.serial); },
            [&](M::Swipe& c) { return mobile::swipe(session, c.x1, c.y1, c.x2, c.y2, c.duration_ms, c.serial); },
            [&](M::Scroll& c) { return mobile::scroll(session, c.direction, c.serial); },
            [&](M::Type& c) { return mobile::type_text(session, c.text, c.target, c.enter, c.clear, c.serial); },
            [&](M::Key& c) { return mobile::send_key(session, c.key, c.serial); },
            [&](M::Screen& c) { return mobile::capture_screenshot(session, c.output, c.serial); },
            [&](M::Ocr& c) {
                return c.scroll_all ? mobile::ocr_scroll_all(session, c.lang, c.serial, c.max_scrolls)
                                    : mobile::ocr_screen(session, c.lang, c.serial);
            },
            [&](M::Batch& c) { return mobile::run_batch(session, c.steps, c.serial); },
            [&](M::App& c) { return mobile::manage_app(session, c.action, c.target, c.all, c.serial); },
            [&](M::Notifications& c) { return mobile::read_notifications(session, c.limit, c.serial); },
            [&](M::OpenNotification& c) { return mobile::open_notification(session, c.query, c.serial); },
        },
        cmd.value);
}

}  // namespace tovak::cli
