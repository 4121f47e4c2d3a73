#pragma once
// The watch daemon: this program started again in the background, keeping the
// OCR result cache (cache.h) filled with the text of the primary display and
// of the foreground window whenever either changes. Three files tie the
// processes together: the pid file, the stop file beside it, and the cache.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/ocr_engine.h"
#include "backend/screen.h"
#include "backend/records.h"
#include "core/watch/cache.h"
#include "support/json.h"

namespace tovak::watch {

// TOVAK_WATCH_PID_PATH when set and not blank, else .tovak/watch.pid in the home folder.
std::string watch_pid_path();
// The pid file's path with its extension replaced by (or given) "stop".
std::string watch_stop_path(const std::string& pid_path);
// A trimmed decimal number that fits 32 bits ("+" allowed); anything else is none.
std::optional<uint32_t> parse_pid_text(std::string_view text);
// The process id in the pid file; none when it is missing or holds no valid id.
std::optional<uint32_t> read_pid_file(const std::string& path);

// Whether a capture is dark: the mean luma of about 2048 sampled pixels is below 95.
bool is_dark_capture(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height);

struct DaemonOptions {
    uint64_t interval_ms = 350;  // as given; the loop waits at least 100 ms
    bool ocr_enabled = true;
    bool dark_auto = true;
    std::optional<uint64_t> max_secs;
};

// What the daemon loop needs of the system; tests script one.
class DaemonHost {
public:
    virtual ~DaemonHost() = default;
    virtual std::chrono::nanoseconds now() = 0;  // a monotonic clock
    // Returns early at a stop request.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Whether the daemon was asked to stop (Ctrl-C, SIGTERM and the like).
    virtual bool stop_requested() { return false; }
    // The primary display; none when the capture fails.
    virtual std::optional<win32::ScreenCapture> capture_primary() = 0;
    // None when there is no foreground window or the query fails.
    virtual std::optional<WindowInfo> foreground_window() = 0;
    // Visible top-level windows; 0 when the listing fails.
    virtual uint64_t window_count() = 0;
    virtual win32::OcrEngine& engine() = 0;
};
DaemonHost& system_daemon_host();

// The daemon in this process: writes the pid file, ticks until the stop file
// appears, max_secs pass or a stop request comes (or its lock file is removed
// from under it), removes its files and returns {stopped, ticks,
// snapshots_computed, elapsed_s}. Throws when the pid file cannot be written,
// and Interrupted for a request before it could take up the pid file.
Json run_daemon(const DaemonOptions& options, DaemonHost& host);

// `watch start`: with `foreground` the daemon itself (ended by a stop request,
// it throws StoppedOnRequest with its result); otherwise stops a recorded
// daemon, starts this program with `daemon_args` in the background and
// returns {started, pid, interval_ms, ocr_enabled, dark_auto, cache_path}.
Json watch_start(const DaemonOptions& options, bool foreground, const std::vector<std::string>& daemon_args);
// {running_pid, stale_pid, cache_path, cache}: the pid file's id as
// `running_pid` while its daemon lives, else as `stale_pid` (a daemon killed
// outright leaves its file; `watch stop` removes it). Never fails.
Json watch_status();
// Asks the recorded daemon to end, ends it by force after 300 ms when it is
// still this program, removes the pid and stop files: {stopped, previous_pid}.
// Fails only when the recorded daemon still runs after that (its files kept).
Json watch_stop();

// The `cache` object of `watch status` for a loaded cache file at `now_ms`.
Json cache_summary(const WatchCacheFile& file, uint64_t now_ms);

}  // namespace tovak::watch
