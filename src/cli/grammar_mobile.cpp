#include "cli/grammar_mobile.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "cli/grammar_common.h"

namespace tovak::cli {

namespace {

// Every subcommand but `devices` and `connect` ends with the phone's serial.
Arg serial_opt() { return Arg::option("serial").short_name('s'); }

}  // namespace

Command mobile_commands(Command word) {
    word.subcommand(Command("devices").about("List connected Android/Samsung devices (model, OS, screen, Wi-Fi IP)"));
    word.subcommand(
        Command("connect")
            .about("Connect (and optionally pair) an Android device wirelessly over TCP/IP")
            .arg(Arg::positional("address").required().help("Target IP:PORT (e.g. 192.168.0.15:5555)"))
            .arg(Arg::option("pair_code").help("Optional 6-digit wireless debugging pairing code"))
            .arg(Arg::option("pair_address").help("Optional pairing IP:PORT if different from connect address")));
    word.subcommand(Command("wifi")
                        .about("Switch a USB-connected phone to wireless ADB TCP/IP so the cable can be unplugged")
                        .arg(Arg::option("port").u16().default_value(defaults::mobile_wifi_port()))
                        .arg(serial_opt()));
    word.subcommand(Command("ui")
                        .about("Dump Android UI accessibility tree (uiautomator) and bind @m1..@mN refs")
                        .arg(Arg::flag("interactive").short_name('i'))
                        .arg(Arg::option("max_elements").usize().default_value(defaults::mobile_ui_max_elements()))
                        .arg(serial_opt()));
    word.subcommand(Command("tap")
                        .about("Tap an element by @mN ref, visible text/desc, or \"x,y\" coordinates (alias: click)")
                        .visible_alias("click")
                        .arg(Arg::positional("target").required())
                        .arg(serial_opt()));
    // Negative coordinates only after `--`: a word that begins with a hyphen is an option.
    word.subcommand(Command("swipe")
                        .about("Swipe from (x1, y1) to (x2, y2)")
                        .arg(Arg::positional("x1").i32().required())
                        .arg(Arg::positional("y1").i32().required())
                        .arg(Arg::positional("x2").i32().required())
                        .arg(Arg::positional("y2").i32().required())
                        .arg(Arg::option("duration_ms").u32().default_value(defaults::mobile_swipe_duration_ms()))
                        .arg(serial_opt()));
    word.subcommand(Command("scroll")
                        .about("Scroll screen in direction: up | down | left | right")
                        .arg(Arg::positional("direction").required())
                        .arg(serial_opt()));
    word.subcommand(Command("type")
                        .about("Type text on the phone (optionally tapping a target element first)")
                        .arg(Arg::positional("text").required())
                        .arg(Arg::option("target"))
                        .arg(Arg::flag("enter"))
                        .arg(Arg::flag("clear").help("Select all and delete existing text before typing"))
                        .arg(serial_opt()));
    word.subcommand(
        Command("key")
            .about("Send Android hardware/nav key (home|back|recents|enter|del|power|wake|volup|voldown|tab|escape)")
            .arg(Arg::positional("key").required())
            .arg(serial_opt()));
    word.subcommand(Command("screen")
                        .about("Capture phone screen PNG directly via ADB")
                        .arg(output_opt())
                        .arg(serial_opt()));
    word.subcommand(
        Command("ocr")
            .about("Fast one-step phone screen capture + local OCR -> @m1..@mN refs (avoids slow uiautomator & LLM Vision turns)")
            .arg(Arg::option("lang"))
            .arg(Arg::flag("scroll_all").help(
                "Automatically scroll down slowly without fling and merge OCR text until the end of the page/list"))
            .arg(Arg::option("max_scrolls")
                     .usize()
                     .default_value(defaults::mobile_ocr_max_scrolls())
                     .help("Maximum downward scrolls when --scroll-all is set"))
            .arg(serial_opt()));
    word.subcommand(
        Command("batch")
            .about("Execute a JSON array of mobile actions (tap|type|key|scroll|swipe|sleep|ocr) in one fast call")
            .arg(Arg::option("steps").required())
            .arg(serial_opt()));
    word.subcommand(Command("app")
                        .about("Manage phone apps: list | current | open | stop | install")
                        .arg(Arg::positional("action").required())
                        .arg(Arg::positional("target"))
                        .arg(Arg::flag("all"))
                        .arg(serial_opt()));
    word.subcommand(Command("notifications")
                        .about("Read recent Android notifications (useful for OTPs/alerts)")
                        .arg(Arg::option("limit").usize().default_value(defaults::mobile_notifications_limit()))
                        .arg(serial_opt()));
    word.subcommand(
        Command("open-notification")
            .about("Expand notification shade and tap a matching notification directly (fast jump to auth/mail/chat)")
            .visible_alias("notif-open")
            .arg(Arg::positional("query").required())
            .arg(serial_opt()));
    return word;
}

namespace {

// The command value of a subcommand's fields, with the trailing `serial` read.
template <class V>
MobileCommand with_serial(const ArgMatches& m, V v) {
    v.serial = m.get_text("serial");
    return {std::move(v)};
}

// One reader per subcommand: each field by its id, in declaration order.
MobileCommand read_devices(const ArgMatches&) { return {MobileCommand::Devices{}}; }
MobileCommand read_connect(const ArgMatches& m) {
    MobileCommand::Connect v;
    v.address = req_text(m, "address");
    v.pair_code = m.get_text("pair_code");
    v.pair_address = m.get_text("pair_address");
    return {v};
}
MobileCommand read_wifi(const ArgMatches& m) {
    MobileCommand::Wifi v;
    v.port = req_u16(m, "port");
    return with_serial(m, v);
}
MobileCommand read_ui(const ArgMatches& m) {
    MobileCommand::Ui v;
    v.interactive = req_flag(m, "interactive");
    v.max_elements = req_usize(m, "max_elements");
    return with_serial(m, v);
}
MobileCommand read_tap(const ArgMatches& m) {
    MobileCommand::Tap v;
    v.target = req_text(m, "target");
    return with_serial(m, v);
}
MobileCommand read_swipe(const ArgMatches& m) {
    MobileCommand::Swipe v;
    v.x1 = req_i32(m, "x1");
    v.y1 = req_i32(m, "y1");
    v.x2 = req_i32(m, "x2");
    v.y2 = req_i32(m, "y2");
    v.duration_ms = req_u32(m, "duration_ms");
    return with_serial(m, v);
}
MobileCommand read_scroll(const ArgMatches& m) {
    MobileCommand::Scroll v;
    v.direction = req_text(m, "direction");
    return with_serial(m, v);
}
MobileCommand read_type(const ArgMatches& m) {
    MobileCommand::Type v;
    v.text = req_text(m, "text");
    v.target = m.get_text("target");
    v.enter = req_flag(m, "enter");
    v.clear = req_flag(m, "clear");
    return with_serial(m, v);
}
MobileCommand read_key(const ArgMatches& m) {
    MobileCommand::Key v;
    v.key = req_text(m, "key");
    return with_serial(m, v);
}
MobileCommand read_screen(const ArgMatches& m) {
    MobileCommand::Screen v;
    v.output = m.get_text("output");
    return with_serial(m, v);
}
MobileCommand read_ocr(const ArgMatches& m) {
    MobileCommand::Ocr v;
    v.lang = m.get_text("lang");
    v.scroll_all = req_flag(m, "scroll_all");
    v.max_scrolls = req_usize(m, "max_scrolls");
    return with_serial(m, v);
}
MobileCommand read_batch(const ArgMatches& m) {
    MobileCommand::Batch v;
    v.steps = req_text(m, "steps");
    return with_serial(m, v);
}
MobileCommand read_app(const ArgMatches& m) {
    MobileCommand::App v;
    v.action = req_text(m, "action");
    v.target = m.get_text("target");
    v.all = req_flag(m, "all");
    return with_serial(m, v);
}
MobileCommand read_notifications(const ArgMatches& m) {
    MobileCommand::Notifications v;
    v.limit = req_usize(m, "limit");
    return with_serial(m, v);
}
MobileCommand read_open_notification(const ArgMatches& m) {
    MobileCommand::OpenNotification v;
    v.query = req_text(m, "query");
    return with_serial(m, v);
}

// In the order of the variants.
constexpr SubReader<MobileCommand> kReaders[] = {
    {"devices", read_devices},
    {"connect", read_connect},
    {"wifi", read_wifi},
    {"ui", read_ui},
    {"tap", read_tap},
    {"swipe", read_swipe},
    {"scroll", read_scroll},
    {"type", read_type},
    {"key", read_key},
    {"screen", read_screen},
    {"ocr", read_ocr},
    {"batch", read_batch},
    {"app", read_app},
    {"notifications", read_notifications},
    {"open-notification", read_open_notification},
};

}  // namespace

MobileCommand mobile_from_matches(ArgMatches& m) { return read_subcommand(m, kReaders); }

}  // namespace tovak::cli
