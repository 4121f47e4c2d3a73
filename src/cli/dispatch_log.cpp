#include "cli/dispatch.h"
#include "cli/grammar_log.h"
#include "cli/overloaded.h"
#include "core/action_log/action_log.h"

namespace tovak::cli {

Json dispatch_log(LogCommand& cmd, session::LoadedSession&) {
    using L = LogCommand;
    return std::visit(
        Overloaded{
            [](const L::List& c) { return action_log::query_log(c.limit, c.grep, c.category, c.errors, c.since); },
            [](const L::Stats&) { return action_log::log_stats(); },
            [](const L::Clear&) { return action_log::clear_log(); },
            [](const L::Config&) { return action_log::log_config(); },
            [](const L::SetDir& c) { return action_log::log_set_dir(c.path); },
        },
        cmd.value);
}

}  // namespace tovak::cli
