#pragma once
// Grammar and command value of the `web` command word.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

struct WebCommand {
    // In `Stream` alone, `port` is the viewer's HTTP port and `cdp_port` the
    // DevTools port; everywhere else `port` is the DevTools port.
    struct Launch {
        std::optional<std::string> url;
        std::optional<uint16_t> port;
        bool headless{};
        bool visible{};
        std::optional<std::string> browser;
        std::optional<std::string> profile_dir;
        bool no_sandbox{};
        bool operator==(const Launch&) const = default;
    };
    struct Show {
        std::optional<uint16_t> port;
        std::optional<std::string> url;
        std::optional<std::string> browser;
        std::optional<std::string> profile_dir;
        bool no_sandbox{};
        bool operator==(const Show&) const = default;
    };
    struct Hide {
        std::optional<uint16_t> port;
        std::optional<std::string> browser;
        std::optional<std::string> profile_dir;
        bool no_sandbox{};
        bool operator==(const Hide&) const = default;
    };
    struct Visible {
        std::string mode;
        std::optional<uint16_t> port;
        std::optional<std::string> url;
        std::optional<std::string> browser;
        std::optional<std::string> profile_dir;
        bool no_sandbox{};
        bool operator==(const Visible&) const = default;
    };
    struct Status {
        std::optional<uint16_t> port;
        bool operator==(const Status&) const = default;
    };
    struct Tabs {
        std::optional<uint16_t> port;
        bool operator==(const Tabs&) const = default;
    };
    struct Open {
        std::string url;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool new_tab{};
        bool no_wait{};
        bool no_fallback{};
        bool no_reuse{};
        bool operator==(const Open&) const = default;
    };
    struct Back {
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Back&) const = default;
    };
    struct Forward {
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Forward&) const = default;
    };
    struct Reload {
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool ignore_cache{};
        bool operator==(const Reload&) const = default;
    };
    struct CloseTab {
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const CloseTab&) const = default;
    };
    struct Tree {
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool all{};
        std::size_t max{};
        bool no_fallback{};
        std::optional<std::string> window;
        bool operator==(const Tree&) const = default;
    };
    struct Text {
        std::optional<std::string> selector;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool no_fallback{};
        std::optional<std::string> window;
        bool operator==(const Text&) const = default;
    };
    struct Find {
        std::optional<std::string> text;
        std::optional<std::string> selector;
        std::optional<std::string> role;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Find&) const = default;
    };
    struct Click {
        std::optional<std::string> target;
        std::optional<std::string> text;
        std::optional<std::string> selector;
        std::optional<std::string> role;
        std::size_t index{};
        std::string button;
        bool double_{};  // `--double`; the word is reserved in C++
        std::string method;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool no_fallback{};
        std::optional<std::string> window;
        bool operator==(const Click&) const = default;
    };
    struct Type {
        std::string target_or_text;
        std::optional<std::string> text_arg;
        std::optional<std::string> label;
        std::optional<std::string> selector;
        std::optional<std::string> placeholder;
        bool clear{};
        bool enter{};
        std::string method;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool no_fallback{};
        std::optional<std::string> window;
        bool operator==(const Type&) const = default;
    };
    struct Select {
        std::string target;
        std::string value;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Select&) const = default;
    };
    struct Scroll {
        std::string direction;
        int32_t amount{};
        std::optional<std::string> selector;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool no_fallback{};
        std::optional<std::string> window;
        bool operator==(const Scroll&) const = default;
    };
    struct Eval {
        std::string expression;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Eval&) const = default;
    };
    struct Dialog {
        std::string action;
        std::optional<std::string> text;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Dialog&) const = default;
    };
    struct Screenshot {
        std::optional<std::string> output;
        bool full_page{};
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool no_fallback{};
        std::optional<std::string> window;
        bool operator==(const Screenshot&) const = default;
    };
    struct Wait {
        std::optional<std::string> text;
        std::optional<std::string> selector;
        bool gone{};
        bool click{};
        uint64_t timeout_ms{};
        uint64_t interval_ms{};
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool no_fallback{};
        std::optional<std::string> window;
        bool operator==(const Wait&) const = default;
    };
    struct Upload {
        std::vector<std::string> files;
        std::optional<std::string> target;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Upload&) const = default;
    };
    struct Batch {
        std::string steps;
        std::optional<uint16_t> port;
        std::optional<std::string> tab;
        bool operator==(const Batch&) const = default;
    };
    struct Stream {
        std::optional<uint16_t> cdp_port;
        std::optional<std::string> tab;
        std::string bind;
        uint16_t port{};
        uint8_t fps{};
        uint8_t quality{};
        std::optional<std::string> token;
        bool no_auth{};
        bool operator==(const Stream&) const = default;
    };
    // One alternative per subcommand, in declaration order (the dispatcher's cases 0 to 24).
    std::variant<Launch, Show, Hide, Visible, Status, Tabs, Open, Back, Forward, Reload, CloseTab, Tree, Text,
                 Find, Click, Type, Select, Scroll, Eval, Dialog, Screenshot, Wait, Upload, Batch, Stream>
        value;
    bool operator==(const WebCommand&) const = default;
};

// Appends the `web` subcommands to the begun command word.
Command web_commands(Command word);
// The same with only the subcommand a command line names (by name or alias);
// every subcommand when `name` names none.
Command web_command_named(Command word, std::string_view name);
// Builds the value from the parse result of the `web` word.
WebCommand web_from_matches(ArgMatches& m);

}  // namespace tovak::cli
