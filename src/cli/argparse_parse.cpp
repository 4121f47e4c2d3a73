// The parse walk and the help and error texts of the command-line parser.
#include <algorithm>

#include "cli/argparse.h"
#include "support/unicode.h"

namespace tovak::cli {

namespace {

const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// One level of the command chain being parsed.
struct Level {
    const Command* cmd;
    std::string path;  // "tovak screen capture"
};

bool looks_like_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

std::string pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Global arguments declared by the levels above and at `depth`, nearest first.
std::vector<const Arg*> globals_of(const std::vector<Level>& chain, size_t depth) {
    std::vector<const Arg*> out;
    for (size_t i = 0; i < depth; ++i)
        for (const auto& a : chain[i].cmd->args())
            if (a.is_global()) out.push_back(&a);
    return out;
}

bool has_subcommands(const Command& c) { return !c.subcommands().empty(); }

std::string positional_usage(const Arg& a) {
    std::string name = "<" + a.value_name_() + ">";
    if (a.is_required()) return a.is_multiple() ? name + "..." : name;
    return "[" + a.value_name_() + "]" + (a.is_multiple() ? "..." : "");
}

std::string usage_of(const Command& cmd, const std::string& path) {
    std::string u = path + " [OPTIONS]";
    for (const auto& a : cmd.args())
        if (!a.is_positional() && a.is_required() && !a.is_hidden()) u += " " + a.display();
    for (const auto& a : cmd.args())
        if (a.is_positional() && !a.is_hidden()) u += " " + positional_usage(a);
    if (has_subcommands(cmd)) u += cmd.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
    return u;
}

// Usage naming only the missing required arguments, as after a missing-argument error.
std::string required_usage(const Command& cmd, const std::string& path) {
    std::string u = path;
    for (const auto& a : cmd.args())
        if (a.is_required() && !a.is_positional()) u += " " + a.display();
    for (const auto& a : cmd.args())
        if (a.is_required() && a.is_positional()) u += " " + positional_usage(a);
    return u;
}

std::string arg_left_column(const Arg& a) {
    if (a.is_positional()) return positional_usage(a);
    std::string left = a.short_() ? std::string("-") + a.short_() + ", " : "    ";
    left += "--" + a.long_();
    if (!a.is_flag()) {
        left += " <" + a.value_name_() + ">";
        if (a.max_values() != 1) left += "...";
    }
    return left;
}

std::string arg_right_column(const Arg& a) {
    std::string right = a.help_();
    auto add = [&](const std::string& s) {
        if (!right.empty()) right += " ";
        right += s;
    };
    if (a.default_text() && !a.is_flag()) add("[default: " + *a.default_text() + "]");
    if (!a.possible().empty()) {
        std::string pv;
        for (const auto& p : a.possible()) pv += (pv.empty() ? "" : ", ") + p;
        add("[possible values: " + pv + "]");
    }
    return right;
}

void render_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    for (const auto& r : rows) {
        std::string line = "  " + (r.second.empty() ? r.first : pad(r.first, width) + "  " + r.second);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
}

std::string help_text(const Command& cmd, const std::string& path, const std::vector<const Arg*>& globals,
                      bool is_root) {
    std::string out;
    if (!cmd.about_().empty()) out += cmd.about_() + "\n\n";
    out += "Usage: " + usage_of(cmd, path) + "\n";

    if (has_subcommands(cmd)) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& s : cmd.subcommands()) {
            std::string about = s.about_();
            if (!s.visible_aliases().empty()) {
                std::string al;
                for (const auto& a : s.visible_aliases()) al += (al.empty() ? "" : ", ") + a;
                about += (about.empty() ? "" : " ") + std::string("[aliases: ") + al + "]";
            }
            rows.emplace_back(s.name(), about);
        }
        rows.emplace_back("help", kHelpAbout);
        out += "\nCommands:\n";
        render_rows(out, rows);
    }

    std::vector<std::pair<std::string, std::string>> positionals, options;
    for (const auto& a : cmd.args()) {
        if (a.is_hidden()) continue;
        (a.is_positional() ? positionals : options).emplace_back(arg_left_column(a), arg_right_column(a));
    }
    for (const Arg* g : globals)
        if (!g->is_hidden()) options.emplace_back(arg_left_column(*g), arg_right_column(*g));
    options.emplace_back("-h, --help", "Print help");
    if (is_root && !cmd.version_().empty()) options.emplace_back("-V, --version", "Print version");

    if (!positionals.empty()) {
        out += "\nArguments:\n";
        render_rows(out, positionals);
    }
    out += "\nOptions:\n";
    render_rows(out, options);
    return out;
}

std::string tail = "\nFor more information, try '--help'.\n";

