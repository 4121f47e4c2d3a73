#include "cli/dispatch.h"
#include "cli/grammar_view.h"
#include "cli/overloaded.h"
#include "core/view/open.h"
#include "core/view/server.h"

namespace tovak::cli {

// No view subcommand reads or changes the session.
Json dispatch_view(ViewCommand& cmd, session::LoadedSession&) {
    return std::visit(Overloaded{
                          [](ViewCommand::Serve& c) -> Json {
                              view::serve_desktop_viewer(c.bind, c.port, c.fps, c.quality, c.scale, c.monitor,
                                                         c.token, c.no_auth);
                          },
                          [](ViewCommand::Open& c) -> Json {
                              return view::open_remote_viewer(c.target, c.user, c.ssh_port, c.remote_port,
                                                              c.local_port, c.fps, c.quality, c.scale, c.direct,
                                                              c.token, c.no_open);
                          },
                          [](ViewCommand::Status& c) -> Json { return view::probe_viewer_health(c.host, c.port); },
                      },
                      cmd.value);
}

}  // namespace tovak::cli
