#pragma once
// The parsed command line: `Cli` with one `Commands` value, and the root grammar.
// Completes every command value (see cli/commands_fwd.h).
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"
#include "cli/commands_fwd.h"
#include "cli/grammar_sys.h"
#include "cli/grammar_window.h"
#include "cli/grammar_screen.h"
#include "cli/grammar_ocr.h"
#include "cli/grammar_ui.h"
#include "cli/grammar_mouse.h"
#include "cli/grammar_keyboard.h"
#include "cli/grammar_clipboard.h"
#include "cli/grammar_process.h"
#include "cli/grammar_app.h"
#include "cli/grammar_wait.h"
#include "cli/grammar_batch.h"
#include "cli/grammar_preview.h"
#include "cli/grammar_session.h"
#include "cli/grammar_log.h"
#include "cli/grammar_resume.h"
#include "cli/grammar_web.h"
#include "cli/grammar_mobile.h"
#include "cli/grammar_view.h"
#include "cli/grammar_route.h"
#include "cli/grammar_knowledge.h"
#include "cli/grammar_watch.h"
#include "cli/grammar_skill.h"

namespace tovak::cli {

struct ReplCommand {};

struct Cli {
    bool json = false;
    std::optional<std::string> session;
    std::optional<std::string> desktop;
    std::optional<Commands> command;
};

// The root command `tovak`: global options, the 24 command words, version and about.
Command root_command();
// The same for one command line (program path first, global options moved to
// the front): only the command word it names has its subcommands built, which
// is all the parse of that line reads. A line naming none gets root_command().
Command root_command_for(const std::vector<std::string>& args);
// Appends the 24 command words, in table order, to the begun root.
Command top_level_commands(Command root);
// The `Commands` value of the parsed root (which must hold a command word).
Commands commands_from_matches(ArgMatches& root);
// Reads the three global options and, when a command word was parsed, the command.
Cli cli_from_matches(ArgMatches& root);

}  // namespace tovak::cli
