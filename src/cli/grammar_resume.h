#pragma once
// Grammar and command value of the `resume` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ResumeCommand {
    // Texts without `std::optional` default to the empty text; an optional text
    // given as "" is present and empty, unlike one not given.
    struct Autologon {
        bool enable{};
        bool disable{};
        std::optional<std::string> username;
        std::string password;
        std::optional<std::string> domain;
        bool skip_lockscreen{};
        bool operator==(const Autologon&) const = default;
    };
    struct RegisterBoot {
        bool operator==(const RegisterBoot&) const = default;
    };
    struct Add {
        std::string agent;
        std::string prompt;
        std::string command;
        std::optional<std::string> cwd;
        std::optional<std::string> model;
        std::optional<std::string> effort;
        std::optional<std::string> conversation_id;
        bool continue_last{};
        std::string note;
        bool operator==(const Add&) const = default;
    };
    struct List {
        bool operator==(const List&) const = default;
    };
    struct Cancel {
        std::string task_id;
        bool operator==(const Cancel&) const = default;
    };
    struct Clear {
        bool all{};
        bool operator==(const Clear&) const = default;
    };
    struct RunPending {
        bool operator==(const RunPending&) const = default;
    };
    struct BootRun {
        std::optional<std::string> storage_dir;
        bool operator==(const BootRun&) const = default;
    };
    struct Reboot {
        uint32_t delay_sec{};
        bool dry_run{};
        bool operator==(const Reboot&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Autologon, RegisterBoot, Add, List, Cancel, Clear, RunPending, BootRun, Reboot> value;
    bool operator==(const ResumeCommand&) const = default;
};

// Appends the `resume` subcommands to the begun command word.
Command resume_commands(Command word);
// Builds the value from the parse result of the `resume` word.
ResumeCommand resume_from_matches(ArgMatches& m);

}  // namespace tovak::cli
