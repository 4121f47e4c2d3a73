#include "cli/grammar_ocr.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "cli/grammar_common.h"

namespace tovak::cli {

namespace {
const char* kNoCacheHelp = "Bypass background watch/frame OCR cache and force live OCR";
}

Command ocr_commands(Command word) {
    Command read("read");
    read.group("Read", {"image", "monitor", "window", "hwnd", "title", "region", "lang", "focus", "dark", "no_cache"})
        .arg(Arg::option("image").path())
        .arg(monitor_opt());
    window_target_args(read)
        .arg(region_opt())
        .arg(Arg::option("lang"))
        .arg(Arg::flag("focus"))
        .arg(Arg::flag("dark").help("Invert + 2x upscale preprocessing for dark-theme menus/dialogs"))
        .arg(Arg::flag("no_cache").help(kNoCacheHelp))
        .about("Run OCR over screen, window, region, or image file");
    word.subcommand(std::move(read));
    Command find("find");
    find.group("Find", {"query", "window", "hwnd", "title", "region", "lang", "click", "double", "right", "index",
                        "dark", "escape_on_miss", "no_cache"})
        .arg(Arg::positional("query").required());
    window_target_args(find)
        .arg(region_opt())
        .arg(Arg::option("lang"))
        .arg(Arg::flag("click"))
        .arg(Arg::flag("double"))
        .arg(Arg::flag("right"))
        .arg(Arg::option("index").usize().default_value(defaults::ocr_find_index()))
        .arg(Arg::flag("dark").help("Force dark-theme invert + 2x upscale preprocessing on first pass"))
        .arg(Arg::flag("escape_on_miss").help("Send Escape if no OCR match is found (closes lingering dropdown menus)"))
        .arg(Arg::flag("no_cache").help(kNoCacheHelp))
        .about("Find text via OCR and optionally click it");
    word.subcommand(std::move(find));
    return word;
}

OcrCommand ocr_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    if (name == "read")
        return {OcrCommand::Read{s.get_text("image"), s.get_usize("monitor"), s.get_text("window"),
                                 s.get_u64("hwnd"), s.get_text("title"), s.get_text("region"), s.get_text("lang"),
                                 req_flag(s, "focus"), req_flag(s, "dark"), req_flag(s, "no_cache")}};
    if (name == "find")
        return {OcrCommand::Find{req_text(s, "query"), s.get_text("window"), s.get_u64("hwnd"), s.get_text("title"),
                                 s.get_text("region"), s.get_text("lang"), req_flag(s, "click"),
                                 req_flag(s, "double"), req_flag(s, "right"), req_usize(s, "index"),
                                 req_flag(s, "dark"), req_flag(s, "escape_on_miss"), req_flag(s, "no_cache")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
