#include "cli/grammar_view.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

Command view_commands(Command word) {
    word.subcommand(
        Command("serve")
            .group("Serve", {"bind", "port", "fps", "quality", "scale", "monitor", "token", "no_auth"})
            .arg(Arg::option("bind").default_value("127.0.0.1"))
            .arg(Arg::option("port").u16().default_value(defaults::view_serve_port()))
            .arg(Arg::option("fps").u8().default_value(defaults::view_serve_fps()))
            .arg(Arg::option("quality").u8().default_value(defaults::view_serve_quality()))
            .arg(Arg::option("scale").f32().default_value(defaults::view_serve_scale()))
            .arg(Arg::option("monitor").usize())
            .arg(Arg::option("token"))
            .arg(Arg::flag("no_auth"))
            .about("Start built-in HTTP + WebSocket remote desktop viewer server on this host"));
    word.subcommand(
        Command("open")
            .group("Open", {"target", "user", "ssh_port", "remote_port", "local_port", "fps", "quality", "scale",
                            "direct", "token", "no_open"})
            .arg(Arg::positional("target").required())
            .arg(Arg::option("user").short_name('u'))
            .arg(Arg::option("ssh_port").u16())
            .arg(Arg::option("remote_port").u16().default_value(defaults::view_open_remote_port()))
            .arg(Arg::option("local_port").u16().default_value(defaults::view_open_local_port()))
            .arg(Arg::option("fps").u8().default_value(defaults::view_open_fps()))
            .arg(Arg::option("quality").u8().default_value(defaults::view_open_quality()))
            .arg(Arg::option("scale").f32().default_value(defaults::view_open_scale()))
            .arg(Arg::flag("direct"))
            .arg(Arg::option("token"))
            .arg(Arg::flag("no_open"))
            .about("Open remote desktop viewer for a server IP/host (SSH tunnel + frameless app window)"));
    word.subcommand(Command("status")
                        .group("Status", {"host", "port"})
                        .arg(Arg::option("host").default_value("127.0.0.1"))
                        .arg(Arg::option("port").u16().default_value(defaults::view_status_port()))
                        .about("Check health/resolution of a running remote viewer server"));
    return word;
}

ViewCommand view_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using V = ViewCommand;
    if (name == "serve")
        return {V::Serve{req_text(s, "bind"), req_u16(s, "port"), req_u8(s, "fps"), req_u8(s, "quality"),
                         req_f32(s, "scale"), s.get_usize("monitor"), s.get_text("token"), req_flag(s, "no_auth")}};
    if (name == "open")
        return {V::Open{req_text(s, "target"), s.get_text("user"), s.get_u16("ssh_port"), req_u16(s, "remote_port"),
                        req_u16(s, "local_port"), req_u8(s, "fps"), req_u8(s, "quality"), req_f32(s, "scale"),
                        req_flag(s, "direct"), s.get_text("token"), req_flag(s, "no_open")}};
    if (name == "status") return {V::Status{req_text(s, "host"), req_u16(s, "port")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