ArgError fail(ArgErrorKind kind, const std::string& message, const std::string& usage = "",
              const std::string& tip = "") {
    std::string r = "error: " + message + "\n";
    if (!tip.empty()) r += "\n  tip: " + tip + "\n";
    if (!usage.empty()) r += "\nUsage: " + usage + "\n";
    r += tail;
    return ArgError(kind, message, r);
}

class Parser {
public:
    Parser(const Command& root, const std::vector<std::string>& argv) : root_(root), argv_(argv) {}

    ArgMatches run() {
        std::string prog = root_.name();
        check_utf8(prog);
        chain_.push_back({&root_, prog});
        ArgMatches root_matches;
        pos_ = argv_.empty() ? 0 : 1;
        parse_level(0, root_matches);
        return root_matches;
    }

private:
    const Command& root_;
    const std::vector<std::string>& argv_;
    std::vector<Level> chain_;
    size_t pos_ = 0;
    bool trailing_ = false;
    std::vector<ArgMatches*> level_matches_;

    const Command& cmd(size_t depth) const { return *chain_[depth].cmd; }

    // Every text of this program is UTF-8: a word of other bytes (a Linux file
    // name, say) would reach files and messages changed, so none is taken.
    void check_utf8(const std::string& prog) const {
        for (size_t i = 1; i < argv_.size(); ++i)
            if (!is_valid_utf8(argv_[i]))
                throw fail(ArgErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments",
                           usage_of(root_, prog));
    }

    [[noreturn]] void help_exit(size_t depth, ArgErrorKind kind = ArgErrorKind::DisplayHelp) {
        std::string text = help_text(cmd(depth), chain_[depth].path, globals_of(chain_, depth), depth == 0);
        throw ArgError(kind, "help", text);
    }

    // Finds the declaring level and the argument for a long or short name.
    std::pair<size_t, const Arg*> find_option(size_t depth, const std::string& long_name, char short_name) {
        auto matches = [&](const Arg& a) {
            if (a.is_positional()) return false;
            if (!long_name.empty()) {
                if (a.long_() == long_name) return true;
                return std::find(a.aliases().begin(), a.aliases().end(), long_name) != a.aliases().end();
            }
            return a.short_() == short_name;
        };
        for (const auto& a : cmd(depth).args())
            if (matches(a)) return {depth, &a};
        for (size_t d = depth; d-- > 0;)
            for (const auto& a : cmd(d).args())
                if (a.is_global() && matches(a)) return {d, &a};
        return {0, nullptr};
    }

    ParsedValue convert(const Arg& a, const std::string& word) {
        ParsedValue v;
        auto err = parse_value(a.kind_(), word, v);
        if (a.kind_() == ValueKind::Path && word.empty())
            throw fail(ArgErrorKind::EmptyValue, "a value is required for '" + a.display() + "' but none was supplied");
        if (!err && !a.possible().empty() &&
            std::find(a.possible().begin(), a.possible().end(), word) == a.possible().end())
            err = std::string("");
        if (err) {
            if (err->empty()) {
                std::string pv;
                for (const auto& p : a.possible()) pv += (pv.empty() ? "" : ", ") + p;
                std::string msg = "invalid value '" + word + "' for '" + a.display() + "'";
                std::string r = "error: " + msg + "\n  [possible values: " + pv + "]\n" + tail;
                throw ArgError(ArgErrorKind::InvalidValue, msg, r);
            }
            throw fail(ArgErrorKind::ValueValidation,
                       "invalid value '" + word + "' for '" + a.display() + "': " + *err);
        }
        return v;
    }

    void store(size_t level, const Arg& a, const std::vector<std::string>& words, size_t depth) {
        ArgMatches& m = *level_matches_[level];
        if (m.occurrences(a.id()) > 0 && !a.is_multiple())
            throw fail(ArgErrorKind::ArgumentConflict,
                       "the argument '" + a.display() + "' cannot be used multiple times",
                       usage_of(cmd(depth), chain_[depth].path));
        bool first = true;
        for (const auto& w : words) {
            m.push(a.id(), convert(a, w), ValueSource::CommandLine, first);
            first = false;
        }
    }

    void store_flag(size_t level, const Arg& a, size_t depth) {
        ArgMatches& m = *level_matches_[level];
        if (m.occurrences(a.id()) > 0)
            throw fail(ArgErrorKind::ArgumentConflict,
                       "the argument '" + a.display() + "' cannot be used multiple times",
                       usage_of(cmd(depth), chain_[depth].path));
        m.set_flag(a.id(), true, ValueSource::CommandLine);
    }

