#include "cli/runner.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/repl.h"
#include "support/error.h"

namespace tovak::cli {

namespace {

void write_out(FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

bool is_pair_option(const std::string& a) { return a == "--session" || a == "--desktop"; }

}  // namespace

std::vector<std::string> reorder_global_flags(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    std::vector<std::string> front, rest;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (is_pair_option(a) && i + 1 < args.size()) {
            front.push_back(a);
            front.push_back(args[++i]);
        } else if (a == "--json" || a == "-j" || a.rfind("--session=", 0) == 0 || a.rfind("--desktop=", 0) == 0) {
            front.push_back(a);
        } else {
            rest.push_back(a);
        }
    }
    std::vector<std::string> out{args[0]};
    out.insert(out.end(), front.begin(), front.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

void print_json(const Json& value) { write_out(stdout, to_pretty(value) + "\n"); }

int run(const std::vector<std::string>& arguments, bool in_repl) {
    auto args = reorder_global_flags(arguments);
    Cli cli;
    try {
        Command root = root_command();
        ArgMatches m = parse(root, args);
        cli = cli_from_matches(m);
    } catch (const ArgError& e) {
        if (in_repl) {
            write_out(stderr, e.rendered);
            return 0;
        }
        write_out(e.is_help_or_version() ? stdout : stderr, e.rendered);
        return e.exit_code();
    }
    if (!cli.command || std::holds_alternative<ReplCommand>(*cli.command)) {
        if (in_repl) {
            repl_help();
            return 0;
        }
        return repl(cli.json, cli.session);
    }
    write_out(stderr, "Error: this command is not available yet\n");
    return in_repl ? 0 : 1;
}

}  // namespace tovak::cli
