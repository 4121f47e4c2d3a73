// Process entry: DPI awareness, the choice of desktop (running a copy of this
// program on another desktop when asked), then one command line.
#include <chrono>
#include <cstdio>
#include <string>

#include "backend/std_stream.h"
#include "backend/desktop.h"
#include "backend/entry.h"
#include "backend/interrupt.h"
#include "backend/user_env.h"
#include "cli/prescan.h"
#include "cli/runner.h"
#include "cli/startup.h"
#include "core/web/dialog_keeper.h"
#include "support/error.h"
#include "support/time.h"

namespace {

using namespace tovak;

int real_main(int argc, char** argv) {
    win32::declare_dpi_awareness();
    std::vector<std::string> args = win32::program_args(argc, argv);
    // The background dialog keeper a page command starts: no desktop, no command.
    if (web::is_dialog_keeper_call(args)) return web::run_dialog_keeper(args);
    web::allow_dialog_keeper_start();
    // From here on Ctrl-C and the like end the command (or the copy relayed
    // from another desktop) with a report rather than the process where it stands.
    win32::install_interrupt_handlers();
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> env_desktop = win32::env_var("TOVAK_DESKTOP");
    cli::DesktopPrescan scan = cli::prescan_desktop(args, env_desktop);
    const bool json = cli::json_flag(scan.args);

    // A copy started by a relay parent always runs the command itself.
    if (scan.target && win32::env_var("TOVAK_REEXEC_DESKTOP") != std::optional<std::string>("1")) {
        win32::CurrentDesktop current = win32::current_desktop();
        if (cli::needs_reexec(*scan.target, current)) {
            try {
                return win32::reexec_on_desktop(cli::desktop_station_name(*scan.target), scan.args);
            } catch (const win32::Interrupted& e) {
                // The copy was ended before it could report: the report is ours.
                const double elapsed = ms_since(started);
                if (json) {
                    cli::print_json(cli::error_object(e.message(), elapsed));
                } else {
                    win32::write_std(win32::StdStream::err, cli::error_text(e.message()));
                }
                return win32::kInterruptedExitCode;
            } catch (const Error& e) {
                // A desktop implied by a browser command is only a preference.
                if (scan.explicit_target()) {
                    if (json) {
                        cli::print_json(cli::reexec_failure_json(e.message(), current));
                    } else {
                        std::string line = "Error: Desktop re-exec failed: " + e.message() + "\n";
                        win32::write_std(win32::StdStream::err, line);
                    }
                    return 1;
                }
            }
        }
    }
    return cli::run(scan.args, false);
}

}  // namespace

int main(int argc, char** argv) {
    tovak::win32::init_stdio();
    tovak::win32::keep_caller_descriptors_from_children();
    return real_main(argc, argv);
}
