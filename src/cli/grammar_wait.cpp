#include "cli/grammar_wait.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "cli/grammar_common.h"
#include "core/screen/capture.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::cli {

namespace {

// Polling cannot mend a region that does not parse: it would only fail until the time-out.
std::optional<std::string> checked_region(const ArgMatches& m) {
    std::optional<std::string> region = m.get_text("region");
    if (region) {
        try {
            (void)screen::parse_region(*region);
        } catch (const Error& e) {
            invalid_value(*region, "--region <REGION>", e.message());
        }
    }
    return region;
}

// Every process name holds the empty text: a blank target would match them all.
std::string process_target(const ArgMatches& m) {
    std::string target = req_text(m, "target");
    if (is_blank(target)) invalid_value(target, "<TARGET>", "the process cannot be blank");
    return target;
}

}  // namespace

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
                       checked_region(s), req_flag(s, "gone"), req_flag(s, "click"), req_u64(s, "timeout_ms"),
                       req_u64(s, "interval_ms")}};
    if (name == "process")
        return {W::Process{process_target(s), req_flag(s, "gone"), req_u64(s, "timeout_ms"),
                           req_u64(s, "interval_ms")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
