#pragma once
// The session file: what one command leaves for the next (active window, refs,
// browser and phone connection, undo/redo stacks, history).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace tovak::session {

struct HistoryEntry {
    std::string timestamp;  // local "%Y-%m-%dT%H:%M:%S"
    std::string command;    // at most the first two command words
    std::string summary;
    double elapsed_ms = 0;  // rounded to two decimals
    std::optional<uint64_t> active_hwnd;
};

// Fields in file order.
struct SessionData {
    std::string version = "1.0.0";
    double updated_at = 0;  // Unix seconds, 100 ns steps
    std::optional<uint64_t> active_hwnd;
    std::string active_window_title;
    Json ui_refs = Json::object();   // "@eN" -> element object
    Json ocr_refs = Json::object();  // "@tN" -> line object
    Json web_refs = Json::object();  // "@wN" -> page element object
    std::optional<uint16_t> web_cdp_port;
    std::optional<std::string> web_target_id;
    std::optional<bool> web_visible;
    std::optional<std::string> mobile_serial;
    Json mobile_refs = Json::object();  // "@mN" -> phone element object
    std::vector<Json> undo_stack;
    std::vector<Json> redo_stack;
    std::vector<HistoryEntry> history;  // oldest first
};

// The session of one run and the path it is saved to.
struct LoadedSession {
    SessionData data;
    std::string path;
};

}  // namespace tovak::session
