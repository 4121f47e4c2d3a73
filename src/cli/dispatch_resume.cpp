#include "backend/autologon.h"
#include "cli/dispatch.h"
#include "cli/grammar_resume.h"
#include "cli/overloaded.h"
#include "core/resume/resume.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_resume(ResumeCommand& cmd, session::LoadedSession&) {
    using R = ResumeCommand;
    return std::visit(
        Overloaded{
            [](const R::Autologon& c) -> Json {
                if (c.enable && c.disable) throw Error("Pass either --enable or --disable, not both");
                if (!c.enable && !c.disable) return win32::autologon_status();
                return win32::configure_autologon(c.enable, c.username, c.password, c.domain, c.skip_lockscreen);
            },
            [](const R::RegisterBoot&) { return resume::register_boot_guard(); },
            [](const R::Add& c) {
                return resume::add_task(c.agent, c.prompt, c.command, c.cwd, c.model, c.effort, c.conversation_id,
                                        c.continue_last, c.note);
            },
            [](const R::List&) { return resume::list_tasks(); },
            [](const R::Cancel& c) { return resume::cancel_task(c.task_id); },
            [](const R::Clear& c) { return resume::clear_tasks(c.all); },
            [](const R::RunPending&) { return resume::run_pending(); },
            [](const R::BootRun& c) { return resume::boot_run(c.storage_dir); },
            [](const R::Reboot& c) { return win32::schedule_reboot(c.delay_sec, c.dry_run); },
        },
        cmd.value);
}

}  // namespace tovak::cli
