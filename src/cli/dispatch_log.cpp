#include "cli/dispatch.h"
#include "cli/grammar_log.h"
#include "core/action_log/action_log.h"

namespace tovak::cli {

Json dispatch_log(LogCommand& cmd, session::LoadedSession&) {
    using L = LogCommand;
    return std::visit(
        [&](auto& sub) -> Json {
            using T = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<T, L::List>)
                return action_log::query_log(sub.limit, sub.grep, sub.category, sub.errors, sub.since);
            else if constexpr (std::is_same_v<T, L::Stats>) return action_log::log_stats();
            else if constexpr (std::is_same_v<T, L::Clear>) return action_log::clear_log();
            else if constexpr (std::is_same_v<T, L::Config>) return action_log::log_config();
            else return action_log::log_set_dir(sub.path);
        },
        cmd.value);
}

}  // namespace tovak::cli
