#include "backend/processes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "backend/proc_table.h"
#include "backend/windows.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::win32_apps {

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// NaN would break the ordering of the sort.
float sortable(float v) { return std::isnan(v) ? -std::numeric_limits<float>::infinity() : v; }

// A process started before its recorded parent is not its child: the parent's
// pid was reused. Unknown start times (0) never rule a child out.
bool started_after(uint64_t child_start, uint64_t parent_start) {
    return !(parent_start && child_start && child_start < parent_start);
}

}  // namespace

double memory_mb(uint64_t bytes) {
    double mb = static_cast<double>(bytes) / 1048576.0;
    return std::round(mb * 10.0) / 10.0;
}

float cpu_percent(uint64_t process_time, uint64_t system_time, uint32_t processor_count) {
    if (system_time == 0) return 0.0f;
    return 100.0f * static_cast<float>(process_time) / static_cast<float>(system_time) *
           static_cast<float>(processor_count);
}

std::vector<ProcessInfo> select_processes(const ProcessSnapshot& snapshot, const std::vector<WindowOwner>& windows,
                                          const std::optional<std::string>& query, bool windowed,
                                          const std::string& sort, uint64_t limit) {
    std::map<uint32_t, std::vector<std::string>> titles;
    for (const auto& w : windows) titles[w.pid].push_back(w.title);
    std::optional<std::string> q;
    if (query) q = to_lower_unicode(*query);

    std::vector<ProcessInfo> out;
    for (const ProcessRecord& p : snapshot.processes) {
        auto t = titles.find(p.pid);
        if (windowed && t == titles.end()) continue;
        ProcessInfo info;
        info.pid = p.pid;
        info.name = p.name;
        info.exe = p.exe;
        info.memory_mb = memory_mb(p.working_set_bytes);
        info.cpu_percent = cpu_percent(p.cpu_time, snapshot.system_time, snapshot.processor_count);
        if (t != titles.end()) info.window_titles = t->second;
        if (q && !q->empty()) {
            bool hit = contains(to_lower_unicode(info.name), *q) || contains(to_lower_unicode(info.exe), *q) ||
                       std::any_of(info.window_titles.begin(), info.window_titles.end(),
                                   [&](const std::string& title) { return contains(to_lower_unicode(title), *q); });
            if (!hit) continue;
        }
        out.push_back(std::move(info));
    }

    std::string key = to_lower_unicode(sort);
    if (key == "name") {
        std::vector<std::pair<std::string, size_t>> keys;
        for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(to_lower_unicode(out[i].name), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ProcessInfo> sorted;
        sorted.reserve(out.size());
        for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
        out = std::move(sorted);
    } else if (key == "cpu") {
        std::stable_sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
            return sortable(a.cpu_percent) > sortable(b.cpu_percent);
        });
    } else {
        std::stable_sort(out.begin(), out.end(),
                         [](const ProcessInfo& a, const ProcessInfo& b) { return a.memory_mb > b.memory_mb; });
    }
    uint64_t keep = std::max<uint64_t>(limit, 1);
    if (out.size() > keep) out.resize(static_cast<size_t>(keep));
    return out;
}

Json processes_to_json(const std::vector<ProcessInfo>& processes) {
    Json arr = Json::array();
    for (const auto& p : processes) {
        Json cpu = std::isfinite(p.cpu_percent) ? Json(static_cast<double>(p.cpu_percent)) : Json(nullptr);
        arr.push_back(Json{{"pid", p.pid},
                           {"name", p.name},
                           {"exe", p.exe},
                           {"memory_mb", p.memory_mb},
                           {"cpu_percent", cpu},
                           {"window_titles", p.window_titles}});
    }
    return arr;
}

