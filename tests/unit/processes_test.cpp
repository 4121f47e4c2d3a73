#include "backend/processes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "support/error.h"

using namespace tovak;
using namespace tovak::win32_apps;
using Pids = std::vector<uint32_t>;

namespace {

ProcessRecord rec(uint32_t pid, uint32_t parent, std::string name, uint64_t mib_tenths = 0, uint64_t cpu = 0,
                  uint64_t start = 0) {
    ProcessRecord r;
    r.pid = pid;
    r.parent_pid = parent;
    r.name = std::move(name);
    r.exe = "C:\\Apps\\" + r.name;
    r.working_set_bytes = mib_tenths * 1048576 / 10;
    r.cpu_time = cpu;
    r.start_time = start;
    return r;
}

// 100 <- 200 <- 300 (grandchild), 100 <- 201; 500 unrelated.
ProcessSnapshot family() {
    ProcessSnapshot s;
    s.processes = {rec(500, 1, "explorer.exe", 900), rec(300, 200, "child-of-child.exe", 10),
                   rec(100, 1, "notepad.exe", 50),  rec(200, 100, "helper.exe", 20),
                   rec(201, 100, "OneNote.exe", 300), rec(1234, 1, "svc.exe", 70)};
    s.system_time = 1000;
    s.processor_count = 2;
    return s;
}

std::vector<uint32_t> pids_of(const std::vector<ProcessInfo>& v) {
    std::vector<uint32_t> out;
    for (const auto& p : v) out.push_back(p.pid);
    return out;
}

}  // namespace

TEST(ProcessKill, TargetsMatchPidsOnlyAsNumbersAndNamesCaseInsensitively) {
    ProcessSnapshot s = family();
    s.processes.push_back(rec(77, 1, "app1234.exe"));
    EXPECT_EQ(match_kill_target(s, "1234"), Pids{1234});
    EXPECT_EQ(match_kill_target(s, " +1234 "), Pids{1234});
    EXPECT_EQ(match_kill_target(s, "9999"), Pids{});   // no fallback to the name app1234.exe
    EXPECT_EQ(match_kill_target(s, "4294967296"), Pids{});  // too big for a pid: a name, matching none
    EXPECT_EQ(match_kill_target(s, "NOTE"), (Pids{100, 201}));  // notepad.exe and OneNote.exe
    EXPECT_EQ(match_kill_target(s, "notepad.exe"), Pids{100});
    EXPECT_EQ(match_kill_target(s, " "), Pids{});
    EXPECT_EQ(match_kill_target(s, ""), Pids{});

    EXPECT_EQ(parse_pid("+7"), 7u);
    EXPECT_EQ(parse_pid("4294967295"), 4294967295u);
    EXPECT_FALSE(parse_pid("-7"));
    EXPECT_FALSE(parse_pid("+"));
    EXPECT_FALSE(parse_pid("12a"));
}

TEST(ProcessKill, TreeOrderEndsDescendantsFirst) {
    ProcessSnapshot s = family();
    EXPECT_EQ(kill_order(s, {100}, false), Pids{100});
    Pids order = kill_order(s, {100}, true);
    ASSERT_EQ(order.size(), 4u);
    auto pos = [&](uint32_t pid) { return std::find(order.begin(), order.end(), pid) - order.begin(); };
    EXPECT_LT(pos(300), pos(200));  // grandchild before its parent
    EXPECT_LT(pos(200), pos(100));  // parent before the matched process
    EXPECT_LT(pos(201), pos(100));
    EXPECT_EQ(order.back(), 100u);
    // A process listed under both matches is ended once.
    EXPECT_EQ(kill_order(s, {100, 200}, true).size(), 4u);
}

TEST(ProcessKill, ReusedParentPidIsNoChild) {
    ProcessSnapshot s;
    // 20 names 10 as its parent but started before it: 10's pid was reused.
    s.processes = {rec(10, 1, "a.exe", 0, 0, 500), rec(20, 10, "b.exe", 0, 0, 100), rec(30, 10, "c.exe", 0, 0, 600)};
    EXPECT_EQ(kill_order(s, {10}, true), (Pids{30, 10}));
}

