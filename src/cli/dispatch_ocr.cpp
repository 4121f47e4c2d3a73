#include <type_traits>

#include "cli/dispatch.h"
#include "cli/grammar_ocr.h"
#include "core/ocr/ocr.h"

namespace tovak::cli {

Json dispatch_ocr(OcrCommand& cmd, session::LoadedSession& session) {
    return std::visit(
        [&](auto& c) -> Json {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, OcrCommand::Read>) {
                ocr::ReadOptions o;
                o.image = c.image;
                o.target = {c.monitor, c.window, c.hwnd, c.title, c.region};
                o.lang = c.lang;
                o.focus = c.focus;
                o.dark = c.dark;
                o.no_cache = c.no_cache;
                return ocr::ocr_read(&session, o, ocr::system_desktop());
            } else {
                ocr::FindOptions o;
                o.query = c.query;
                o.target = {std::nullopt, c.window, c.hwnd, c.title, c.region};
                o.lang = c.lang;
                o.click = c.click;
                o.double_click = c.double_click;
                o.right = c.right;
                o.index = c.index;
                o.dark = c.dark;
                o.escape_on_miss = c.escape_on_miss;
                o.no_cache = c.no_cache;
                return ocr::ocr_find(session, o, ocr::system_desktop());
            }
        },
        cmd.value);
}

}  // namespace tovak::cli
