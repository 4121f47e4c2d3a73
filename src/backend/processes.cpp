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
        if (parent != started.end() && parent->second && p.start_time && p.start_time < parent->second) continue;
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

Json kill_with(const ProcessSnapshot& snapshot, const std::string& target, bool tree,
               const std::function<bool(uint32_t)>& terminate, const std::set<uint32_t>& spared) {
    std::vector<uint32_t> matched = match_kill_target(snapshot, target);
    if (matched.empty()) throw Error("No running process matching '" + target + "'");
    std::set<uint32_t> present;
    for (const auto& p : snapshot.processes) present.insert(p.pid);
    Json killed = Json::array(), skipped = Json::array();
    for (uint32_t pid : kill_order(snapshot, matched, tree)) {
        if (!present.count(pid)) continue;
        if (spared.count(pid)) {
            skipped.push_back(pid);
            continue;
        }
        if (terminate(pid) || terminate(pid)) killed.push_back(pid);
    }
    size_t count = killed.size();
    return Json{{"target", target}, {"killed_pids", std::move(killed)}, {"count", count},
                {"skipped_pids", std::move(skipped)}};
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

Json kill_process(const std::string& target, bool tree) {
    ProcessSnapshot snapshot = process_snapshot();
    // Ending this process (or the tovak that relays it, or the shell that waits
    // for it) would cut the command off before it reports anything.
    std::set<uint32_t> spared = self_and_ancestors(snapshot, win32::current_process_id());
    return kill_with(snapshot, target, tree, terminate_pid, spared);
}

}  // namespace tovak::win32_apps
