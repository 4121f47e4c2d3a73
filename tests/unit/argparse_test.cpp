// The parser engine against a small grammar that exercises each of its rules.
#include <gtest/gtest.h>

#include "cli/argparse.h"

namespace tovak::cli {
namespace {

Command test_grammar() {
    Command root("prog");
    root.arg(Arg::flag("json").short_name('j').global().help("Emit JSON"));
    root.arg(Arg::option("session").path().global());
    Command move("move");
    move.about("Move it")
        .arg(Arg::option("x").i32())
        .arg(Arg::option("hwnd").u64())
        .arg(Arg::option("title").short_name('t'))
        .arg(Arg::option("output").short_name('o').path())
        .arg(Arg::option("scale").f64().default_value("1"))
        .arg(Arg::option("limit").usize().default_value("20"))
        .arg(Arg::option("port").u16())
        .arg(Arg::option("count").u32())
        .arg(Arg::option("ratio").f32())
        .arg(Arg::option("dark").boolean())
        .arg(Arg::option("mod").multiple())
        .arg(Arg::option("files").num_args(1, 0).multiple())
        .arg(Arg::flag("all").short_name('a'))
        .arg(Arg::flag("grid").short_name('g'));
    Command pixel("pixel");
    pixel.about("Read a pixel").arg(Arg::positional("x").i32().required()).arg(Arg::positional("y").i32().required());
    Command press("press");
    press.arg(Arg::positional("combos").multiple()).arg(Arg::option("interval_ms").u64().default_value("50"));
    Command run("run");
    run.arg(Arg::positional("program").required()).arg(Arg::positional("args").multiple());
    Command group("group");
    group.about("A group")
        .alias("grp")
        .subcommand(move)
        .subcommand(pixel)
        .subcommand(press)
        .subcommand(run)
        .subcommand_required()
        .arg_required_else_help();
    Command phone("phone");
    phone.about("Phones").visible_alias("android").subcommand(Command("devices")).subcommand_required().arg_required_else_help();
    root.subcommand(group).subcommand(phone).subcommand(Command("repl").about("Loop"));
    root.version("2.2.9").about("Test program");
    return root;
}

struct Outcome {
    std::optional<ArgMatches> matches;
    std::optional<ArgError> error;
};

Outcome run_parse(std::vector<std::string> words) {
    words.insert(words.begin(), "prog");
    Outcome o;
    try {
        o.matches = parse(test_grammar(), words);
    } catch (const ArgError& e) {
        o.error = e;
    }
    return o;
}

// The matches of the leaf reached by `words`.
const ArgMatches& leaf(const Outcome& o) {
    const ArgMatches* m = &*o.matches;
    while (m->subcommand_matches()) m = m->subcommand_matches();
    return *m;
}

TEST(ArgParse, AcceptedLines) {
    struct Case {
        std::vector<std::string> words;
        std::string id;
        std::string expected;  // value as text, or "flag" for a set switch
    };
    const Case cases[] = {
        {{"group", "move", "--x=-1920"}, "x", "-1920"},
        {{"group", "move", "--x", "+7"}, "x", "7"},
        {{"group", "move", "--hwnd", "+7"}, "hwnd", "7"},
        {{"group", "move", "--hwnd=18446744073709551615"}, "hwnd", "18446744073709551615"},
        {{"group", "move", "--title", ""}, "title", ""},
        {{"group", "move", "-tNotepad"}, "title", "Notepad"},
        {{"group", "move", "-t=Notepad"}, "title", "Notepad"},
        {{"group", "move", "--title=a=b"}, "title", "a=b"},
        {{"group", "move", "-ag"}, "grid", "flag"},
        {{"group", "move", "--scale", "inf"}, "scale", "inf"},
        {{"group", "move", "--scale=-0.5e1"}, "scale", "-5"},
        {{"group", "move"}, "scale", "1"},
        {{"group", "move"}, "limit", "20"},
        {{"group", "move", "--dark", "false"}, "dark", "false"},
        {{"group", "move", "--port", "65535"}, "port", "65535"},
        {{"group", "move", "--ratio", "0.75"}, "ratio", "0.75"},
        {{"group", "pixel", "--", "-5", "10"}, "x", "-5"},
        {{"group", "pixel", "--", "-2147483648", "0"}, "x", "-2147483648"},
        {{"grp", "pixel", "1", "2"}, "y", "2"},
        {{"group", "run", "--", "python", "-c", "x"}, "program", "python"},
    };
    for (const auto& c : cases) {
        auto o = run_parse(c.words);
        ASSERT_TRUE(o.matches) << c.words.back() << ": " << (o.error ? o.error->rendered : "");
        const ArgMatches& m = leaf(o);
        if (c.expected == "flag") {
            EXPECT_TRUE(m.get_flag(c.id));
            continue;
        }
        std::string got;
        if (c.id == "title" || c.id == "program") got = *m.get_text(c.id);
        else if (c.id == "x" || c.id == "y") got = std::to_string(*m.get_i32(c.id));
        else if (c.id == "hwnd") got = std::to_string(*m.get_u64(c.id));
        else if (c.id == "limit") got = std::to_string(*m.get_usize(c.id));
        else if (c.id == "port") got = std::to_string(*m.get_u16(c.id));
        else if (c.id == "dark") got = *m.get_bool(c.id) ? "true" : "false";
        else if (c.id == "ratio") got = display_f32(*m.get_f32(c.id));
        else if (c.id == "scale") got = display_f64(*m.get_f64(c.id));
        EXPECT_EQ(got, c.expected) << c.words.back();
    }
}

TEST(ArgParse, RefusedLines) {
    struct Case {
        std::vector<std::string> words;
        ArgErrorKind kind;
        std::string first_line;
    };
    const Case cases[] = {
        {{"group", "move", "--x", "-1920"}, ArgErrorKind::InvalidValue,
         "error: a value is required for '--x <X>' but none was supplied"},
        {{"group", "move", "--hwnd", "0x10"}, ArgErrorKind::ValueValidation,
         "error: invalid value '0x10' for '--hwnd <HWND>': invalid digit found in string"},
        {{"group", "move", "--hwnd=-1"}, ArgErrorKind::ValueValidation,
         "error: invalid value '-1' for '--hwnd <HWND>': invalid digit found in string"},
        {{"group", "move", "--hwnd", "18446744073709551616"}, ArgErrorKind::ValueValidation,
         "error: invalid value '18446744073709551616' for '--hwnd <HWND>': number too large to fit in target type"},
        {{"group", "move", "--hwnd", ""}, ArgErrorKind::ValueValidation,
         "error: invalid value '' for '--hwnd <HWND>': cannot parse integer from empty string"},
        {{"group", "move", "--x=2147483648"}, ArgErrorKind::ValueValidation,
         "error: invalid value '2147483648' for '--x <X>': 2147483648 is not in -2147483648..=2147483647"},
        {{"group", "move", "--count=-1"}, ArgErrorKind::ValueValidation,
         "error: invalid value '-1' for '--count <COUNT>': -1 is not in 0..=4294967295"},
        {{"group", "move", "--x=99999999999999999999"}, ArgErrorKind::ValueValidation,
         "error: invalid value '99999999999999999999' for '--x <X>': number too large to fit in target type"},
        {{"group", "move", "--x=-99999999999999999999"}, ArgErrorKind::ValueValidation,
         "error: invalid value '-99999999999999999999' for '--x <X>': number too small to fit in target type"},
        {{"group", "move", "--x=+"}, ArgErrorKind::ValueValidation,
         "error: invalid value '+' for '--x <X>': invalid digit found in string"},
        {{"group", "move", "--scale", "1,5"}, ArgErrorKind::ValueValidation,
         "error: invalid value '1,5' for '--scale <SCALE>': invalid float literal"},
        {{"group", "move", "--output", ""}, ArgErrorKind::EmptyValue,
         "error: a value is required for '--output <OUTPUT>' but none was supplied"},
        {{"group", "move", "--dark", "True"}, ArgErrorKind::InvalidValue,
         "error: invalid value 'True' for '--dark <DARK>'"},
        {{"group", "move", "--title", "a", "--title", "b"}, ArgErrorKind::ArgumentConflict,
         "error: the argument '--title <TITLE>' cannot be used multiple times"},
        {{"group", "move", "-a", "--all"}, ArgErrorKind::ArgumentConflict,
         "error: the argument '--all' cannot be used multiple times"},
        {{"group", "move", "--all=true"}, ArgErrorKind::TooManyValues,
         "error: unexpected value 'true' for '--all' found; no more were expected"},
        {{"group", "move", "--nope"}, ArgErrorKind::UnknownArgument, "error: unexpected argument '--nope' found"},
        {{"group", "move", "stray"}, ArgErrorKind::UnknownArgument, "error: unexpected argument 'stray' found"},
        {{"group", "pixel", "-5", "10"}, ArgErrorKind::UnknownArgument, "error: unexpected argument '-5' found"},
        {{"group", "pixel", "10"}, ArgErrorKind::MissingRequiredArgument,
         "error: the following required arguments were not provided:"},
        {{"group", "pixel", "1", "2", "3"}, ArgErrorKind::UnknownArgument, "error: unexpected argument '3' found"},
        {{"group", "run", "python", "-c", "x"}, ArgErrorKind::UnknownArgument, "error: unexpected argument '-c' found"},
        {{"bogus"}, ArgErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'bogus'"},
        {{"Group", "move"}, ArgErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'Group'"},
        {{"gro", "move"}, ArgErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'gro'"},
        {{"group", "nope"}, ArgErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'nope'"},
        {{"--session"}, ArgErrorKind::InvalidValue,
         "error: a value is required for '--session <SESSION>' but none was supplied"},
        {{"repl", "extra"}, ArgErrorKind::UnknownArgument, "error: unexpected argument 'extra' found"},
        {{"group", "-V"}, ArgErrorKind::UnknownArgument, "error: unexpected argument '-V' found"},
    };
    for (const auto& c : cases) {
        auto o = run_parse(c.words);
        ASSERT_TRUE(o.error) << c.first_line;
        EXPECT_EQ(o.error->kind, c.kind) << c.first_line;
        EXPECT_EQ(o.error->exit_code(), 2);
        std::string first = o.error->rendered.substr(0, o.error->rendered.find('\n'));
        EXPECT_EQ(first, c.first_line);
        EXPECT_NE(o.error->rendered.find("For more information, try '--help'."), std::string::npos) << c.first_line;
    }
}

TEST(ArgParse, ErrorTextsCarryTheirDetails) {
    auto missing = run_parse({"group", "pixel", "10"});
    EXPECT_NE(missing.error->rendered.find("\n  <Y>\n"), std::string::npos) << missing.error->rendered;
    EXPECT_NE(missing.error->rendered.find("Usage: prog group pixel <X> <Y>"), std::string::npos);

    auto possible = run_parse({"group", "move", "--dark", "yes"});
    EXPECT_NE(possible.error->rendered.find("[possible values: true, false]"), std::string::npos);

    auto negative = run_parse({"group", "pixel", "-5", "10"});
    EXPECT_NE(negative.error->rendered.find("tip: to pass '-5' as a value, use '-- -5'"), std::string::npos);

    auto hyphen_value = run_parse({"group", "move", "--x", "-1920"});
    EXPECT_NE(hyphen_value.error->rendered.find("'--x=-1920'"), std::string::npos);
}

TEST(ArgParse, HelpAndVersion) {
    auto version = run_parse({"--version"});
    EXPECT_EQ(version.error->kind, ArgErrorKind::DisplayVersion);
    EXPECT_EQ(version.error->rendered, "prog 2.2.9\n");
    EXPECT_EQ(version.error->exit_code(), 0);
    EXPECT_EQ(run_parse({"-V"}).error->rendered, "prog 2.2.9\n");

    // The command word alone answers with its help, as an argument error.
    auto alone = run_parse({"group"});
    EXPECT_EQ(alone.error->kind, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
    EXPECT_EQ(alone.error->exit_code(), 2);
    EXPECT_EQ(alone.error->rendered, render_help(test_grammar(), {"group"}));
    // Global options alone do not count as arguments of the word.
    EXPECT_EQ(run_parse({"-j", "group"}).error->kind, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);

    // Every way of asking gives the same text.
    const std::string group_help = render_help(test_grammar(), {"group"});
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"help", "group"}, {"group", "--help"}, {"group", "-h"}, {"grp", "--help"}}) {
        auto o = run_parse(words);
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->kind, ArgErrorKind::DisplayHelp);
        EXPECT_EQ(o.error->rendered, group_help);
    }
    EXPECT_EQ(run_parse({"group", "help", "move"}).error->rendered, run_parse({"group", "move", "--help"}).error->rendered);
    EXPECT_EQ(run_parse({"help", "nope"}).error->kind, ArgErrorKind::InvalidSubcommand);
}

TEST(ArgParse, HelpLayout) {
    const std::string root = render_help(test_grammar(), {});
    EXPECT_EQ(root.rfind("Test program\n\nUsage: prog [OPTIONS] [COMMAND]\n\nCommands:\n", 0), 0u) << root;
    // Subcommands in declaration order, visible aliases listed, hidden ones not, help last.
    auto pos_group = root.find("  group ");
    auto pos_phone = root.find("  phone ");
    auto pos_help = root.find("  help ");
    EXPECT_LT(pos_group, pos_phone);
    EXPECT_LT(pos_phone, pos_help);
    EXPECT_NE(root.find("Phones [aliases: android]"), std::string::npos);
    EXPECT_EQ(root.find("grp"), std::string::npos);
    EXPECT_NE(root.find("-V, --version"), std::string::npos);

    const std::string move = render_help(test_grammar(), {"group", "move"});
    EXPECT_NE(move.find("Usage: prog group move [OPTIONS]"), std::string::npos) << move;
    EXPECT_NE(move.find("--scale <SCALE>"), std::string::npos);
    EXPECT_NE(move.find("[default: 1]"), std::string::npos);
    EXPECT_NE(move.find("[possible values: true, false]"), std::string::npos);
    // Global options are listed at every depth; the version only at the root.
    EXPECT_NE(move.find("-j, --json"), std::string::npos);
    EXPECT_EQ(move.find("--version"), std::string::npos);

    const std::string pixel = render_help(test_grammar(), {"group", "pixel"});
    EXPECT_NE(pixel.find("Usage: prog group pixel [OPTIONS] <X> <Y>"), std::string::npos) << pixel;
    EXPECT_NE(pixel.find("Arguments:\n  <X>\n  <Y>\n"), std::string::npos) << pixel;
}

TEST(ArgParse, ValuesAndOccurrences) {
    auto o = run_parse({"group", "move", "--mod", "ctrl", "--files", "a", "b", "--mod", "shift", "--files", "c"});
    ASSERT_TRUE(o.matches) << o.error->rendered;
    const ArgMatches& m = leaf(o);
    EXPECT_EQ(m.get_many("mod"), (std::vector<std::string>{"ctrl", "shift"}));
    EXPECT_EQ(m.get_many("files"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(m.get_occurrences("files"), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
    EXPECT_FALSE(m.get_flag("all"));
    EXPECT_FALSE(m.contains("title"));
    EXPECT_EQ(m.source("scale"), ValueSource::Default);

    // A multi-value positional keeps collecting around options.
    auto p = run_parse({"group", "press", "ctrl+s", "--interval-ms", "100", "enter"});
    ASSERT_TRUE(p.matches);
    EXPECT_EQ(leaf(p).get_many("combos"), (std::vector<std::string>{"ctrl+s", "enter"}));
    EXPECT_EQ(leaf(p).get_u64("interval_ms"), 100u);

    // After "--" every word is positional, even one that names a subcommand or an option.
    auto r = run_parse({"group", "run", "--", "python", "-c", "--json"});
    ASSERT_TRUE(r.matches);
    EXPECT_EQ(leaf(r).get_many("args"), (std::vector<std::string>{"-c", "--json"}));
    EXPECT_FALSE(r.matches->get_flag("json"));

    // Global options land at the root wherever they stand; aliases report the primary name.
    auto g = run_parse({"grp", "move", "-j", "--session", "s.json"});
    ASSERT_TRUE(g.matches);
    EXPECT_TRUE(g.matches->get_flag("json"));
    EXPECT_EQ(g.matches->get_text("session"), "s.json");
    EXPECT_EQ(*g.matches->subcommand_name(), "group");
    auto a = run_parse({"android", "devices"});
    EXPECT_EQ(*a.matches->subcommand_name(), "phone");

    // A kind mismatch between grammar and reader is a programming error.
    EXPECT_THROW(m.get_u64("mod"), std::logic_error);
}

TEST(ArgParse, DefaultTextsDisplay) {
    EXPECT_EQ(display_f64(300.0), "300");
    EXPECT_EQ(display_f64(1.0), "1");
    EXPECT_EQ(display_f64(0.1), "0.1");
    EXPECT_EQ(display_f32(0.75f), "0.75");
    EXPECT_EQ(display_f32(0.1f), "0.1");
}

}  // namespace
}  // namespace tovak::cli