// A process table that lives while a kill runs: an ended process leaves it, a
// suspended one starts nothing, and a shell starts its next command when its
// running one ends (as cmd /c "a & b" does).
struct LiveTable {
    ProcessSnapshot table;
    std::map<uint32_t, std::vector<ProcessRecord>> next_commands;  // shell pid -> commands still to start
    std::set<uint32_t> suspended, resumed, refuse_to_end;
    std::optional<ProcessSnapshot> first;  // what the kill's first look sees, when not `table`
    std::vector<uint32_t> held;
    bool can_suspend = true;
    uint64_t clock = 1000;
    std::vector<std::string> calls;  // "suspend 10", "end 11", in order

    bool alive(uint32_t pid) const {
        return std::any_of(table.processes.begin(), table.processes.end(), [&](const auto& p) { return p.pid == pid; });
    }
    KillOps ops() {
        return {.snapshot =
                    [this] {
                        ProcessSnapshot s = first.value_or(table);
                        first.reset();
                        return s;
                    },
                .hold =
                    [this](uint32_t pid, uint64_t start_time) {
                        const auto p = std::find_if(table.processes.begin(), table.processes.end(),
                                                    [&](const auto& r) { return r.pid == pid; });
                        if (p == table.processes.end() || (start_time && p->start_time != start_time))
                            return PidHold::gone;
                        held.push_back(pid);
                        return PidHold::held;
                    },
                .suspend =
                    [this](uint32_t pid) {
                        calls.push_back("suspend " + std::to_string(pid));
                        if (!can_suspend || !alive(pid)) return false;
                        suspended.insert(pid);
                        return true;
                    },
                .resume =
                    [this](uint32_t pid) {
                        calls.push_back("resume " + std::to_string(pid));
                        suspended.erase(pid);
                        resumed.insert(pid);
                    },
                .terminate = [this](uint32_t pid) { return end(pid); }};
    }
    bool end(uint32_t pid) {
        calls.push_back("end " + std::to_string(pid));
        if (refuse_to_end.count(pid) || !alive(pid)) return false;
        uint32_t parent = 0;
        std::erase_if(table.processes, [&](const auto& p) { return p.pid == pid && (parent = p.parent_pid, true); });
        // The shell that waited for it goes on with its next command, unless it is suspended.
        auto next = next_commands.find(parent);
        if (alive(parent) && !suspended.count(parent) && next != next_commands.end() && !next->second.empty()) {
            ProcessRecord r = next->second.front();
            next->second.erase(next->second.begin());
            r.start_time = ++clock;
            table.processes.push_back(r);
        }
        return true;
    }
};

// cmd.exe 10 running ping 11, with ping 12 and then ping 13 still to come.
LiveTable shell_running_pings() {
    LiveTable t;
    t.table.processes = {rec(1, 0, "explorer.exe", 0, 0, 1), rec(10, 1, "cmd.exe", 0, 0, 100),
                         rec(11, 10, "ping.exe", 0, 0, 200), rec(99, 1, "other.exe", 0, 0, 50)};
    t.next_commands[10] = {rec(12, 10, "ping.exe"), rec(13, 10, "ping.exe")};
    return t;
}

