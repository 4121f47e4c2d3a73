#pragma once
// Grammar and command value of the `sys` command word.
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct SysCommand {
    struct Info {};
    struct Displays {};
    struct ServiceList {
        std::optional<std::string> query;
        std::optional<std::string> status;
    };
    struct ServiceStart {
        std::string name;
    };
    struct ServiceStop {
        std::string name;
    };
    struct ServiceRestart {
        std::string name;
    };
    struct StartupList {};
    struct StartupAdd {
        std::string name;
        std::string command;
        bool machine = false;
    };
    struct StartupRemove {
        std::string name;
        bool machine = false;
    };
    struct EnvGet {
        std::string name;
        bool machine = false;
    };
    struct EnvSet {
        std::string name;
        std::string value;
        bool machine = false;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<Info, Displays, ServiceList, ServiceStart, ServiceStop, ServiceRestart, StartupList, StartupAdd,
                 StartupRemove, EnvGet, EnvSet>
        value;
};

// Appends the `sys` subcommands to the begun command word.
Command sys_commands(Command word);
// Builds the value from the parse result of the `sys` word.
SysCommand sys_from_matches(ArgMatches& m);

}  // namespace tovak::cli
