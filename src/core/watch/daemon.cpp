// The watch daemon: its files, the tick loop, and start, status and stop.
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "backend/executable.h"
#include "backend/files.h"
#include "backend/interrupt.h"
#include "backend/proc_table.h"
#include "backend/process.h"
#include "backend/processes.h"
#include "backend/windows.h"
#include "core/knowledge/knowledge.h"
#include "core/ocr/ocr.h"
#include "core/watch/watch.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/unicode.h"
#include "support/time.h"

namespace tovak::watch {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(to_path(path), ec);
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(to_path(path), ec));
}

// Replaces the pid file whole, so a reader never sees half a number.
void write_pid_text(const std::string& path, const std::string& text) {
    const knowledge::ReplaceOutcome r = knowledge::replace_file_whole(path, text);
    if (r.failed != knowledge::ReplaceStep::done) throw Error(r.os_error);
}

void write_pid_file(const std::string& path, uint32_t pid) { write_pid_text(path, std::to_string(pid)); }

// The pid file's folder with its missing ancestors; throws the system's error.
void make_pid_folder(const std::string& pid_path) {
    const fs::path folder = to_path(pid_path).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error(error_code_text(ec));
}

// Removes the pid file only while it still names `pid`: a daemon started after
// this one has put its own id there.
void remove_own_pid_file(const std::string& path, uint32_t pid) {
    if (read_pid_file(path) == pid) remove_quietly(path);
}