TEST(ProcessKill, FailedKillsAreRetriedOnceAndReported) {
    LiveTable t;
    t.table = family();
    t.refuse_to_end = {201};  // OneNote refuses to end
    Json r = kill_with("note", false, t.ops());
    EXPECT_EQ(r, (Json{{"target", "note"},
                       {"killed_pids", {100}},
                       {"count", 1},
                       {"skipped_pids", Json::array()},
                       {"failed_pids", {201}}}));
    EXPECT_EQ(t.calls, (std::vector<std::string>{"end 100", "end 201", "end 201"}));

    // Nothing ended: the kill fails, and says which process still runs.
    LiveTable alone;
    alone.table = family();
    alone.refuse_to_end = {201};
    try {
        kill_with("201", false, alone.ops());
        ADD_FAILURE() << "no error for a process that refused to end";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "Could not end the process 201 matching '201': still running after two attempts");
    }
    // A refused pid that is gone by then ended on its own: no failure, nothing claimed.
    LiveTable gone;
    gone.table = family();
    KillOps ops = gone.ops();
    ops.terminate = [&](uint32_t pid) {
        std::erase_if(gone.table.processes, [&](const auto& p) { return p.pid == pid; });
        return false;
    };
    EXPECT_EQ(kill_with("201", false, ops)["failed_pids"], Json::array());

    for (const char* target : {" ", "9999"}) {
        LiveTable none;
        none.table = family();
        try {
            kill_with(target, true, none.ops());
            ADD_FAILURE() << "no error for '" << target << "'";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_message(), std::string("No running process matching '") + target + "'");
        }
        EXPECT_TRUE(none.calls.empty()) << target;
        EXPECT_EQ(none.table.processes.size(), family().processes.size());
    }
}

// Ending one named process (a window's, forced): refusals are retried once and
// fail only while the process still runs.
TEST(ProcessKill, EndingOneProcessFailsOnlyWhileItStillRuns) {
    LiveTable t;
    t.table = family();
    end_process(100, t.ops());
    EXPECT_FALSE(t.alive(100));

    t.refuse_to_end = {201};
    try {
        end_process(201, t.ops());
        ADD_FAILURE() << "no error for a process that refused to end";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "Could not end the process 201: still running after two attempts");
    }
    EXPECT_EQ(t.calls, (std::vector<std::string>{"end 100", "end 201", "end 201"}));
    EXPECT_NO_THROW(end_process(4242, t.ops()));  // gone already
}

// The tree's root goes on starting commands while its children are ended: the
// kill must leave nothing of it, whether or not processes can be suspended.
TEST(ProcessKill, TreeLeavesNothingThatTheTreeStartsMeanwhile) {
    struct Case {
        const char* name;
        bool can_suspend;
    } cases[] = {{"suspended first", true}, {"no suspension", false}};
    for (const auto& c : cases) {
        LiveTable t = shell_running_pings();
        t.can_suspend = c.can_suspend;
        Json r = kill_with("10", true, t.ops());
        std::vector<uint32_t> left;
        for (const auto& p : t.table.processes) left.push_back(p.pid);
        EXPECT_EQ(left, (Pids{1, 99})) << c.name;  // the other processes stay
        const Pids killed = r["killed_pids"].get<Pids>();
        EXPECT_EQ(r["count"], killed.size()) << c.name;
        // Every ended pid was a live process of the tree, each ended once.
        EXPECT_EQ(std::set<uint32_t>(killed.begin(), killed.end()).size(), killed.size()) << c.name;
        EXPECT_TRUE(std::find(killed.begin(), killed.end(), 10u) != killed.end()) << c.name;
        EXPECT_TRUE(std::find(killed.begin(), killed.end(), 11u) != killed.end()) << c.name;
        EXPECT_TRUE(t.resumed.empty()) << c.name;
    }
    // Suspended first, the shell starts nothing: the child, then the shell.
    LiveTable t = shell_running_pings();
    EXPECT_EQ(kill_with("cmd", true, t.ops())["killed_pids"], (Json{11, 10}));
    EXPECT_EQ(t.calls, (std::vector<std::string>{"suspend 10", "suspend 11", "end 11", "end 10"}));
}

