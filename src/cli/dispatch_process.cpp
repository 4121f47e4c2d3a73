#include "backend/process.h"
#include "backend/processes.h"
#include "cli/dispatch.h"
#include "cli/grammar_process.h"

namespace tovak::cli {

Json dispatch_process(ProcessCommand& cmd, session::LoadedSession& session) {
    if (auto* c = std::get_if<ProcessCommand::List>(&cmd.value)) {
        std::vector<win32_apps::ProcessInfo> list = win32_apps::list_processes(c->query, c->windowed, c->sort, c->limit);
        return Json{{"count", list.size()}, {"processes", win32_apps::processes_to_json(list)}};
    }
    if (auto* c = std::get_if<ProcessCommand::Run>(&cmd.value)) {
        // An empty argument list reaches the starter as no list at all.
        std::optional<std::vector<std::string>> args;
        if (!c->args.empty()) args = c->args;
        return win32::run_process(c->executable, args, c->raw_args, c->cwd, c->elevated, c->wait, c->timeout, c->show,
                                  c->detect_window_ms);
    }
    auto& kill = std::get<ProcessCommand::Kill>(cmd.value);
    return win32_apps::kill_process(kill.target, kill.tree);
}

}  // namespace tovak::cli
