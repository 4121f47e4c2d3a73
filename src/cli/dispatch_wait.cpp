#include "cli/dispatch.h"
#include "cli/grammar_wait.h"
#include "cli/overloaded.h"
#include "core/wait/wait.h"

namespace tovak::cli {

Json dispatch_wait(WaitCommand& cmd, session::LoadedSession& session) {
    return std::visit(Overloaded{
                          [&](const WaitCommand::Window& c) {
                              return wait::wait_window(c.title, c.process, c.gone, c.focus, c.timeout_ms,
                                                       c.interval_ms, session);
                          },
                          [&](const WaitCommand::Ui& c) {
                              return wait::wait_ui(c.name, c.control_type, c.auto_id, c.window, c.hwnd, c.title,
                                                   c.enabled, c.gone, c.click, c.timeout_ms, c.interval_ms, session);
                          },
                          [&](const WaitCommand::Ocr& c) {
                              return wait::wait_ocr(c.query, c.window, c.hwnd, c.title, c.region, c.gone, c.click,
                                                    c.timeout_ms, c.interval_ms, session);
                          },
                          [&](const WaitCommand::Process& c) {
                              return wait::wait_process(c.target, c.gone, c.timeout_ms, c.interval_ms);
                          },
                      },
                      cmd.value);
}

}  // namespace tovak::cli
