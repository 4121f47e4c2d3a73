#pragma once
// Table-driven command-line parser: commands with subcommands and aliases,
// options, switches and positionals with typed values, defaults held as texts,
// global options, the `--` separator, generated help, and clap-style error texts.
//
// Grammar builders declare a tree of `Command`s; `parse` walks an argument list
// (program path first) against it and returns `ArgMatches`, or throws `ArgError`
// whose `rendered` text is what the user sees (help and version included).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovak::cli {

enum class ValueKind { Text, Path, I32, U32, U64, Usize, U16, U8, F64, F32, Bool };

class Arg {
public:
    // `--id-in-kebab-case <ID>`, one value of kind Text unless told otherwise.
    static Arg option(std::string id);
    // `--id-in-kebab-case`, takes no value: present = true, absent = false
    // (true when its default text is "true").
    static Arg flag(std::string id);
    // `<ID>`, filled in declaration order.
    static Arg positional(std::string id);

    Arg& long_name(std::string name);   // replaces the kebab-case default
    Arg& short_name(char c);
    Arg& value_name(std::string name);  // replaces the upper-case id
    Arg& help(std::string text);
    Arg& kind(ValueKind k);
    Arg& text() { return kind(ValueKind::Text); }
    Arg& path() { return kind(ValueKind::Path); }
    Arg& i32() { return kind(ValueKind::I32); }
    Arg& u32() { return kind(ValueKind::U32); }
    Arg& u64() { return kind(ValueKind::U64); }
    Arg& usize() { return kind(ValueKind::Usize); }
    Arg& u16() { return kind(ValueKind::U16); }
    Arg& u8() { return kind(ValueKind::U8); }
    Arg& f64() { return kind(ValueKind::F64); }
    Arg& f32() { return kind(ValueKind::F32); }
    // A value that must be "true" or "false".
    Arg& boolean() { return kind(ValueKind::Bool); }
    Arg& required(bool on = true);
    // Parsed as if typed whenever the argument is absent; shown in help.
    Arg& default_value(std::string text);
    // The value must be one of these (help lists them).
    Arg& possible_values(std::vector<std::string> values);
    // Option: may be repeated, each occurrence adds its value(s).
    // Positional: takes every remaining positional word (one or more).
    Arg& multiple(bool on = true);
    // Values taken by one occurrence of an option (max 0 = unbounded).
    Arg& num_args(int min, int max);
    // Accepted (and listed in help) on every subcommand below the declaring command.
    Arg& global(bool on = true);
    Arg& hidden(bool on = true);
    // A further long name, accepted but not listed.
    Arg& alias(std::string long_alias);

    // Read-only view used by the parser and help.
    const std::string& id() const { return id_; }
    const std::string& long_() const { return long_str_; }
    char short_() const { return short_char_; }
    const std::string& value_name_() const { return value_name_str_; }
    const std::string& help_() const { return help_str_; }
    ValueKind kind_() const { return kind_val_; }
    bool is_flag() const { return is_flag_; }
    bool is_positional() const { return is_positional_; }
    bool is_required() const { return required_; }
    bool is_multiple() const { return multiple_; }
    bool is_global() const { return global_; }
    bool is_hidden() const { return hidden_; }
    int min_values() const { return min_values_; }
    int max_values() const { return max_values_; }
    const std::optional<std::string>& default_text() const { return default_; }
    const std::vector<std::string>& possible() const { return possible_; }
    const std::vector<std::string>& aliases() const { return aliases_; }
    // "--output <OUTPUT>", "--annotate", "<X>": how errors name the argument.
    std::string display() const;

private:
    std::string id_, long_str_, value_name_str_, help_str_;
    char short_char_ = 0;
    ValueKind kind_val_ = ValueKind::Text;
    bool is_flag_ = false, is_positional_ = false, required_ = false, multiple_ = false;
    bool global_ = false, hidden_ = false;
    int min_values_ = 1, max_values_ = 1;
    std::optional<std::string> default_;
    std::vector<std::string> possible_, aliases_;
};

class Command {
public:
    explicit Command(std::string name);

    Command& about(std::string text);
    Command& version(std::string text);
    Command& alias(std::string name);          // accepted, not listed
    Command& visible_alias(std::string name);  // accepted and listed
    Command& arg(Arg a);
    Command& subcommand(Command c);
    Command& subcommand_required(bool on = true);
    // Given without any further argument, answer with the help (an argument error).
    Command& arg_required_else_help(bool on = true);
    // Argument groups document which ids belong together; they add no rule.
    Command& group(std::string id, std::vector<std::string> members = {});

    const std::string& name() const { return name_; }
    const std::string& about_() const { return about_str_; }
    const std::string& version_() const { return version_str_; }
    const std::vector<std::string>& aliases() const { return aliases_; }
    const std::vector<std::string>& visible_aliases() const { return visible_aliases_; }
    const std::vector<Arg>& args() const { return args_; }
    const std::vector<Command>& subcommands() const { return subcommands_; }
    bool is_subcommand_required() const { return subcommand_required_; }
    bool is_arg_required_else_help() const { return arg_required_else_help_; }
    const std::vector<std::pair<std::string, std::vector<std::string>>>& groups() const { return groups_; }

