#include "backend/clipboard.h"
#include "cli/dispatch.h"
#include "cli/grammar_clipboard.h"
#include "support/unicode.h"

namespace tovak::cli {

Json dispatch_clipboard(ClipboardCommand& cmd, session::LoadedSession&) {
    if (std::holds_alternative<ClipboardCommand::Get>(cmd.value)) {
        std::string text = win32::clipboard_get();
        size_t length = utf8_char_count(text);
        return {{"text", std::move(text)}, {"length", length}};
    }
    if (auto* s = std::get_if<ClipboardCommand::Set>(&cmd.value)) return win32::clipboard_set(s->text);
    return win32::clipboard_clear();
}

}  // namespace tovak::cli