// A matched process that ends between the kill's look at the table and its
// end, its pid taken by another process meanwhile: that other process is
// left alone, by name, by pid and inside a tree.
TEST(ProcessKill, APidTakenByAnotherProcessSinceTheLookIsLeftAlone) {
    struct Case {
        const char* target;
        bool tree;
        uint32_t reused;
        Pids killed;
    } cases[] = {
        {"note", false, 201, {100}},  // OneNote ended; notepad is still ended
        {"201", false, 201, {}},
        {"100", true, 200, {300, 201, 100}},  // helper ended; its child and the rest of the tree go
    };
    for (const auto& c : cases) {
        LiveTable t;
        t.table.processes = {rec(1, 0, "explorer.exe", 0, 0, 1),         rec(100, 1, "notepad.exe", 0, 0, 10),
                             rec(200, 100, "helper.exe", 0, 0, 20),      rec(201, 100, "OneNote.exe", 0, 0, 21),
                             rec(300, 200, "child-of-child.exe", 0, 0, 30)};
        t.first = t.table;
        for (auto& p : t.table.processes)
            if (p.pid == c.reused) p = rec(c.reused, 1, "intruder.exe", 0, 0, 500);
        const Json r = kill_with(c.target, c.tree, t.ops());
        EXPECT_EQ(r["killed_pids"], Json(c.killed)) << c.target;
        EXPECT_EQ(r["failed_pids"], Json::array()) << c.target;
        EXPECT_TRUE(t.alive(c.reused)) << c.target;
        EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "end " + std::to_string(c.reused)), 0) << c.target;
        EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "suspend " + std::to_string(c.reused)), 0) << c.target;
    }
}

TEST(ProcessKill, ATreeMemberThatCannotBeEndedIsResumed) {
    LiveTable t = shell_running_pings();
    t.refuse_to_end = {11};
    Json r = kill_with("10", true, t.ops());
    EXPECT_EQ(r["killed_pids"], Json{10});
    EXPECT_EQ(r["failed_pids"], Json{11});
    EXPECT_EQ(t.resumed, std::set<uint32_t>{11});
    EXPECT_TRUE(t.alive(11));
    EXPECT_FALSE(t.alive(12));  // the shell was suspended when its child was tried
}

TEST(ProcessKill, OwnProcessAndItsAncestorsAreSkipped) {
    // 700 (a shell) <- 710 (the relaying tovak) <- 720 (this tovak) <- 730 (its child).
    ProcessSnapshot s = family();
    s.processes.push_back(rec(700, 1, "cmd.exe", 0, 0, 10));
    s.processes.push_back(rec(710, 700, "tovak.exe", 0, 0, 20));
    s.processes.push_back(rec(720, 710, "tovak.exe", 0, 0, 30));
    s.processes.push_back(rec(730, 720, "fixture.exe", 0, 0, 40));
    const std::set<uint32_t> spared = self_and_ancestors(s, 720);
    EXPECT_EQ(spared, (std::set<uint32_t>{720, 710, 700}));  // 1 is not in the table

    struct Case {
        std::string target;
        bool tree;
        Pids killed, skipped;
    } cases[] = {
        {"tovak", false, {}, {710, 720}},
        {"720", false, {}, {720}},
        {"700", true, {730}, {720, 710, 700}},  // the tree below us still goes
        {"730", false, {730}, {}},
    };
    for (const auto& c : cases) {
        LiveTable t;
        t.table = s;
        Json r = kill_with(c.target, c.tree, t.ops(), spared);
        EXPECT_EQ(r["killed_pids"], Json(c.killed)) << c.target;
        EXPECT_EQ(r["skipped_pids"], Json(c.skipped)) << c.target;
        EXPECT_EQ(r["count"], c.killed.size()) << c.target;
        for (uint32_t pid : spared) {
            EXPECT_TRUE(t.alive(pid)) << c.target << " ended " << pid;
            EXPECT_FALSE(t.suspended.count(pid)) << c.target << " suspended " << pid;
        }
    }

    // What this process starts while it kills (taskkill) is not part of the tree.
    LiveTable t;
    t.table = s;
    t.next_commands[720] = {rec(740, 720, "taskkill.exe")};
    t.next_commands[730] = {};
    auto ops = t.ops();
    ops.terminate = [&](uint32_t pid) {
        if (!t.alive(740)) t.table.processes.push_back(rec(740, 720, "taskkill.exe", 0, 0, ++t.clock));
        return t.end(pid);
    };
    EXPECT_EQ(kill_with("700", true, ops, spared)["killed_pids"], Json{730});
    EXPECT_TRUE(t.alive(740));

    // A recorded parent that started after the child is a reused pid, not an ancestor.
    ProcessSnapshot reused;
    reused.processes = {rec(10, 1, "late.exe", 0, 0, 900), rec(20, 10, "tovak.exe", 0, 0, 100)};
    EXPECT_EQ(self_and_ancestors(reused, 20), std::set<uint32_t>{20});
    // A loop in the table ends the walk.
    ProcessSnapshot loop;
    loop.processes = {rec(10, 20, "a.exe"), rec(20, 10, "b.exe")};
    EXPECT_EQ(self_and_ancestors(loop, 10), (std::set<uint32_t>{10, 20}));
}