    const Command* find_subcommand(const std::string& name_or_alias) const;

private:
    std::string name_, about_str_, version_str_;
    std::vector<std::string> aliases_, visible_aliases_;
    std::vector<Arg> args_;
    std::vector<Command> subcommands_;
    bool subcommand_required_ = false, arg_required_else_help_ = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups_;
};

enum class ArgErrorKind {
    DisplayHelp,     // help asked for: stdout, exit 0
    DisplayVersion,  // version asked for: stdout, exit 0
    DisplayHelpOnMissingArgumentOrSubcommand,  // word given alone: help text, exit 2
    UnknownArgument,
    InvalidSubcommand,
    InvalidValue,
    NoEquals,
    ValueValidation,
    TooManyValues,
    TooFewValues,
    WrongNumberOfValues,
    ArgumentConflict,
    MissingRequiredArgument,
    MissingSubcommand,
    InvalidUtf8,
    EmptyValue,
    UnexpectedValue,
};

class ArgError : public std::runtime_error {
public:
    ArgError(ArgErrorKind kind, std::string message, std::string rendered)
        : std::runtime_error(message), kind(kind), rendered(std::move(rendered)) {}
    // An error of the extraction step: "error: <message>\n".
    static ArgError plain(ArgErrorKind kind, const std::string& message);

    ArgErrorKind kind;
    std::string rendered;  // full text to print, ends with a line end

    bool is_help_or_version() const {
        return kind == ArgErrorKind::DisplayHelp || kind == ArgErrorKind::DisplayVersion;
    }
    int exit_code() const { return is_help_or_version() ? 0 : 2; }
};

// One parsed value, as its argument's kind produced it.
struct ParsedValue {
    ValueKind kind = ValueKind::Text;
    std::string text;   // Text, Path: the value; other kinds: the raw word
    int64_t i = 0;      // I32
    uint64_t u = 0;     // U32, U64, Usize, U16, U8
    double f = 0;       // F64, F32 (F32 already rounded to float)
    bool b = false;     // Bool
};

enum class ValueSource { Default, CommandLine };

class ArgMatches {
public:
    // True when the id holds a value (given or defaulted) or is a switch that was given.
    bool contains(const std::string& id) const;
    std::optional<ValueSource> source(const std::string& id) const;

    // Single typed values; absent when nothing is stored. A kind that differs
    // from the argument's is a programming error (std::logic_error).
    std::optional<std::string> get_text(const std::string& id) const;  // Text or Path
    std::optional<int32_t> get_i32(const std::string& id) const;
    std::optional<uint32_t> get_u32(const std::string& id) const;
    std::optional<uint64_t> get_u64(const std::string& id) const;
    std::optional<uint64_t> get_usize(const std::string& id) const;
    std::optional<uint16_t> get_u16(const std::string& id) const;
    std::optional<uint8_t> get_u8(const std::string& id) const;
    std::optional<double> get_f64(const std::string& id) const;
    std::optional<float> get_f32(const std::string& id) const;
    std::optional<bool> get_bool(const std::string& id) const;
    // A switch: true when given. Absent switches were stored as false.
    bool get_flag(const std::string& id) const;
    // Every value under the id, in command-line order; empty when none.
    std::vector<std::string> get_many(const std::string& id) const;
    // Values grouped by occurrence (an option taking several values per use).
    std::vector<std::vector<std::string>> get_occurrences(const std::string& id) const;

    // The chosen subcommand (its primary name) and its matches, moved out.
    std::optional<std::pair<std::string, ArgMatches>> take_subcommand();
    const std::string* subcommand_name() const;
    const ArgMatches* subcommand_matches() const;

    // Used by the parser.
    void push(const std::string& id, ParsedValue v, ValueSource src, bool new_occurrence);
    void set_flag(const std::string& id, bool on, ValueSource src);
    void set_subcommand(std::string name, ArgMatches m);
    int occurrences(const std::string& id) const;

private:
    struct Entry {
        ValueSource source = ValueSource::CommandLine;
        std::vector<ParsedValue> values;
        std::vector<size_t> occurrence_starts;
        bool is_flag = false;
        bool flag = false;
    };
    const Entry* find(const std::string& id) const;
    const ParsedValue* single(const std::string& id, std::initializer_list<ValueKind> kinds) const;

    std::map<std::string, Entry> entries_;
    std::string sub_name_;
    std::unique_ptr<ArgMatches> sub_;
};

// Parses `argv` (program path first) against `root`. Throws ArgError.
ArgMatches parse(const Command& root, const std::vector<std::string>& argv);

// The help text of the command reached by `path` below root ({} = root).
std::string render_help(const Command& root, const std::vector<std::string>& path);

// Parses one value by kind; returns the reason text of a failure (Rust's texts:
// "invalid digit found in string", "2147483648 is not in -2147483648..=2147483647").
std::optional<std::string> parse_value(ValueKind kind, const std::string& word, ParsedValue& out);

// Display form of numbers for default texts: "300" for 300.0, "0.75" for 0.75f.
std::string display_f64(double v);
std::string display_f32(float v);

}  // namespace tovak::cli