double round3(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// The lines whose centres lie in the window (edges included), renumbered @t1...
std::vector<OcrLine> lines_inside(const std::vector<OcrLine>& lines, const Rect& window) {
    std::vector<OcrLine> out;
    const int64_t left = window.x, top = window.y;
    const int64_t right = left + window.width, bottom = top + window.height;
    for (const OcrLine& line : lines) {
        if (line.rect.center_x < left || line.rect.center_x > right) continue;
        if (line.rect.center_y < top || line.rect.center_y > bottom) continue;
        out.push_back(line);
        out.back().ref = "@t" + std::to_string(out.size());
    }
    return out;
}

bool inside(const Rect& r, const Rect& bounds) {
    if (r.width <= 0 || r.height <= 0) return false;
    return r.x >= bounds.x && r.y >= bounds.y && int64_t{r.x} + r.width <= int64_t{bounds.x} + bounds.width &&
           int64_t{r.y} + r.height <= int64_t{bounds.y} + bounds.height;
}

// Loop state carried from one tick to the next.
struct Previous {
    std::string hash;  // empty before the first tick: the first capture is a change
    bool had_foreground = false;
    uint64_t foreground = 0;
};

// One changed tick's cache file: the screen's entry and the foreground window's.
WatchCacheFile snapshot(const DaemonOptions& options, DaemonHost& host, const win32::ScreenCapture& capture,
                        const std::string& hash, const std::optional<WindowInfo>& fg) {
    const auto work_start = std::chrono::steady_clock::now();
    WatchCacheFile file;
    file.window_count = host.window_count();
    file.active_window = fg;
    if (options.ocr_enabled) {
        const bool hint = knowledge::prefers_dark_ocr(fg ? std::optional(fg->process_name) : std::nullopt,
                                                      fg ? std::optional(fg->title) : std::nullopt);
        const bool dark = hint || (options.dark_auto && is_dark_capture(capture.pixels, capture.width, capture.height));
        const std::string pass = dark ? ocr::kPassDark : ocr::kPassNormal;
        const Rect& b = capture.bounds;
        try {
            RgbaImage image;
            image.width = capture.width;
            image.height = capture.height;
            image.pixels = capture.pixels;
            std::vector<OcrLine> lines;
            if (dark) {
                lines = ocr::rescale_from_2x(
                    ocr::winrt_recognize(host.engine(), ocr::dark_preprocess(image), b.x, b.y, std::nullopt), b.x,
                    b.y);
            } else {
                lines = ocr::winrt_recognize(host.engine(), image, b.x, b.y, std::nullopt);
            }
            const double compute_ms =
                ms_since(work_start);
            const uint64_t stamp = knowledge::now_epoch_ms();
            if (fg && inside(fg->rect, b)) {
                const Rect& w = fg->rect;
                CachedOcrEntry window_entry{
                    frame_hash_crop(capture.pixels, capture.width, static_cast<uint32_t>(w.x - b.x),
                                    static_cast<uint32_t>(w.y - b.y), static_cast<uint32_t>(w.width),
                                    static_cast<uint32_t>(w.height)),
                    w, pass, lines_inside(lines, w), stamp, compute_ms};
                file.entries.push_back({hash, b, pass, std::move(lines), stamp, compute_ms});
                file.entries.push_back(std::move(window_entry));
            } else {
                file.entries.push_back({hash, b, pass, std::move(lines), stamp, compute_ms});
            }
        } catch (const std::exception&) {
            // no recognizer this time: the file still tells the window facts
        }
    }
    file.updated_epoch_ms = knowledge::now_epoch_ms();
    return file;
}

class SystemDaemonHost final : public DaemonHost {
public:
    nanoseconds now() override {
        return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleep(milliseconds duration) override {
        try {
            win32::sleep_unless_interrupted(duration);
        } catch (const win32::Interrupted&) {
            // the loop sees the request at its next test
        }
    }
    bool stop_requested() override { return win32::interrupt_requested() != win32::InterruptKind::none; }
    std::optional<win32::ScreenCapture> capture_primary() override {
        try {
            return win32::capture_screen(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::optional<WindowInfo> foreground_window() override {
        try {
            return win32::foreground_window();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    uint64_t window_count() override {
        try {
            return win32::list_windows(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt).size();
        } catch (const std::exception&) {
            return 0;
        }
    }
    win32::OcrEngine& engine() override { return win32::system_ocr_engine(); }
};

// Whether `pid` runs this program (compared by executable file name): a pid
// file outliving its daemon may name a process that reused the id.
bool runs_this_program(uint32_t pid) {
    if (pid == win32::current_process_id()) return false;
    const auto self = win32::executable_path();
    if (!self) return false;
    const std::string own_name = path_text(to_path(*self).filename());
    for (const win32::ProcessEntry& p : win32::process_table()) {
        if (p.pid == pid) return iequals_ascii(p.exe_name, own_name);
    }
    return false;
}

// Whether a daemon lives: it holds the pid file's lock for its whole life. The
// id in a pid file that outlived its daemon may name another process by now.
bool daemon_lives(const std::string& pid_path) {
    try {
        return win32::FileLock::try_exclusive(pid_path) == nullptr;
    } catch (const std::exception&) {
        return true;  // the lock cannot be tried: keep to what the id names
    }
}

// Whether the daemon recorded as `pid` still runs: the pid file's lock is held
// and the process runs this program.
bool recorded_daemon_runs(const std::string& pid_path, uint32_t pid) {
    return daemon_lives(pid_path) && runs_this_program(pid);
}

// Why a daemon cannot take up `pid_path`: the error of the first of its
// start-up steps (the folder, the lock, the pid file) that fails when tried
// here, for a launcher whose daemon ended before it named itself. None when
// they all succeed, or when another daemon holds the lock. What the trial
// writes is removed again under the lock, before any daemon can name itself.
std::optional<Error> pid_path_problem(const std::string& pid_path) {
    try {
        make_pid_folder(pid_path);
        const win32::FileLock lock(pid_path, win32::FileLock::Mode::try_exclusive);
        if (!lock.held()) return std::nullopt;
        write_pid_text(pid_path, "");
        remove_quietly(pid_path);
        return std::nullopt;
    } catch (const Error& e) {
        return e;
    }
}

Json nullable(std::optional<uint32_t> pid) { return pid ? Json(*pid) : Json(nullptr); }

std::string already_running_text(std::optional<uint32_t> pid) {
    return "A watch daemon is already running" + (pid ? " (pid " + std::to_string(*pid) + ")" : std::string());
}

}  // namespace

std::string watch_pid_path() { return knowledge::tovak_file_path("TOVAK_WATCH_PID_PATH", "watch.pid"); }

std::string watch_stop_path(const std::string& pid_path) {
    fs::path p = to_path(pid_path);
    p.replace_extension("stop");
    return path_text(p);
}

std::optional<uint32_t> parse_pid_text(std::string_view text) {
    std::string_view t = trim_unicode(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::optional<uint32_t> read_pid_file(const std::string& path) {
    try {
        const std::optional<std::string> text = win32::read_file_if_exists(path);
        return text ? parse_pid_text(*text) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool is_dark_capture(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
    const uint64_t area = uint64_t{width} * height;
    if (area == 0 || pixels.size() < 3) return false;
    const uint64_t stride = std::max<uint64_t>(1, area / 2048) * 4;
    uint64_t sum = 0, samples = 0;
    for (uint64_t at = 0; at + 3 <= pixels.size(); at += stride) {
        sum += (77u * pixels[at] + 150u * pixels[at + 1] + 29u * pixels[at + 2]) >> 8;
        ++samples;
    }
    return sum / samples < 95;
}

DaemonHost& system_daemon_host() {
    static SystemDaemonHost host;
    return host;
}

Json run_daemon(const DaemonOptions& options, DaemonHost& host) {
    const std::string pid_path = watch_pid_path();
    const std::string stop_path = watch_stop_path(pid_path);
    const uint32_t own_pid = win32::current_process_id();
    make_pid_folder(pid_path);
    // One daemon at most: the lock is held for this daemon's whole life (the
    // system lets go of it when the process ends, however it ends) and taken
    // before the pid file names it. A daemon being stopped lets go in moments.
    std::optional<win32::FileLock> lock;
    for (const nanoseconds give_up = host.now() + std::chrono::seconds(2);;) {
        lock.emplace(pid_path, win32::FileLock::Mode::try_exclusive);
        if (lock->held()) break;
        lock.reset();
        if (host.stop_requested()) throw win32::Interrupted();
        if (host.now() >= give_up) throw Error(already_running_text(read_pid_file(pid_path)));
        host.sleep(milliseconds(50));
    }
    remove_quietly(stop_path);  // left from an earlier daemon
    write_pid_file(pid_path, own_pid);

    const nanoseconds start = host.now();
    const milliseconds interval(static_cast<int64_t>(std::min<uint64_t>(std::max<uint64_t>(options.interval_ms, 100),
                                                                        uint64_t{1} << 40)));
    Previous previous;
    uint64_t ticks = 0, snapshots = 0;
    std::vector<CachedOcrEntry> written;  // the entries of the last snapshot saved
    bool stopped_by_file = false;
    for (;;) {
        if (exists(stop_path)) {
            stopped_by_file = true;
            break;
        }
        // Ctrl-C, SIGTERM and the like end the daemon as cleanly as its stop file.
        if (host.stop_requested()) break;
        // The lock file was removed (with its folder, say) or replaced: a daemon
        // started since may hold the lock there now, and this one would run on
        // unseen beside it. It leaves, and takes back no file.
        if (!lock->still_at_path()) break;
        if (options.max_secs) {
            const auto whole_secs = std::chrono::duration_cast<std::chrono::seconds>(host.now() - start).count();
            if (static_cast<uint64_t>(whole_secs) >= *options.max_secs) break;
        }
        if (std::optional<win32::ScreenCapture> capture = host.capture_primary()) {
            const std::string hash = frame_hash(*capture);
            const std::optional<WindowInfo> fg = host.foreground_window();
            const bool same_window = fg.has_value() == previous.had_foreground && (!fg || fg->hwnd == previous.foreground);
            if (hash != previous.hash || !same_window) {
                try {
                    WatchCacheFile snap = snapshot(options, host, *capture, hash, fg);
                    save_watch_cache(snap, written);
                    written = std::move(snap.entries);
                } catch (const std::exception&) {
                    // the next change writes again
                }
                ++snapshots;
                previous = {hash, fg.has_value(), fg ? fg->hwnd : 0};
            }
        }
        ++ticks;
        // The pid file names the lock holder: put back what a stop that could
        // not end this process (or anyone else) removed or replaced.
        if (read_pid_file(pid_path) != own_pid && lock->still_at_path()) {
            try {
                write_pid_file(pid_path, own_pid);
            } catch (const std::exception&) {
                // tried again next tick
            }
        }
        host.sleep(interval);
    }
    if (stopped_by_file) remove_quietly(stop_path);
    remove_own_pid_file(pid_path, own_pid);
    const double elapsed = std::chrono::duration<double>(host.now() - start).count();
    return {{"stopped", true}, {"ticks", ticks}, {"snapshots_computed", snapshots}, {"elapsed_s", round3(elapsed)}};
}

Json watch_start(const DaemonOptions& options, bool foreground, const std::vector<std::string>& daemon_args) {
    if (foreground) {
        DaemonHost& host = system_daemon_host();
        Json result = run_daemon(options, host);
        // Ended by the request: the daemon did what it is for, and says what.
        if (host.stop_requested()) throw win32::StoppedOnRequest(std::move(result));
        return result;
    }

    try {
        watch_stop();
    } catch (const Error&) {
        // a daemon that would not end keeps its lock: the new one then says so
    }
    const std::optional<std::string> exe = win32::executable_path();
    if (!exe)
        throw Error::wrap(Error("the system did not report this program's path"), "Failed to locate current tovak binary");
    const uint32_t pid =
        with_context("Failed to spawn background watch daemon", [&] { return win32::spawn_background(*exe, daemon_args); });
    const std::string pid_path = watch_pid_path();
    // The copy names itself in the pid file once it holds the daemon lock. It
    // ends at once when another daemon, started at the same moment, got there
    // first: then that one is reported. One given no time at all names itself
    // only for a moment before it leaves, so it is waited out instead.
    const bool leaves_at_once = options.max_secs == uint64_t{0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::optional<uint32_t> recorded = read_pid_file(pid_path);
        if ((recorded == pid && !leaves_at_once) || std::chrono::steady_clock::now() >= give_up) break;
        if (!runs_this_program(pid)) {
            if (recorded && runs_this_program(*recorded))
                return {{"started", false}, {"already_running", true}, {"pid", *recorded}, {"cache_path", watch_cache_path()}};
            const std::string ended = "The background watch daemon ended as it started";
            if (const std::optional<Error> cause = pid_path_problem(pid_path)) throw Error::wrap(*cause, ended);
            throw Error(ended);
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return {{"started", true},
            {"pid", pid},
            {"interval_ms", options.interval_ms},
            {"ocr_enabled", options.ocr_enabled},
            {"dark_auto", options.dark_auto},
            {"cache_path", watch_cache_path()}};
}

Json cache_summary(const WatchCacheFile& file, uint64_t now_ms) {
    auto age = [now_ms](uint64_t stamp) { return now_ms > stamp ? now_ms - stamp : 0; };
    Json entries = Json::array();
    for (const CachedOcrEntry& e : file.entries) {
        entries.push_back({{"frame_hash", e.frame_hash},
                           {"bounds", win32::rect_to_json(e.bounds)},
                           {"ocr_pass", e.ocr_pass},
                           {"line_count", e.lines.size()},
                           {"compute_ms", round2(e.compute_ms)},
                           {"age_ms", age(e.timestamp_ms)}});
    }
    Json active = nullptr;
    if (const auto& w = file.active_window)
        active = {{"hwnd", w->hwnd}, {"title", w->title}, {"process", w->process_name}};
    return {{"age_ms", age(file.updated_epoch_ms)},
            {"window_count", file.window_count},
            {"active_window", std::move(active)},
            {"entries", std::move(entries)}};
}

Json watch_status() {
    Json cache = nullptr;
    try {
        cache = cache_summary(load_watch_cache(), knowledge::now_epoch_ms());
    } catch (const std::exception&) {
        // no readable cache file
    }
    const std::string pid_path = watch_pid_path();
    const std::optional<uint32_t> recorded = read_pid_file(pid_path);
    // A daemon holds the pid file's lock for its whole life: a file whose
    // lock nobody holds outlived its daemon.
    const bool lives = recorded && daemon_lives(pid_path);
    return {{"running_pid", nullable(lives ? recorded : std::nullopt)},
            {"stale_pid", nullable(lives ? std::nullopt : recorded)},
            {"cache_path", watch_cache_path()},
            {"cache", std::move(cache)}};
}

Json watch_stop() {
    const std::string pid_path = watch_pid_path();
    const std::string stop_path = watch_stop_path(pid_path);
    const std::optional<uint32_t> pid = read_pid_file(pid_path);
    if (pid) {
        // Renamed into place: opened for writing, a FIFO left under that name would wait for a reader.
        (void)win32::try_replace_file(stop_path, "stop");
        std::this_thread::sleep_for(milliseconds(300));
        bool ended_by_force = false;
        try {
            // Held first: while the daemon lives (it holds the pid file's lock) the
            // pid is its own, and the hold keeps it so until the end is done.
            win32_apps::SuspendedProcesses held;
            if (held.hold(*pid, 0) != win32_apps::PidHold::gone && recorded_daemon_runs(pid_path, *pid)) {
                ended_by_force = true;
                held.terminate(*pid);
            }
        } catch (const std::exception&) {
            // gone already, or not ours to end
        }
        // Stopped means ended: a daemon ended by force has left the process
        // table, and no other holds the lock under its id. One that would not
        // end keeps its files: the pid file still names it and the stop file
        // ends it at its next tick.
        auto still_runs = [&] {
            return ended_by_force ? runs_this_program(*pid) : recorded_daemon_runs(pid_path, *pid);
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (still_runs()) {
            if (std::chrono::steady_clock::now() >= give_up)
                throw Error("Failed to stop the watch daemon (pid " + std::to_string(*pid) + "): it still runs");
            std::this_thread::sleep_for(milliseconds(50));
        }
    }
    remove_quietly(pid_path);
    remove_quietly(stop_path);
    return {{"stopped", true}, {"previous_pid", nullable(pid)}};
}

}  // namespace tovak::watch
