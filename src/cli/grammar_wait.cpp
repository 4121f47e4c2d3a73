#include "cli/grammar_wait.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "cli/grammar_common.h"

namespace tovak::cli {

Command wait_commands(Command word) {
    Command window("window");
    window.group("Window", {"title", "process", "gone", "focus", "timeout_ms", "interval_ms"})
        .arg(Arg::option("title"))
        .arg(Arg::option("process"))
        .arg(Arg::flag("gone"))
        .arg(Arg::flag("focus"));
    timing_args(window, defaults::wait_window_timeout_ms(), defaults::wait_window_interval_ms())
        .about("Wait until a window appears or disappears");
    word.subcommand(std::move(window));
    Command ui("ui");
    ui.group("Ui", {"name", "control_type", "auto_id", "window", "hwnd", "title", "enabled", "gone", "click",
                    "timeout_ms", "interval_ms"})
        .arg(Arg::option("name"))
        .arg(control_type_opt())
        .arg(Arg::option("auto_id"));
    window_target_args(ui).arg(Arg::flag("enabled")).arg(Arg::flag("gone")).arg(Arg::flag("click"));
    timing_args(ui, defaults::wait_ui_timeout_ms(), defaults::wait_ui_interval_ms())
        .about("Wait until a UI element appears or disappears");
    word.subcommand(std::move(ui));
    Command ocr("ocr");
    ocr.group("Ocr", {"query", "window", "hwnd", "title", "region", "gone", "click", "timeout_ms", "interval_ms"})
        .arg(Arg::positional("query").required());
    window_target_args(ocr).arg(region_opt()).arg(Arg::flag("gone")).arg(Arg::flag("click"));
    timing_args(ocr, defaults::wait_ocr_timeout_ms(), defaults::wait_ocr_interval_ms())
        .about("Wait until OCR text appears or disappears");
    word.subcommand(std::move(ocr));
    Command process("process");
    process.group("Process", {"target", "gone", "timeout_ms", "interval_ms"})
        .arg(Arg::positional("target").required())
        .arg(Arg::flag("gone"));
    timing_args(process, defaults::wait_process_timeout_ms(), defaults::wait_process_interval_ms())
        .about("Wait until a process starts or exits");
    word.subcommand(std::move(process));
    return word;
}

WaitCommand wait_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using W = WaitCommand;
    if (name == "window")
        return {W::Window{s.get_text("title"), s.get_text("process"), req_flag(s, "gone"), req_flag(s, "focus"),
                          req_u64(s, "timeout_ms"), req_u64(s, "interval_ms")}};
    if (name == "ui")
        return {W::Ui{s.get_text("name"), s.get_text("control_type"), s.get_text("auto_id"), s.get_text("window"),
                      s.get_u64("hwnd"), s.get_text("title"), req_flag(s, "enabled"), req_flag(s, "gone"),
                      req_flag(s, "click"), req_u64(s, "timeout_ms"), req_u64(s, "interval_ms")}};
    if (name == "ocr")
        return {W::Ocr{req_text(s, "query"), s.get_text("window"), s.get_u64("hwnd"), s.get_text("title"),
                       s.get_text("region"), req_flag(s, "gone"), req_flag(s, "click"), req_u64(s, "timeout_ms"),
                       req_u64(s, "interval_ms")}};
    if (name == "process")
        return {W::Process{req_text(s, "target"), req_flag(s, "gone"), req_u64(s, "timeout_ms"),
                           req_u64(s, "interval_ms")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