    // Values for one occurrence of an option: an attached one first, then the
    // following words up to the next option or the option's maximum.
    std::vector<std::string> take_values(const Arg& a, const std::optional<std::string>& attached) {
        std::vector<std::string> vals;
        if (attached) vals.push_back(*attached);
        size_t max = a.max_values() <= 0 ? SIZE_MAX : static_cast<size_t>(a.max_values());
        while (vals.size() < max && pos_ < argv_.size()) {
            const std::string& w = argv_[pos_];
            if (w == "--" || looks_like_option(w)) break;
            vals.push_back(w);
            ++pos_;
        }
        if (vals.size() < static_cast<size_t>(std::max(1, a.min_values()))) {
            std::string tip;
            if (pos_ < argv_.size() && looks_like_option(argv_[pos_]))
                tip = "to pass '" + argv_[pos_] + "' as a value, use '" +
                      (a.long_().empty() ? std::string("-") + a.short_() : "--" + a.long_()) + "=" + argv_[pos_] + "'";
            throw fail(ArgErrorKind::InvalidValue,
                       "a value is required for '" + a.display() + "' but none was supplied", "", tip);
        }
        return vals;
    }

    void parse_long(size_t depth, const std::string& w) {
        std::string body = w.substr(2);
        std::optional<std::string> attached;
        if (auto eq = body.find('='); eq != std::string::npos) {
            attached = body.substr(eq + 1);
            body = body.substr(0, eq);
        }
        if (body == "help") help_exit(depth);
        if (body == "version" && depth == 0 && !root_.version_().empty())
            throw ArgError(ArgErrorKind::DisplayVersion, "version", root_.name() + " " + root_.version_() + "\n");
        auto [level, a] = find_option(depth, body, 0);
        if (!a)
            throw fail(ArgErrorKind::UnknownArgument, "unexpected argument '--" + body + "' found",
                       usage_of(cmd(depth), chain_[depth].path));
        if (a->is_flag()) {
            if (attached)
                throw fail(ArgErrorKind::TooManyValues,
                           "unexpected value '" + *attached + "' for '" + a->display() + "' found; no more were expected",
                           usage_of(cmd(depth), chain_[depth].path));
            store_flag(level, *a, depth);
            return;
        }
        store(level, *a, take_values(*a, attached), depth);
    }

    void parse_short(size_t depth, const std::string& w) {
        for (size_t i = 1; i < w.size(); ++i) {
            char c = w[i];
            auto [level, a] = find_option(depth, "", c);
            if (!a) {
                if (c == 'h') help_exit(depth);
                if (c == 'V' && depth == 0 && !root_.version_().empty())
                    throw ArgError(ArgErrorKind::DisplayVersion, "version",
                                   root_.name() + " " + root_.version_() + "\n");
                std::string tip;
                bool numeric = w.find_first_not_of("0123456789.", 1) == std::string::npos;
                if (numeric) tip = "to pass '" + w + "' as a value, use '-- " + w + "'";
                throw fail(ArgErrorKind::UnknownArgument, "unexpected argument '-" + std::string(1, c) + "' found",
                           usage_of(cmd(depth), chain_[depth].path), tip);
            }
            if (a->is_flag()) {
                store_flag(level, *a, depth);
                continue;
            }
            std::optional<std::string> attached;
            if (i + 1 < w.size()) {
                std::string rest = w.substr(i + 1);
                if (rest[0] == '=') rest = rest.substr(1);
                attached = rest;
            }
            store(level, *a, take_values(*a, attached), depth);
            return;
        }
    }

    // `help [COMMAND]...` below a command: prints the help of the named command.
    [[noreturn]] void help_subcommand(size_t depth) {
        while (pos_ < argv_.size()) {
            const std::string& w = argv_[pos_++];
            const Command* sub = cmd(depth).find_subcommand(w);
            if (!sub) {
                if (looks_like_option(w)) continue;
                throw fail(ArgErrorKind::InvalidSubcommand, "unrecognized subcommand '" + w + "'",
                           usage_of(cmd(depth), chain_[depth].path));
            }
            chain_.push_back({sub, chain_[depth].path + " " + sub->name()});
            ++depth;
        }
        help_exit(depth);
    }