TEST(ProcessList, FiltersSortsAndLimits) {
    ProcessSnapshot s = family();
    std::vector<WindowOwner> windows = {{500, "Visual Studio Code"}, {100, "Untitled - Notepad"}, {100, ""}};

    EXPECT_EQ(pids_of(select_processes(s, windows, std::nullopt, false, "memory", 50)),
              (Pids{500, 201, 1234, 100, 200, 300}));
    EXPECT_EQ(pids_of(select_processes(s, windows, std::nullopt, false, "size", 50)),
              (Pids{500, 201, 1234, 100, 200, 300}));
    EXPECT_EQ(pids_of(select_processes(s, windows, std::nullopt, false, "NAME", 50)),
              (Pids{300, 500, 200, 100, 201, 1234}));
    EXPECT_EQ(select_processes(s, windows, std::nullopt, false, "memory", 0).size(), 1u);
    EXPECT_EQ(select_processes(s, windows, std::nullopt, false, "memory", 2).size(), 2u);

    // The query matches the name, the path or a window title, ignoring case.
    EXPECT_EQ(pids_of(select_processes(s, windows, std::string("CODE"), false, "name", 50)), Pids{500});
    EXPECT_EQ(pids_of(select_processes(s, windows, std::string("apps\\svc"), false, "name", 50)), Pids{1234});
    EXPECT_EQ(select_processes(s, windows, std::string(""), false, "name", 50).size(), 6u);
    EXPECT_TRUE(select_processes(s, windows, std::string("zzz"), false, "name", 50).empty());

    // Windowed keeps only window owners, an empty title included.
    auto windowed = select_processes(s, windows, std::nullopt, true, "name", 50);
    EXPECT_EQ(pids_of(windowed), (Pids{500, 100}));
    EXPECT_EQ(windowed[1].window_titles, (std::vector<std::string>{"Untitled - Notepad", ""}));
}

TEST(ProcessList, CpuShareSortAndJson) {
    ProcessSnapshot s;
    s.processes = {rec(1, 0, "idle.exe", 0, 0), rec(2, 0, "busy.exe", 0, 250), rec(3, 0, "mid.exe", 0, 50)};
    s.system_time = 1000;
    s.processor_count = 4;
    auto list = select_processes(s, {}, std::nullopt, false, "cpu", 50);
    EXPECT_EQ(pids_of(list), (Pids{2, 3, 1}));
    EXPECT_FLOAT_EQ(list[0].cpu_percent, 100.0f);  // 250 of 1000 over 4 processors
    EXPECT_EQ(list[2].cpu_percent, 0.0f);
    EXPECT_EQ(cpu_percent(5, 0, 8), 0.0f);

    EXPECT_EQ(memory_mb(1572864), 1.5);
    EXPECT_EQ(memory_mb(262144), 0.3);  // 0.25 MiB: halves round away from zero
    EXPECT_EQ(memory_mb(0), 0.0);

    ProcessInfo p;
    p.pid = 9;
    p.name = "x.exe";
    p.cpu_percent = 0.1f;
    p.memory_mb = 12.5;
    Json j = processes_to_json({p})[0];
    EXPECT_EQ(j["cpu_percent"].get<double>(), 0.10000000149011612);
    EXPECT_EQ(j["window_titles"], Json::array());
    EXPECT_EQ(j["memory_mb"], 12.5);
    p.cpu_percent = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(processes_to_json({p})[0]["cpu_percent"].is_null());
}
