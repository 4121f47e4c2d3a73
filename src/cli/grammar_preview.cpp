#include "cli/grammar_preview.h"

#include "cli/extract.h"
#include "cli/grammar_common.h"

namespace tovak::cli {

namespace {
Arg output_dir() { return Arg::option("output_dir").short_name('o').path(); }
}  // namespace

Command preview_commands(Command word) {
    word.subcommand(Command("recipes").about("List available preview bundle recipes"));
    Command capture("capture");
    capture.about("Capture a preview bundle").arg(Arg::option("recipe").default_value("desktop-state"));
    window_target_args(capture).arg(output_dir());
    word.subcommand(std::move(capture));
    word.subcommand(Command("latest").about("Get latest preview bundle metadata").arg(output_dir()));
    word.subcommand(Command("diff")
                        .about("Diff two preview bundles")
                        .arg(Arg::positional("bundle_a").path().required())
                        .arg(Arg::positional("bundle_b").path().required())
                        .arg(output_dir()));
    return word;
}

PreviewCommand preview_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "recipes") return {PreviewCommand::Recipes{}};
    if (name == "capture") {
        PreviewCommand::Capture c;
        c.recipe = req_text(sub, "recipe");
        read_window_target(sub, c);
        c.output_dir = sub.get_text("output_dir");
        return {c};
    }
    if (name == "latest") return {PreviewCommand::Latest{sub.get_text("output_dir")}};
    if (name == "diff") {
        PreviewCommand::Diff d;
        d.bundle_a = req_text(sub, "bundle_a");
        d.bundle_b = req_text(sub, "bundle_b");
        d.output_dir = sub.get_text("output_dir");
        return {d};
    }
    unrecognized_sub(name);
}

}  // namespace tovak::cli