    void parse_level(size_t depth, ArgMatches& m) {
        level_matches_.push_back(&m);
        const Command& c = cmd(depth);
        std::vector<const Arg*> positionals;
        for (const auto& a : c.args())
            if (a.is_positional()) positionals.push_back(&a);
        size_t next_positional = 0;
        bool any_args = false;

        while (pos_ < argv_.size()) {
            const std::string& w = argv_[pos_];
            if (!trailing_ && w == "--") {
                trailing_ = true;
                ++pos_;
                any_args = true;
                continue;
            }
            if (!trailing_ && w.size() > 2 && w.rfind("--", 0) == 0) {
                ++pos_;
                parse_long(depth, w);
                any_args = any_args || !is_global_word(w);
                continue;
            }
            if (!trailing_ && looks_like_option(w)) {
                ++pos_;
                parse_short(depth, w);
                any_args = any_args || !is_global_word(w);
                continue;
            }
            // A word: a subcommand name comes before any positional.
            if (!trailing_ && next_positional == 0 && has_subcommands(c)) {
                if (w == "help") {
                    ++pos_;
                    help_subcommand(depth);
                }
                if (const Command* sub = c.find_subcommand(w)) {
                    ++pos_;
                    chain_.push_back({sub, chain_[depth].path + " " + sub->name()});
                    ArgMatches sub_matches;
                    parse_level(depth + 1, sub_matches);
                    m.set_subcommand(sub->name(), std::move(sub_matches));
                    finish_level(depth, m, true);
                    level_matches_.pop_back();
                    return;
                }
                if (positionals.empty())
                    throw fail(ArgErrorKind::InvalidSubcommand, "unrecognized subcommand '" + w + "'",
                               usage_of(c, chain_[depth].path));
            }
            any_args = true;
            if (next_positional >= positionals.size())
                throw fail(ArgErrorKind::UnknownArgument, "unexpected argument '" + w + "' found",
                           usage_of(c, chain_[depth].path));
            const Arg* p = positionals[next_positional];
            ++pos_;
            m.push(p->id(), convert(*p, w), ValueSource::CommandLine, false);
            if (!p->is_multiple()) ++next_positional;
        }

        if (!any_args && c.is_arg_required_else_help() && !m.subcommand_name())
            help_exit(depth, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
        finish_level(depth, m, false);
        level_matches_.pop_back();
    }

    bool is_global_word(const std::string& w) const {
        std::string body = w.rfind("--", 0) == 0 ? w.substr(2) : "";
        if (auto eq = body.find('='); eq != std::string::npos) body = body.substr(0, eq);
        for (const auto& a : root_.args()) {
            if (!a.is_global()) continue;
            if (!body.empty() && a.long_() == body) return true;
            if (body.empty() && w.size() == 2 && a.short_() == w[1]) return true;
        }
        return false;
    }

    void finish_level(size_t depth, ArgMatches& m, bool has_sub) {
        const Command& c = cmd(depth);
        // Required arguments, in declaration order.
        std::vector<std::string> missing;
        for (const auto& a : c.args())
            if (a.is_required() && !a.default_text() && !m.contains(a.id())) missing.push_back(a.display());
        if (!missing.empty()) {
            std::string msg = "the following required arguments were not provided:";
            for (const auto& s : missing) msg += "\n  " + s;
            throw fail(ArgErrorKind::MissingRequiredArgument, msg, required_usage(c, chain_[depth].path));
        }
        if (has_subcommands(c) && c.is_subcommand_required() && !has_sub) {
            std::string names;
            for (const auto& s : c.subcommands()) names += (names.empty() ? "" : ", ") + s.name();
            names += ", help";
            std::string msg = "'" + chain_[depth].path + "' requires a subcommand but one was not provided";
            std::string r = "error: " + msg + "\n  [subcommands: " + names + "]\n\nUsage: " +
                            usage_of(c, chain_[depth].path) + "\n" + tail;
            throw ArgError(ArgErrorKind::MissingSubcommand, msg, r);
        }
        // Defaults and absent switches.
        for (const auto& a : c.args()) {
            if (a.is_flag()) {
                // A switch is off unless given, or unless its default text is "true".
                if (!m.contains(a.id()))
                    m.set_flag(a.id(), a.default_text() && *a.default_text() == "true", ValueSource::Default);
                continue;
            }
            if (!m.contains(a.id()) && a.default_text()) {
                ParsedValue v;
                if (parse_value(a.kind_(), *a.default_text(), v))
                    throw std::logic_error("default of '" + a.id() + "' does not parse");
                m.push(a.id(), v, ValueSource::Default, true);
            }
        }
    }
};

}  // namespace

ArgMatches parse(const Command& root, const std::vector<std::string>& argv) {
    Parser p(root, argv);
    return p.run();
}

std::string render_help(const Command& root, const std::vector<std::string>& path) {
    std::vector<Level> chain{{&root, root.name()}};
    for (const auto& name : path) {
        const Command* sub = chain.back().cmd->find_subcommand(name);
        if (!sub) break;
        chain.push_back({sub, chain.back().path + " " + sub->name()});
    }
    return help_text(*chain.back().cmd, chain.back().path, globals_of(chain, chain.size() - 1), chain.size() == 1);
}

}  // namespace tovak::cli
