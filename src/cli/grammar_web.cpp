#include "cli/grammar_web.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "cli/grammar_common.h"

namespace tovak::cli {

namespace {

// The four options that most subcommands share, in one form everywhere.
Arg port_opt() { return Arg::option("port").u16(); }
Arg tab_opt() { return Arg::option("tab"); }
Arg no_fallback_flag() { return Arg::flag("no_fallback"); }

// `--port` and `--tab`: the DevTools endpoint and the tab a command works on.
Command& port_tab_args(Command& c) { return c.arg(port_opt()).arg(tab_opt()); }
// `--no-fallback` and `--window`: whether and where the OS-level fallback may act.
Command& fallback_args(Command& c) { return c.arg(no_fallback_flag()).arg(window_opt()); }
// The port and tab, then the fallback options.
Command& page_args(Command& c) { return fallback_args(port_tab_args(c)); }

// Browser program and profile options of the launch and visibility commands.
Command& browser_args(Command& c) {
    return c.arg(Arg::option("browser")).arg(Arg::option("profile_dir").path()).arg(Arg::flag("no_sandbox"));
}

// A subcommand whose only options are the DevTools port and the tab query.
Command port_tab_command(const char* word, const char* group, const char* about) {
    Command c(word);
    port_tab_args(c.group(group, {"port", "tab"})).about(about);
    return c;
}

// Whether a subcommand is built: every one when `only` is empty, else the one it names.
struct Wanted {
    std::string_view only;
    bool operator()(std::string_view name) const { return only.empty() || only == name; }
};

void lifecycle_commands(Command& word, std::string_view only) {
    const Wanted want{only};
    if (want("launch")) {
        Command launch("launch");
        launch.group("Launch", {"url", "port", "headless", "visible", "browser", "profile_dir", "no_sandbox"})
            .arg(Arg::option("url"))
            .arg(port_opt())
            .arg(Arg::flag("headless"))
            .arg(Arg::flag("visible"));
        browser_args(launch).about("Launch Chrome/Edge/Chromium with remote debugging enabled");
        word.subcommand(std::move(launch));
    }

    if (want("show")) {
        Command show("show");
        show.group("Show", {"port", "url", "browser", "profile_dir", "no_sandbox"}).arg(port_opt()).arg(Arg::option("url"));
        browser_args(show).about("Switch browser to visible foreground window (preserves open tabs & login session)");
        word.subcommand(std::move(show));
    }

    if (want("hide")) {
        Command hide("hide");
        hide.group("Hide", {"port", "browser", "profile_dir", "no_sandbox"}).arg(port_opt());
        browser_args(hide).about("Switch browser to background headless mode (preserves open tabs & login session)");
        word.subcommand(std::move(hide));
    }

    if (want("visible")) {
        Command visible("visible");
        visible.group("Visible", {"mode", "port", "url", "browser", "profile_dir", "no_sandbox"})
            .arg(Arg::positional("mode").default_value("toggle"))
            .arg(port_opt())
            .arg(Arg::option("url"));
        browser_args(visible).about("Query or toggle browser visibility mode (toggle|on|off|status)");
        word.subcommand(std::move(visible));
    }

    if (want("status"))
        word.subcommand(Command("status")
                        .group("Status", {"port"})
                        .arg(port_opt())
                        .about("Check CDP debugging status & open browser OS windows"));
    if (want("tabs")) word.subcommand(Command("tabs").group("Tabs", {"port"}).arg(port_opt()).about("List open browser tabs via CDP"));
}

void navigation_commands(Command& word, std::string_view only) {
    const Wanted want{only};
    if (want("open")) {
        Command open("open");
        open.group("Open", {"url", "port", "tab", "new_tab", "no_wait", "no_fallback", "no_reuse"})
            .arg(Arg::positional("url").required());
        port_tab_args(open)
            .arg(Arg::flag("new_tab"))
            .arg(Arg::flag("no_wait"))
            .arg(no_fallback_flag())
            .arg(Arg::flag("no_reuse").help("Disable transparent reuse of matching prefetched background tabs"))
            .about("Navigate current tab or open a new tab (auto-launches browser on fallback)");
        word.subcommand(std::move(open));
    }
    if (want("back")) word.subcommand(port_tab_command("back", "Back", "Go back in active tab history"));
    if (want("forward")) word.subcommand(port_tab_command("forward", "Forward", "Go forward in active tab history"));
    if (want("reload")) {
        Command reload("reload");
        port_tab_args(reload.group("Reload", {"port", "tab", "ignore_cache"}))
            .arg(Arg::flag("ignore_cache").help("Bypass browser HTTP cache on reload"))
            .about("Reload active or matched tab");
        word.subcommand(std::move(reload));
    }
    if (want("close-tab")) word.subcommand(port_tab_command("close-tab", "CloseTab", "Close a browser tab by query or saved target"));
    if (want("tree")) {
        Command tree("tree");
        port_tab_args(tree.group("Tree", {"port", "tab", "all", "max", "no_fallback", "window"}))
            .arg(Arg::flag("all").short_name('a'))
            .arg(Arg::option("max").usize().default_value(defaults::web_tree_max()));
        fallback_args(tree)
            .about("Inspect readable DOM / Shadow DOM / same-origin iframe elements and assign @w1..@wN refs")
            .alias("snapshot");
        word.subcommand(std::move(tree));
    }
    if (want("text")) {
        Command text("text");
        text.group("Text", {"selector", "port", "tab", "no_fallback", "window"}).arg(Arg::option("selector"));
        page_args(text).about("Extract readable page/element text (with OS OCR fallback)");
        word.subcommand(std::move(text));
    }
    if (want("find")) {
        Command find("find");
        find.group("Find", {"text", "selector", "role", "port", "tab"})
            .arg(Arg::option("text"))
            .arg(Arg::option("selector"))
            .arg(Arg::option("role"));
        port_tab_args(find).about("Search elements by text, CSS selector, or role and bind @wN refs");
        word.subcommand(std::move(find));
    }
}

void interaction_commands(Command& word, std::string_view only) {
    const Wanted want{only};
    if (want("click")) {
        Command click("click");
        click
            .group("Click", {"target", "text", "selector", "role", "index", "button", "double", "method", "port", "tab",
                             "no_fallback", "window"})
            .arg(Arg::positional("target"))
            .arg(Arg::option("text"))
            .arg(Arg::option("selector"))
            .arg(Arg::option("role"))
            .arg(Arg::option("index").usize().default_value(defaults::web_click_index()))
            .arg(Arg::option("button").default_value("left"))
            .arg(Arg::flag("double"))
            .arg(Arg::option("method").default_value("auto"));
        page_args(click).about("Click a web element via CDP (@wN, text, selector) with automatic OS UIA/OCR/mouse fallback");
        word.subcommand(std::move(click));
    }
    if (want("type")) {
        Command type("type");
        type.group("Type", {"target_or_text", "text_arg", "label", "selector", "placeholder", "clear", "enter", "method",
                            "port", "tab", "no_fallback", "window"})
            .arg(Arg::positional("target_or_text").required())
            .arg(Arg::positional("text_arg"))
            .arg(Arg::option("label"))
            .arg(Arg::option("selector"))
            .arg(Arg::option("placeholder"))
            .arg(Arg::flag("clear"))
            .arg(Arg::flag("enter"))
            .arg(Arg::option("method").default_value("auto"));
        page_args(type).about("Type text into a web input via CDP with automatic OS UIA/OCR/keyboard fallback");
        word.subcommand(std::move(type));
    }
    if (want("select")) {
        Command select("select");
        select.group("Select", {"target", "value", "port", "tab"})
            .arg(Arg::positional("target").required())
            .arg(Arg::option("value").required());
        port_tab_args(select).about("Select an option in a <select> dropdown by value or visible label");
        word.subcommand(std::move(select));
    }
    if (want("scroll")) {
        Command scroll("scroll");
        scroll.group("Scroll", {"direction", "amount", "selector", "port", "tab", "no_fallback", "window"})
            .arg(Arg::positional("direction").default_value("down"))
            .arg(Arg::option("amount").i32().default_value(defaults::web_scroll_amount()))
            .arg(Arg::option("selector"));
        page_args(scroll).about("Scroll the page or container (with OS scroll fallback)");
        word.subcommand(std::move(scroll));
    }
}

void script_commands(Command& word, std::string_view only) {
    const Wanted want{only};
    if (want("eval")) {
        Command eval("eval");
        eval.group("Eval", {"expression", "port", "tab"}).arg(Arg::positional("expression").required());
        port_tab_args(eval).about("Evaluate JavaScript in the active tab and return JSON result");
        word.subcommand(std::move(eval));
    }
    if (want("dialog")) {
        Command dialog("dialog");
        dialog.group("Dialog", {"action", "text", "port", "tab"})
            .arg(Arg::positional("action").required().help("Action: accept | dismiss"))
            .arg(Arg::option("text").help("Optional prompt text when accepting a prompt() dialog"));
        port_tab_args(dialog).about("Accept or dismiss an open JavaScript alert/confirm/prompt dialog via CDP");
        word.subcommand(std::move(dialog));
    }
    if (want("screenshot")) {
        Command screenshot("screenshot");
        screenshot.group("Screenshot", {"output", "full_page", "port", "tab", "no_fallback", "window"})
            .arg(output_opt())
            .arg(Arg::flag("full_page"));
        page_args(screenshot).about("Capture browser PNG screenshot via CDP (with OS window capture fallback)");
        word.subcommand(std::move(screenshot));
    }
    if (want("wait")) {
        Command wait("wait");
        wait.group("Wait", {"text", "selector", "gone", "click", "timeout_ms", "interval_ms", "port", "tab", "no_fallback",
                            "window"})
            .arg(Arg::option("text"))
            .arg(Arg::option("selector"))
            .arg(Arg::flag("gone"))
            .arg(Arg::flag("click"));
        timing_args(wait, defaults::web_wait_timeout_ms(), defaults::web_wait_interval_ms());
        page_args(wait).about("Wait for web text or CSS selector to appear/disappear (with OS OCR fallback)");
        word.subcommand(std::move(wait));
    }
    // Each `--files` takes every word up to the next option, and may be repeated;
    // a value is one path, never split at commas.
    if (want("upload")) {
        Command upload("upload");
        upload.group("Upload", {"files", "target", "port", "tab"})
            .arg(Arg::option("files")
                     .short_name('f')
                     .multiple()
                     .num_args(1, 0)
                     .help("File path(s) to upload (comma-separated or repeat flag)"))
            .arg(Arg::option("target").help("Optional @wN ref or CSS selector (defaults to input[type='file'])"));
        port_tab_args(upload).about(
            "Attach local file(s) directly to an <input type=\"file\"> via CDP DOM.setFileInputFiles (no OS file dialog)");
        word.subcommand(std::move(upload));
    }
    if (want("batch")) {
        Command batch("batch");
        batch.group("Batch", {"steps", "port", "tab"}).arg(Arg::option("steps").required());
        port_tab_args(batch).about(
            "Execute a JSON array of web CDP actions (open|click|fill|select|upload|scroll|eval|dialog|sleep|tree|text) in one call");
        word.subcommand(std::move(batch));
    }
}

void stream_command(Command& word, std::string_view only) {
    const Wanted want{only};
    if (!want("stream")) return;
    word.subcommand(
        Command("stream")
            .group("Stream", {"cdp_port", "tab", "bind", "port", "fps", "quality", "token", "no_auth"})
            .arg(Arg::option("cdp_port").u16())
            .arg(tab_opt())
            .arg(Arg::option("bind").default_value("127.0.0.1"))
            .arg(Arg::option("port").u16().default_value(defaults::web_stream_port()))
            .arg(Arg::option("fps").u8().default_value(defaults::web_stream_fps()))
            .arg(Arg::option("quality").u8().default_value(defaults::web_stream_quality()))
            .arg(Arg::option("token"))
            .arg(Arg::flag("no_auth"))
            .about("Stream a live interactive CDP browser tab over HTTP/WS (works even on headless servers or isolated desktops)"));
}

}  // namespace

namespace {

// Every subcommand by the word a command line names it with.
constexpr std::string_view kSubcommands[][2] = {
    {"launch", "launch"}, {"show", "show"},         {"hide", "hide"},           {"visible", "visible"},
    {"status", "status"}, {"tabs", "tabs"},         {"open", "open"},           {"back", "back"},
    {"forward", "forward"}, {"reload", "reload"},   {"close-tab", "close-tab"}, {"tree", "tree"},
    {"snapshot", "tree"}, {"text", "text"},         {"find", "find"},           {"click", "click"},
    {"type", "type"},     {"select", "select"},     {"scroll", "scroll"},       {"eval", "eval"},
    {"dialog", "dialog"}, {"screenshot", "screenshot"}, {"wait", "wait"},       {"upload", "upload"},
    {"batch", "batch"},   {"stream", "stream"}};

Command web_subcommands(Command word, std::string_view only) {
    lifecycle_commands(word, only);
    navigation_commands(word, only);
    interaction_commands(word, only);
    script_commands(word, only);
    stream_command(word, only);
    return word;
}

}  // namespace

Command web_commands(Command word) { return web_subcommands(std::move(word), ""); }

Command web_command_named(Command word, std::string_view name) {
    for (const auto& [spelled, sub] : kSubcommands)
        if (name == spelled) return web_subcommands(std::move(word), sub);
    return web_commands(std::move(word));
}

namespace {

// Fills `port` and `tab` from `port_tab_args`.
template <class V>
void read_port_tab(const ArgMatches& m, V& v) {
    v.port = m.get_u16("port");
    v.tab = m.get_text("tab");
}
// Fills `no_fallback` and `window` from `fallback_args`.
template <class V>
void read_fallback(const ArgMatches& m, V& v) {
    v.no_fallback = req_flag(m, "no_fallback");
    v.window = m.get_text("window");
}

// One reader per subcommand: each field by its id, in declaration order.
WebCommand read_launch(const ArgMatches& m) {
    WebCommand::Launch v;
    v.url = m.get_text("url");
    v.port = m.get_u16("port");
    v.headless = req_flag(m, "headless");
    v.visible = req_flag(m, "visible");
    v.browser = m.get_text("browser");
    v.profile_dir = m.get_text("profile_dir");
    v.no_sandbox = req_flag(m, "no_sandbox");
    return {v};
}
WebCommand read_show(const ArgMatches& m) {
    WebCommand::Show v;
    v.port = m.get_u16("port");
    v.url = m.get_text("url");
    v.browser = m.get_text("browser");
    v.profile_dir = m.get_text("profile_dir");
    v.no_sandbox = req_flag(m, "no_sandbox");
    return {v};
}
WebCommand read_hide(const ArgMatches& m) {
    WebCommand::Hide v;
    v.port = m.get_u16("port");
    v.browser = m.get_text("browser");
    v.profile_dir = m.get_text("profile_dir");
    v.no_sandbox = req_flag(m, "no_sandbox");
    return {v};
}
WebCommand read_visible(const ArgMatches& m) {
    WebCommand::Visible v;
    v.mode = req_text(m, "mode");
    v.port = m.get_u16("port");
    v.url = m.get_text("url");
    v.browser = m.get_text("browser");
    v.profile_dir = m.get_text("profile_dir");
    v.no_sandbox = req_flag(m, "no_sandbox");
    return {v};
}
WebCommand read_status(const ArgMatches& m) { return {WebCommand::Status{m.get_u16("port")}}; }
WebCommand read_tabs(const ArgMatches& m) { return {WebCommand::Tabs{m.get_u16("port")}}; }
WebCommand read_open(const ArgMatches& m) {
    WebCommand::Open v;
    v.url = req_text(m, "url");
    read_port_tab(m, v);
    v.new_tab = req_flag(m, "new_tab");
    v.no_wait = req_flag(m, "no_wait");
    v.no_fallback = req_flag(m, "no_fallback");
    v.no_reuse = req_flag(m, "no_reuse");
    return {v};
}
WebCommand read_back(const ArgMatches& m) { return {WebCommand::Back{m.get_u16("port"), m.get_text("tab")}}; }
WebCommand read_forward(const ArgMatches& m) { return {WebCommand::Forward{m.get_u16("port"), m.get_text("tab")}}; }
WebCommand read_reload(const ArgMatches& m) {
    WebCommand::Reload v;
    read_port_tab(m, v);
    v.ignore_cache = req_flag(m, "ignore_cache");
    return {v};
}
WebCommand read_close_tab(const ArgMatches& m) { return {WebCommand::CloseTab{m.get_u16("port"), m.get_text("tab")}}; }
WebCommand read_tree(const ArgMatches& m) {
    WebCommand::Tree v;
    read_port_tab(m, v);
    v.all = req_flag(m, "all");
    v.max = req_usize(m, "max");
    read_fallback(m, v);
    return {v};
}
WebCommand read_text(const ArgMatches& m) {
    WebCommand::Text v;
    v.selector = m.get_text("selector");
    read_port_tab(m, v);
    read_fallback(m, v);
    return {v};
}
WebCommand read_find(const ArgMatches& m) {
    WebCommand::Find v;
    v.text = m.get_text("text");
    v.selector = m.get_text("selector");
    v.role = m.get_text("role");
    read_port_tab(m, v);
    return {v};
}
WebCommand read_click(const ArgMatches& m) {
    WebCommand::Click v;
    v.target = m.get_text("target");
    v.text = m.get_text("text");
    v.selector = m.get_text("selector");
    v.role = m.get_text("role");
    v.index = req_usize(m, "index");
    v.button = req_text(m, "button");
    v.double_ = req_flag(m, "double");
    v.method = req_text(m, "method");
    read_port_tab(m, v);
    read_fallback(m, v);
    return {v};
}
WebCommand read_type(const ArgMatches& m) {
    WebCommand::Type v;
    v.target_or_text = req_text(m, "target_or_text");
    v.text_arg = m.get_text("text_arg");
    v.label = m.get_text("label");
    v.selector = m.get_text("selector");
    v.placeholder = m.get_text("placeholder");
    v.clear = req_flag(m, "clear");
    v.enter = req_flag(m, "enter");
    v.method = req_text(m, "method");
    read_port_tab(m, v);
    read_fallback(m, v);
    return {v};
}
WebCommand read_select(const ArgMatches& m) {
    WebCommand::Select v;
    v.target = req_text(m, "target");
    v.value = req_text(m, "value");
    read_port_tab(m, v);
    return {v};
}
WebCommand read_scroll(const ArgMatches& m) {
    WebCommand::Scroll v;
    v.direction = req_text(m, "direction");
    v.amount = req_i32(m, "amount");
    v.selector = m.get_text("selector");
    read_port_tab(m, v);
    read_fallback(m, v);
    return {v};
}
WebCommand read_eval(const ArgMatches& m) {
    WebCommand::Eval v;
    v.expression = req_text(m, "expression");
    read_port_tab(m, v);
    return {v};
}
WebCommand read_dialog(const ArgMatches& m) {
    WebCommand::Dialog v;
    v.action = req_text(m, "action");
    v.text = m.get_text("text");
    read_port_tab(m, v);
    return {v};
}
WebCommand read_screenshot(const ArgMatches& m) {
    WebCommand::Screenshot v;
    v.output = m.get_text("output");
    v.full_page = req_flag(m, "full_page");
    read_port_tab(m, v);
    read_fallback(m, v);
    return {v};
}
WebCommand read_wait(const ArgMatches& m) {
    WebCommand::Wait v;
    v.text = m.get_text("text");
    v.selector = m.get_text("selector");
    v.gone = req_flag(m, "gone");
    v.click = req_flag(m, "click");
    v.timeout_ms = req_u64(m, "timeout_ms");
    v.interval_ms = req_u64(m, "interval_ms");
    read_port_tab(m, v);
    read_fallback(m, v);
    return {v};
}
WebCommand read_upload(const ArgMatches& m) {
    WebCommand::Upload v;
    v.files = m.get_many("files");
    v.target = m.get_text("target");
    read_port_tab(m, v);
    return {v};
}
WebCommand read_batch(const ArgMatches& m) {
    WebCommand::Batch v;
    v.steps = req_text(m, "steps");
    read_port_tab(m, v);
    return {v};
}
WebCommand read_stream(const ArgMatches& m) {
    WebCommand::Stream v;
    v.cdp_port = m.get_u16("cdp_port");
    v.tab = m.get_text("tab");
    v.bind = req_text(m, "bind");
    v.port = req_u16(m, "port");
    v.fps = req_u8(m, "fps");
    v.quality = req_u8(m, "quality");
    v.token = m.get_text("token");
    v.no_auth = req_flag(m, "no_auth");
    return {v};
}

// In the order of the variants.
constexpr SubReader<WebCommand> kReaders[] = {
    {"launch", read_launch},
    {"show", read_show},
    {"hide", read_hide},
    {"visible", read_visible},
    {"status", read_status},
    {"tabs", read_tabs},
    {"open", read_open},
    {"back", read_back},
    {"forward", read_forward},
    {"reload", read_reload},
    {"close-tab", read_close_tab},
    {"tree", read_tree},
    {"text", read_text},
    {"find", read_find},
    {"click", read_click},
    {"type", read_type},
    {"select", read_select},
    {"scroll", read_scroll},
    {"eval", read_eval},
    {"dialog", read_dialog},
    {"screenshot", read_screenshot},
    {"wait", read_wait},
    {"upload", read_upload},
    {"batch", read_batch},
    {"stream", read_stream},
};

}  // namespace

WebCommand web_from_matches(ArgMatches& m) { return read_subcommand(m, kReaders); }

}  // namespace tovak::cli
