#pragma once
// Android phone control through the `adb` tool: device choice, UI dumps with
// `@mN` refs, taps, keys, text, swipes, screenshots, batches, notifications and
// apps. Each handler takes the command's session and returns its JSON result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session/session.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::mobile {

using session::LoadedSession;
using session::SessionData;
using Args = std::vector<std::string>;

// ---- helpers shared by the module's files ----

// The integer member `key` when it fits 32 bits, else 0 (tap.cpp).
int32_t int_at(const Json& obj, const char* key);
// A stored `@mN` ref keeps the serial of the phone it was read from, so that
// the table and its phone are saved and read together (tap.cpp).
Json phone_ref(Json element, const std::string& serial);
// The serial a stored ref was read from; absent in refs of older sessions.
std::optional<std::string> ref_phone(const Json& ref);
// The value of a run of ASCII digits when it fits 32 bits (devices.cpp).
std::optional<int32_t> parse_i32_digits(const std::string& digits);
using OptText = std::optional<std::string>;

// ---- adb runner and device selection (adb.cpp) ----

std::string find_adb();

// An adb run that did not finish within its time limit; it was ended. The
// quiet fallbacks of the handlers pass it on: the phone or the adb server is
// not answering, and a further run would wait as long again.
class AdbTimeout : public Error {
public:
    using Error::Error;
};
// How long one adb run may take, by the kind of call: an install, a swipe of
// some duration or a long text longer than a query. TOVAK_ADB_TIMEOUT_MS, when
// set, replaces every limit.
std::chrono::milliseconds adb_time_limit(const Args& args);

// One adb run as it ended: exit status and raw output. "-s <serial>" goes first
// when `serial` is not blank. Throws when adb cannot be run, and AdbTimeout
// for a run past its time limit; a failed run is returned.
struct AdbRun {
    int exit_code = 0;
    std::string out, err;
};
AdbRun run_adb_status(const OptText& serial, const Args& args);
// The error of a failed run: why it failed is its standard error, else its output.
Error adb_failure(const Args& args, const AdbRun& run);
// adb's standard output, raw; a run that failed throws adb_failure.
std::string run_adb(const OptText& serial, const Args& args);
// The same output decoded as UTF-8 (invalid sequences replaced), not trimmed.
std::string run_adb_text(const OptText& serial, const Args& args);
std::string resolve_serial(const OptText& serial, const SessionData& session);

// The argument list as error messages show it: ["shell", "wm", "size"].
std::string format_arg_list(const Args& args);
// Lines split at "\n" with a trailing "\r" removed.
std::vector<std::string> split_lines(std::string_view text);
// The runs of characters between Unicode white space.
std::vector<std::string> split_fields(std::string_view text);
// The device lines of an `adb devices` listing, trimmed: those after its header
// line (the first line when there is none), without blank lines and lines
// beginning with "*" (the server's banner).
std::vector<std::string> device_lines(std::string_view listing);
// The serials in state "device" of an `adb devices` listing, in order.
std::vector<std::string> ready_serials(std::string_view listing);
// The serial chosen from the ready ones: the remembered one when listed, else the first.
std::optional<std::string> pick_serial(const std::vector<std::string>& ready, const OptText& remembered);
// Stamps the session and saves it; a failed save is ignored.
void save_quietly(LoadedSession& session);
// Pauses the command's thread.
void sleep_ms(uint64_t ms);

// ---- devices, pairing, Wi-Fi (devices.cpp) ----

struct DeviceLine {
    std::string serial, state, model, product;
};
std::vector<DeviceLine> parse_device_list(std::string_view listing);
// The last width-by-height pair of the `wm size` output.
std::optional<std::pair<int32_t, int32_t>> parse_screen_size(std::string_view output);
std::optional<std::string> parse_wifi_ip(std::string_view output);

std::pair<int32_t, int32_t> screen_size(const std::string& serial);
std::optional<std::string> wifi_ip(const std::string& serial);
Json list_devices(LoadedSession& session);
Json connect_device(LoadedSession& session, const std::string& address, const OptText& pair_code,
                    const OptText& pair_address);
Json switch_to_wifi(LoadedSession& session, const OptText& serial, uint16_t port);

// ---- UI dump (ui_dump.cpp) ----

// The XML of a dump, from "<?xml" to the last "</hierarchy>" (or to a
// "<hierarchy/>" that closes itself); absent when the output holds no whole
// hierarchy: an error message, an empty or a cut dump.
std::optional<std::string_view> hierarchy_in(std::string_view output);
// The whole output of `uiautomator dump` when it reports an error (a line
// beginning with "ERROR:"), trimmed.
std::optional<std::string> dump_tool_error(std::string_view output);
// Why a dump's output is no hierarchy, for an error: empty, cut short, or
// what it holds instead (its first 300 characters).
std::string no_hierarchy_reason(std::string_view output);
// The attributes of one tag text (after the tag name), entities decoded.
std::vector<std::pair<std::string, std::string>> parse_attributes(std::string_view tag);
std::string decode_entities(std::string_view raw);
// The kept `node` elements, numbered @m1.. (at least one is listed even when max is 0).
std::vector<Json> parse_ui_elements(std::string_view xml, bool interactive, uint64_t max_elements);
// The kept elements of the phone's current screen, as a JSON array; the session is not touched.
Json read_ui_elements(const std::string& serial, bool interactive, uint64_t max_elements);
// `mobile ui`: reads the screen and stores its elements as the session's phone refs.
Json dump_ui(LoadedSession& session, const OptText& serial, bool interactive, uint64_t max_elements);

