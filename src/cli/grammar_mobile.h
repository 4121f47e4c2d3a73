#pragma once
// Grammar and command value of the `mobile` command word.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct MobileCommand {
    // `serial` names the phone; absent leaves the choice to the device selection.
    struct Devices {
        bool operator==(const Devices&) const = default;
    };
    struct Connect {
        std::string address;
        std::optional<std::string> pair_code;
        std::optional<std::string> pair_address;
        bool operator==(const Connect&) const = default;
    };
    struct Wifi {
        uint16_t port{};
        std::optional<std::string> serial;
        bool operator==(const Wifi&) const = default;
    };
    struct Ui {
        bool interactive{};
        std::size_t max_elements{};
        std::optional<std::string> serial;
        bool operator==(const Ui&) const = default;
    };
    struct Tap {
        std::string target;
        std::optional<std::string> serial;
        bool operator==(const Tap&) const = default;
    };
    struct Swipe {
        int32_t x1{};
        int32_t y1{};
        int32_t x2{};
        int32_t y2{};
        uint32_t duration_ms{};
        std::optional<std::string> serial;
        bool operator==(const Swipe&) const = default;
    };
    struct Scroll {
        std::string direction;
        std::optional<std::string> serial;
        bool operator==(const Scroll&) const = default;
    };
    struct Type {
        std::string text;
        std::optional<std::string> target;
        bool enter{};
        bool clear{};
        std::optional<std::string> serial;
        bool operator==(const Type&) const = default;
    };
    struct Key {
        std::string key;
        std::optional<std::string> serial;
        bool operator==(const Key&) const = default;
    };
    struct Screen {
        std::optional<std::string> output;
        std::optional<std::string> serial;
        bool operator==(const Screen&) const = default;
    };
    struct Ocr {
        std::optional<std::string> lang;
        bool scroll_all{};
        std::size_t max_scrolls{};
        std::optional<std::string> serial;
        bool operator==(const Ocr&) const = default;
    };
    struct Batch {
        std::string steps;
        std::optional<std::string> serial;
        bool operator==(const Batch&) const = default;
    };
    struct App {
        std::string action;
        std::optional<std::string> target;
        bool all{};
        std::optional<std::string> serial;
        bool operator==(const App&) const = default;
    };
    struct Notifications {
        std::size_t limit{};
        std::optional<std::string> serial;
        bool operator==(const Notifications&) const = default;
    };
    struct OpenNotification {
        std::string query;
        std::optional<std::string> serial;
        bool operator==(const OpenNotification&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Devices, Connect, Wifi, Ui, Tap, Swipe, Scroll, Type, Key, Screen, Ocr, Batch, App, Notifications,
                 OpenNotification>
        value;
    bool operator==(const MobileCommand&) const = default;
};

// Appends the `mobile` subcommands to the begun command word.
Command mobile_commands(Command word);
// Builds the value from the parse result of the `mobile` word.
MobileCommand mobile_from_matches(ArgMatches& m);

}  // namespace tovak::cli
