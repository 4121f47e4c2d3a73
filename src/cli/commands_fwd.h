#pragma once
// The command values by name only, and the `Commands` variant over them: enough
// to declare functions that take them without compiling every word's grammar.
// cli/commands.h completes them all; cli/grammar_<word>.h completes one.
#include <variant>

namespace tovak::cli {

struct SysCommand;
struct WindowCommand;
struct ScreenCommand;
struct OcrCommand;
struct UiCommand;
struct MouseCommand;
struct KeyboardCommand;
struct ClipboardCommand;
struct ProcessCommand;
struct AppCommand;
struct WaitCommand;
struct BatchCommand;
struct PreviewCommand;
struct SessionCommand;
struct LogCommand;
struct ResumeCommand;
struct WebCommand;
struct MobileCommand;
struct ViewCommand;
struct RouteCommand;
struct KnowledgeCommand;
struct WatchCommand;
struct SkillCommand;
struct ReplCommand;

// One alternative per command word, in the order of the top-level table.
using Commands = std::variant<
    SysCommand,
    WindowCommand,
    ScreenCommand,
    OcrCommand,
    UiCommand,
    MouseCommand,
    KeyboardCommand,
    ClipboardCommand,
    ProcessCommand,
    AppCommand,
    WaitCommand,
    BatchCommand,
    PreviewCommand,
    SessionCommand,
    LogCommand,
    ResumeCommand,
    WebCommand,
    MobileCommand,
    ViewCommand,
    RouteCommand,
    KnowledgeCommand,
    WatchCommand,
    SkillCommand,
    ReplCommand>;

}  // namespace tovak::cli