// ---- tap (tap.cpp) ----

// "x,y" with optional blanks: both halves signed 32-bit decimals.
std::optional<std::pair<int32_t, int32_t>> parse_point(std::string_view target);
bool is_ref_target(std::string_view trimmed);
// The foreground package of `dumpsys activity activities`.
std::optional<std::string> foreground_package(std::string_view dump);
// Indices of the elements matching the lower-cased query, in list order: those whose
// text or desc equals it, or, when there are none, those whose text, desc or resource id holds it.
std::vector<size_t> matching_elements(const std::vector<Json>& elements, const std::string& query_lower);
// Index of the element matching the lower-cased query: exact text/desc first, then containment.
std::optional<size_t> match_element(const std::vector<Json>& elements, const std::string& query_lower);
// The centre of an element's rect (0 where missing).
std::pair<int32_t, int32_t> element_center(const Json& element);
Json tap_target(LoadedSession& session, const std::string& target, const OptText& serial);

// ---- keys, text, swipe, scroll (input.cpp) ----

// The key code text of a key name or number; absent when unsupported.
std::optional<std::string> keycode_for(std::string_view key);
// A piece of ASCII text escaped for `input text` on the phone's shell: spaces as
// "%s", every character but letters, digits and % + , - . / : = @ _ behind a
// backslash, so that the shell hands the piece on as one word.
std::string escape_input_text(std::string_view piece);
// The runs of `input text` that type a piece as written: the phone's `input`
// reads "%s" as a space and has no escape for it, so a "%" followed by "s" ends
// a run and the "s" begins the next.
std::vector<std::string> input_text_runs(std::string_view piece);
// The result code of the last "Broadcast completed: result=N" line of `am broadcast`.
std::optional<int64_t> broadcast_result(std::string_view output);
// The pieces between line breaks ("\r\n" counts as one), empty ones kept.
std::vector<std::string> text_pieces(std::string_view text);
struct SwipePath {
    int32_t x1, y1, x2, y2;
};
// The swipe of a scroll direction (trimmed, lower-cased) on a w x h screen.
std::optional<SwipePath> scroll_path(const std::string& direction, int32_t w, int32_t h);
Json send_key(LoadedSession& session, const std::string& key, const OptText& serial);
Json type_text(LoadedSession& session, const std::string& text, const OptText& target, bool enter, bool clear,
               const OptText& serial);
Json swipe(LoadedSession& session, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t duration_ms,
           const OptText& serial);
Json scroll(LoadedSession& session, const std::string& direction, const OptText& serial);

// ---- screenshot and OCR (screen.cpp) ----

// The capture from the PNG signature on (all of it without one).
std::string from_png_signature(std::string bytes);
// Whether `png` is a PNG whose chunks run whole up to its IEND chunk.
bool png_is_complete(std::string_view png);
Json ocr_line_element(const Json& line, size_t number);
Json capture_screenshot(LoadedSession& session, const OptText& output, const OptText& serial);
Json ocr_screen(LoadedSession& session, const OptText& lang, const OptText& serial);

// The merging of a scrolled read, page by page.
class ScrollMerge {
public:
    explicit ScrollMerge(int32_t screen_height);
    // Takes one page's OCR lines; false when the read should stop.
    bool add_page(const Json& lines);
    const std::vector<std::string>& merged() const { return merged_; }
    int64_t top() const { return top_; }
    int64_t bottom() const { return bottom_; }

private:
    int64_t top_, bottom_;
    size_t pages_ = 0;
    std::vector<std::string> merged_, previous_band_;
};
// Leading texts of `current` already seen at the end of `previous`.
size_t band_overlap(const std::vector<std::string>& previous, const std::vector<std::string>& current);
// The scroll-all loop over page reads and scrolls.
Json scroll_all_loop(int32_t screen_height, uint64_t max_scrolls, const std::function<Json()>& read_page,
                     const std::function<void()>& scroll_down);
Json ocr_scroll_all(LoadedSession& session, const OptText& lang, const OptText& serial, uint64_t max_scrolls);

// ---- batch (batch.cpp) ----

Json run_batch(LoadedSession& session, const std::string& steps, const OptText& serial);

// ---- notifications (notifications.cpp) ----

std::string unwrap_extra_text(std::string_view value);
void notification_to_json(const std::string& package, std::string& title, std::string& text, Json& list);
// The notifications of a `dumpsys notification` output, at most about `limit`.
Json parse_notifications(std::string_view dump, uint64_t limit);
Json read_notifications(LoadedSession& session, uint64_t limit, const OptText& serial);
Json open_notification(LoadedSession& session, const std::string& query, const OptText& serial);

// ---- apps (apps.cpp) ----

std::vector<std::string> package_filter(std::string_view listing, const OptText& filter);
Json manage_app(LoadedSession& session, const std::string& action, const OptText& target, bool all,
                const OptText& serial);

}  // namespace tovak::mobile
