#include "backend/interrupt.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace tovak::win32 {

namespace {

// Written by signal handlers: a lock-free atomic, never lowered but by
// clear_interrupt.
std::atomic<int> g_interrupt_kind{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The report of the command in progress and the sleepers' wake-up.
struct ReportState {
    bool active = false;   // a command runs
    bool claimed = false;  // its report is being printed, or has been
    std::function<void()> last_resort;
};
std::mutex g_interrupt_mutex;
std::condition_variable g_interrupt_wake;
ReportState g_report;
// The wakes of WakeOnRequest, under g_interrupt_mutex.
std::map<uint64_t, std::function<void()>> g_wakes;
uint64_t g_next_wake = 1;

bool request_pending() { return g_interrupt_kind.load() != 0; }

}  // namespace

namespace interrupt_detail {

void note_request(InterruptKind kind) {
    int seen = g_interrupt_kind.load();
    const int want = static_cast<int>(kind);
    while (seen < want && !g_interrupt_kind.compare_exchange_weak(seen, want)) {
    }
}

void answer_request() {
    std::unique_lock<std::mutex> lock(g_interrupt_mutex);
    g_interrupt_wake.notify_all();
    for (const auto& [id, wake] : g_wakes) wake();
    auto answered = [] { return !g_report.active || g_report.claimed; };
    if (g_interrupt_wake.wait_for(lock, kInterruptGrace, answered)) return;
    g_report.claimed = true;
    // Printed under the lock: the command's own claim waits until the process ends.
    if (g_report.last_resort) g_report.last_resort();
    end_process_now(kInterruptedExitCode);
}

void wait_for_command_end(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(g_interrupt_mutex);
    g_interrupt_wake.wait_for(lock, limit, [] { return !g_report.active; });
}

}  // namespace interrupt_detail

InterruptKind interrupt_requested() { return static_cast<InterruptKind>(g_interrupt_kind.load()); }

void clear_interrupt() {
    int seen = static_cast<int>(InterruptKind::interrupt);
    if (g_interrupt_kind.compare_exchange_strong(seen, 0)) interrupt_detail::forget_request();
}

void throw_if_interrupted() {
    if (request_pending()) throw Interrupted();
}

void sleep_unless_interrupted(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(g_interrupt_mutex);
    // In slices, so that no length (a wait "for ever") overflows the clock.
    constexpr std::chrono::milliseconds kSlice = std::chrono::hours(1);
    while (duration.count() > 0) {
        const std::chrono::milliseconds slice = std::min(duration, kSlice);
        if (g_interrupt_wake.wait_for(lock, slice, request_pending)) throw Interrupted();
        duration -= slice;
    }
    if (request_pending()) throw Interrupted();
}

WakeOnRequest::WakeOnRequest(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(g_interrupt_mutex);
    if (request_pending()) wake();
    id_ = g_next_wake++;
    g_wakes.emplace(id_, std::move(wake));
}

WakeOnRequest::~WakeOnRequest() {
    std::lock_guard<std::mutex> lock(g_interrupt_mutex);
    g_wakes.erase(id_);
}

CommandReport::CommandReport(std::function<void()> last_resort) {
    std::lock_guard<std::mutex> lock(g_interrupt_mutex);
    g_report = {true, false, std::move(last_resort)};
}

CommandReport::~CommandReport() {
    std::lock_guard<std::mutex> lock(g_interrupt_mutex);
    g_report = {};
    g_interrupt_wake.notify_all();
}

void CommandReport::claim() {
    std::lock_guard<std::mutex> lock(g_interrupt_mutex);
    g_report.claimed = true;
    g_interrupt_wake.notify_all();
}

}  // namespace tovak::win32