std::optional<uint32_t> parse_pid(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    if (i == text.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

std::vector<uint32_t> match_kill_target(const ProcessSnapshot& snapshot, const std::string& target) {
    std::string trimmed(trim_unicode(target));
    std::vector<uint32_t> out;
    if (trimmed.empty()) return out;
    if (auto pid = parse_pid(trimmed)) {
        for (const auto& p : snapshot.processes)
            if (p.pid == *pid) {
                out.push_back(p.pid);
                break;
            }
        return out;
    }
    std::string needle = to_lower_unicode(trimmed);
    for (const auto& p : snapshot.processes)
        if (contains(to_lower_unicode(p.name), needle)) out.push_back(p.pid);
    return out;
}

std::vector<uint32_t> kill_order(const ProcessSnapshot& snapshot, const std::vector<uint32_t>& matched, bool tree) {
    if (!tree) return matched;
    std::map<uint32_t, uint64_t> started;
    for (const auto& p : snapshot.processes) started.emplace(p.pid, p.start_time);
    std::multimap<uint32_t, uint32_t> children;  // parent -> child, in table order
    for (const auto& p : snapshot.processes) {
        if (p.pid == p.parent_pid) continue;
        auto parent = started.find(p.parent_pid);
        if (parent != started.end() && !started_after(p.start_time, parent->second)) continue;
        children.emplace(p.parent_pid, p.pid);
    }
    std::vector<uint32_t> stack = matched, order;
    std::set<uint32_t> visited;
    while (!stack.empty()) {
        uint32_t pid = stack.back();
        stack.pop_back();
        if (!visited.insert(pid).second) continue;
        auto [b, e] = children.equal_range(pid);
        for (auto it = b; it != e; ++it) stack.push_back(it->second);
        order.push_back(pid);
    }
    std::reverse(order.begin(), order.end());
    return order;
}

std::set<uint32_t> self_and_ancestors(const ProcessSnapshot& snapshot, uint32_t self) {
    std::map<uint32_t, const ProcessRecord*> by_pid;
    for (const auto& p : snapshot.processes) by_pid.emplace(p.pid, &p);
    std::set<uint32_t> out{self};
    uint32_t pid = self;
    for (;;) {
        auto it = by_pid.find(pid);
        if (it == by_pid.end()) break;
        const ProcessRecord& child = *it->second;
        auto parent = by_pid.find(child.parent_pid);
        if (parent == by_pid.end() || child.parent_pid == pid) break;
        // A parent that started after its child holds a reused pid: not an ancestor.
        if (parent->second->start_time && child.start_time && child.start_time < parent->second->start_time) break;
        if (!out.insert(child.parent_pid).second) break;  // a loop in the table
        pid = child.parent_pid;
    }
    return out;
}

namespace {

// One `process kill --tree`: the tree as found so far and what was done to it.
class TreeKill {
public:
    TreeKill(const KillOps& ops, const std::set<uint32_t>& spared) : ops_(ops), spared_(spared) {}

    // The first snapshot's tree: the matched pids and everything below them.
    void begin(const ProcessSnapshot& first, const std::vector<uint32_t>& matched) {
        std::vector<uint32_t> order = kill_order(first, matched, true);
        std::reverse(order.begin(), order.end());  // parents first
        note_starts(first);
        for (uint32_t pid : order) add(pid);
    }

    // Suspends, looks again, ends; repeats while processes show up below the tree.
    void run(Json& killed, Json& skipped, std::vector<uint32_t>& refused) {
        // Bounded only against a tree that keeps starting processes it cannot
        // stop; a suspended tree settles in one or two rounds.
        for (int round = 0; round < 100 && next_ < members_.size(); ++round) {
            for (;;) {
                for (; suspended_upto_ < members_.size(); ++suspended_upto_) {
                    uint32_t pid = members_[suspended_upto_];
                    if (spared_.count(pid)) continue;
                    if (ops_.hold(pid, start_[pid]) == PidHold::gone) {
                        gone_.insert(pid);
                        continue;
                    }
                    if (ops_.suspend(pid)) suspended_.insert(pid);
                }
                if (!grow(ops_.snapshot())) break;
            }
            // Children before their parents, as in a plain tree kill.
            for (size_t i = members_.size(); i-- > next_;) {
                uint32_t pid = members_[i];
                if (spared_.count(pid)) {
                    skipped.push_back(pid);
                } else if (gone_.count(pid)) {
                    continue;
                } else if (ops_.terminate(pid) || ops_.terminate(pid)) {
                    killed.push_back(pid);
                } else {
                    refused.push_back(pid);
                    if (suspended_.count(pid)) ops_.resume(pid);
                }
            }
            next_ = members_.size();
            // What a process that could not be suspended started meanwhile.
            grow(ops_.snapshot());
        }
    }

private:
    void note_starts(const ProcessSnapshot& s) {
        for (const auto& p : s.processes) start_.emplace(p.pid, p.start_time);
    }

    void add(uint32_t pid) {
        if (known_.insert(pid).second) members_.push_back(pid);
    }
    void add(const ProcessRecord& p) {
        add(p.pid);
        start_[p.pid] = p.start_time;  // this process's, not an earlier one's under the same pid
    }

    // Adds the processes of `s` that are new below the tree (not below a
    // spared process); true when there were any.
    bool grow(const ProcessSnapshot& s) {
        note_starts(s);
        std::map<uint32_t, uint64_t> now;  // start times in this snapshot
        for (const auto& p : s.processes) now.emplace(p.pid, p.start_time);
        const size_t before = members_.size();
        for (bool found = true; found;) {
            found = false;
            for (const auto& p : s.processes) {
                if (known_.count(p.pid) || p.pid == p.parent_pid || !known_.count(p.parent_pid)) continue;
                if (spared_.count(p.parent_pid)) continue;
                const uint64_t parent_start = start_[p.parent_pid];
                if (!started_after(p.start_time, parent_start)) continue;
                // A member that ended and whose pid another process took since.
                auto current = now.find(p.parent_pid);
                if (current != now.end() && current->second && parent_start && current->second != parent_start)
                    continue;
                add(p);
                found = true;
            }
        }
        return members_.size() != before;
    }

    const KillOps& ops_;
    const std::set<uint32_t>& spared_;
    std::vector<uint32_t> members_;  // parents before their children
    std::set<uint32_t> known_, suspended_;
    std::set<uint32_t> gone_;  // members whose pid no longer names them
    std::map<uint32_t, uint64_t> start_;  // a member's start time, else the first seen for the pid
    size_t suspended_upto_ = 0;           // members_ up to here were offered to suspend
    size_t next_ = 0;                     // members_ from here on are not ended yet
};

bool runs(const ProcessSnapshot& s, uint32_t pid) {
    return std::any_of(s.processes.begin(), s.processes.end(), [&](const ProcessRecord& p) { return p.pid == pid; });
}

}  // namespace

void end_process(uint32_t pid, const KillOps& ops) {
    // Held while it is ended, so that the pid cannot pass to another process in between.
    if (ops.hold(pid, 0) == PidHold::gone) return;
    if (ops.terminate(pid) || ops.terminate(pid) || !runs(ops.snapshot(), pid)) return;
    throw Error("Could not end the process " + std::to_string(pid) + ": still running after two attempts");
}

Json kill_with(const std::string& target, bool tree, const KillOps& ops, const std::set<uint32_t>& spared) {
    const ProcessSnapshot first = ops.snapshot();
    std::vector<uint32_t> matched = match_kill_target(first, target);
    if (matched.empty()) throw Error("No running process matching '" + target + "'");
    Json killed = Json::array(), skipped = Json::array();
    std::vector<uint32_t> refused;  // twice refused
    if (tree) {
        TreeKill kill(ops, spared);
        kill.begin(first, matched);
        kill.run(killed, skipped, refused);
    } else {
        std::map<uint32_t, uint64_t> started;
        for (const auto& p : first.processes) started.emplace(p.pid, p.start_time);
        for (uint32_t pid : matched) {
            if (spared.count(pid)) {
                skipped.push_back(pid);
            } else if (ops.hold(pid, started[pid]) == PidHold::gone) {
                continue;
            } else if (ops.terminate(pid) || ops.terminate(pid)) {
                killed.push_back(pid);
            } else {
                refused.push_back(pid);
            }
        }
    }
    // A refused pid that has gone meanwhile ended on its own: no failure.
    Json failed = Json::array();
    if (!refused.empty()) {
        const ProcessSnapshot now = ops.snapshot();
        for (uint32_t pid : refused)
            if (runs(now, pid)) failed.push_back(pid);
    }
    if (killed.empty() && !failed.empty()) {
        std::string pids;
        for (const Json& pid : failed) pids += (pids.empty() ? "" : ", ") + std::to_string(pid.get<uint32_t>());
        throw Error("Could not end the process" + std::string(failed.size() == 1 ? " " : "es ") + pids +
                    " matching '" + target + "': still running after two attempts");
    }
    size_t count = killed.size();
    return Json{{"target", target},
                {"killed_pids", std::move(killed)},
                {"count", count},
                {"skipped_pids", std::move(skipped)},
                {"failed_pids", std::move(failed)}};
}

std::vector<WindowOwner> visible_window_owners() {
    std::vector<WindowOwner> out;
    try {
        for (const WindowInfo& w : win32::list_windows(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt))
            out.push_back({w.pid, w.title});
    } catch (const std::exception&) {
        out.clear();  // no titles for anyone rather than a partial list
    }
    return out;
}

std::vector<ProcessInfo> list_processes(const std::optional<std::string>& query, bool windowed,
                                        const std::string& sort, uint64_t limit) {
    std::vector<WindowOwner> windows = visible_window_owners();
    ProcessSnapshot snapshot = process_snapshot();
    return select_processes(snapshot, windows, query, windowed, sort, limit);
}

namespace {

KillOps system_kill_ops(SuspendedProcesses& held, bool directly = false) {
    return {.snapshot = process_snapshot,
            .hold = [&held](uint32_t pid, uint64_t start_time) { return held.hold(pid, start_time); },
            .suspend = [&held](uint32_t pid) { return held.suspend(pid); },
            .resume = [&held](uint32_t pid) { held.resume(pid); },
            .terminate = [&held, directly](uint32_t pid) {
                return directly ? held.terminate_directly(pid) : held.terminate(pid);
            }};
}

}  // namespace

Json kill_process(const std::string& target, bool tree) {
    // Ending this process (or the tovak that relays it, or the shell that waits
    // for it) would cut the command off before it reports anything.
    const std::set<uint32_t> spared = self_and_ancestors(process_snapshot(), win32::current_process_id());
    SuspendedProcesses held;
    return kill_with(target, tree, system_kill_ops(held), spared);
}

void end_process(uint32_t pid) {
    SuspendedProcesses held;
    end_process(pid, system_kill_ops(held));
}

std::vector<uint32_t> end_process_tree(uint32_t root) {
    // By pid alone: the lighter table does.
    const std::set<uint32_t> spared = self_and_ancestors(process_tree_snapshot(), win32::current_process_id());
    SuspendedProcesses held;
    std::vector<uint32_t> out;
    try {
        KillOps ops = system_kill_ops(held, true);
        ops.snapshot = process_tree_snapshot;
        const Json done = kill_with(std::to_string(root), true, ops, spared);
        for (const Json& pid : done["killed_pids"]) out.push_back(pid.get<uint32_t>());
    } catch (const Error&) {
        // already gone
    }
    return out;
}

}  // namespace tovak::win32_apps
