#pragma once
// Polling waits: until a window, a UI element, OCR text or a process shows up
// (or, with `gone`, is no longer there). Each wait polls at once, then after
// every pause of its interval (raised to a floor of its own) until its
// condition holds or its time-out has passed, and returns one JSON object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/session.h"
#include "core/wait/desktop.h"
#include "support/json.h"

namespace tovak::wait {

using flows::Desktop;

// Floors of the polling period, in milliseconds.
inline constexpr uint64_t kWindowFloorMs = 20;
inline constexpr uint64_t kUiFloorMs = 30;
inline constexpr uint64_t kOcrFloorMs = 50;
inline constexpr uint64_t kProcessFloorMs = 50;

// On success: {matched, window, waited_ms} (the window focused first with
// `focus`, recorded as the session's active window and the session saved), or
// {matched, gone, waited_ms}.
Json wait_window(const std::optional<std::string>& title, const std::optional<std::string>& process, bool gone,
                 bool focus, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session,
                 Desktop& desktop);
Json wait_window(const std::optional<std::string>& title, const std::optional<std::string>& process, bool gone,
                 bool focus, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session);

// {matched, element, clicked, waited_ms} or {matched, gone, waited_ms}. A
// failing search counts as a poll without matches.
Json wait_ui(const std::optional<std::string>& name, const std::optional<std::string>& type,
             const std::optional<std::string>& auto_id, const std::optional<std::string>& window,
             std::optional<uint64_t> hwnd, const std::optional<std::string>& title, bool enabled, bool gone,
             bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session,
             Desktop& desktop);
Json wait_ui(const std::optional<std::string>& name, const std::optional<std::string>& type,
             const std::optional<std::string>& auto_id, const std::optional<std::string>& window,
             std::optional<uint64_t> hwnd, const std::optional<std::string>& title, bool enabled, bool gone,
             bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session);

// {matched, match, clicked, waited_ms} or {matched, gone, waited_ms}. A
// failing search counts as a poll without matches; gone mode never clicks.
Json wait_ocr(const std::string& query, const std::optional<std::string>& window, std::optional<uint64_t> hwnd,
              const std::optional<std::string>& title, const std::optional<std::string>& region, bool gone,
              bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session,
              Desktop& desktop);
Json wait_ocr(const std::string& query, const std::optional<std::string>& window, std::optional<uint64_t> hwnd,
              const std::optional<std::string>& title, const std::optional<std::string>& region, bool gone,
              bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session);

// {matched, processes, waited_ms} or {matched, gone, waited_ms}. The target
// is a process id when it reads as an unsigned 32-bit decimal number, else a
// part of the process name (ignoring case).
Json wait_process(const std::string& target, bool gone, uint64_t timeout_ms, uint64_t interval_ms,
                  Desktop& desktop);
Json wait_process(const std::string& target, bool gone, uint64_t timeout_ms, uint64_t interval_ms);

// --- pure parts ---

// An optional text as the time-out messages show it: the text in double
// quotes with quotes, backslashes and control characters escaped, or none.
std::string optional_text(const std::optional<std::string>& text);
// Milliseconds with one decimal, halves away from zero; null when not finite.
Json waited_ms(std::chrono::nanoseconds elapsed);
// The processes of `table` that a wait for `target` matches, as {pid, name}.
Json matching_processes(const std::vector<flows::ProcessRow>& table, const std::string& target);

}  // namespace tovak::wait
