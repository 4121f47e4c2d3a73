#include "backend/input.h"
#include "cli/dispatch.h"
#include "cli/grammar_keyboard.h"
#include "cli/overloaded.h"

namespace tovak::cli {

Json dispatch_keyboard(KeyboardCommand& cmd, session::LoadedSession&) {
    return std::visit(
        Overloaded{
            [&](const KeyboardCommand::Press& c) { return win32::press_key_chords(c.combos, c.interval_ms); },
            [&](const KeyboardCommand::Hotkey& c) { return win32::press_key_chords({c.combo}, 0); },
            [&](const KeyboardCommand::Type& c) { return win32::type_text(c.text, c.delay_ms, c.clear, c.enter); },
            [&](const KeyboardCommand::Down& c) { return win32::key_down(c.key); },
            [&](const KeyboardCommand::Up& c) { return win32::key_up(c.key); },
        },
        cmd.value);
}

}  // namespace tovak::cli
