#include "cli/dispatch.h"
#include "cli/grammar_watch.h"
#include "cli/overloaded.h"
#include "core/watch/watch.h"

namespace tovak::cli {

Json dispatch_watch(WatchCommand& cmd, session::LoadedSession&) {
    return std::visit(Overloaded{
                          [](const WatchCommand::Start& c) {
                              watch::DaemonOptions o;
                              o.interval_ms = c.interval_ms;
                              o.ocr_enabled = !c.no_ocr;
                              o.dark_auto = !c.no_dark_auto;
                              o.max_secs = c.max_secs;
                              return watch::watch_start(o, c.foreground, watch_daemon_args(c));
                          },
                          [](const WatchCommand::Status&) { return watch::watch_status(); },
                          [](const WatchCommand::Stop&) { return watch::watch_stop(); },
                      },
                      cmd.value);
}

}  // namespace tovak::cli
