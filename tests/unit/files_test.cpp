// Whole-file replacement of shared state files and the lock beside them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "backend/files.h"
#include "core/knowledge/knowledge.h"
#include "core/session/session.h"
#include "core/web/prefetch.h"
#include "env_guard.h"
#include "scratch_dir.h"
#include "support/error.h"

namespace tovak::win32 {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// What a reader made of `path`: its content, "missing", or its error. Run
// aside, so that a reader that blocks fails the test instead of hanging it.
std::string read_outcome(const std::function<std::optional<std::string>()>& read) {
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
        try {
            const std::optional<std::string> text = read();
            return text ? *text : "missing";
        } catch (const Error& e) {
            return "error: " + e.full_message();
        }
    });
    if (outcome.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader blocked";
        std::_Exit(1);  // the blocked thread cannot be joined
    }
    return outcome.get();
}

TEST(InputFiles, OnlyRegularFilesWithinTheBoundAreRead) {
    test::ScratchDir dir;
    const std::string fifo = dir.file("fifo.json"), folder = dir.file("folder.json"), big = dir.file("big.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    test::write_bytes(big, "x");
    fs::resize_file(big, kMaxInputFileBytes + 1);  // sparse: nothing is written
    test::write_bytes(dir.file("small.json"), "12345");

    using Read = std::function<std::optional<std::string>(const std::string&)>;
    const std::vector<std::pair<const char*, Read>> readers = {
        {"read_file", [](const std::string& p) { return std::optional(read_file(p)); }},
        {"read_file_locked", [](const std::string& p) { return std::optional(read_file_locked(p)); }},
        {"read_file_if_exists", [](const std::string& p) { return read_file_if_exists(p); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        for (const std::string& path : {fifo, folder, std::string("/dev/zero"), std::string("/dev/null")})
            EXPECT_EQ(read_outcome([&] { return read(path); }), "error: '" + path + "' is not a regular file");
        EXPECT_EQ(read_outcome([&] { return read(big); }), "error: '" + big + "' is larger than 64 MB");
        EXPECT_EQ(read_outcome([&] { return read(dir.file("small.json")); }), "12345");
    }
    // A reader may allow less or more; the bound itself is still read.
    EXPECT_EQ(read_outcome([&] { return read_file_if_exists(dir.file("small.json"), 5); }), "12345");
    EXPECT_EQ(read_outcome([&] { return read_file_if_exists(dir.file("small.json"), 4); }),
              "error: '" + dir.file("small.json") + "' is larger than 4 bytes");
    EXPECT_EQ(read_outcome([&] { return read_file_if_exists(dir.file("none.json")); }), "missing");
}

// The appenders meet the same places as the readers: a FIFO nobody reads, one
// that a reader holds open, a device and a folder are refused at once and
// nothing is written to them; a regular file still takes the lines.
TEST(InputFiles, AppendersWriteOnlyToRegularFiles) {
    test::ScratchDir dir;
    const std::string fifo = dir.file("fifo.jsonl"), held = dir.file("held.jsonl"), folder = dir.file("folder.jsonl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
    // A reader of its own: an open for writing would not wait, but the writes
    // would go into the pipe, and a long record would wait for it to drain.
    const int reader = ::open(held.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directories(folder);
    const std::string lines = "{\"a\":1}\n";

    using Append = std::function<std::optional<std::string>(const std::string&)>;
    const std::vector<std::pair<const char*, Append>> appenders = {
        {"append_file", [&](const std::string& p) { append_file(p, lines); return std::optional<std::string>("done"); }},
        {"append_lines",
         [&](const std::string& p) { return std::optional<std::string>(append_lines(p, lines) ? "done" : "none"); }},
    };
    for (const auto& [name, append] : appenders) {
        SCOPED_TRACE(name);
        for (const std::string& path : {fifo, held, folder, std::string("/dev/null")})
            EXPECT_EQ(read_outcome([&] { return append(path); }), "error: '" + path + "' is not a regular file");
        test::write_bytes(dir.file("log.jsonl"), "");
        EXPECT_EQ(read_outcome([&] { return append(dir.file("log.jsonl")); }), "done");
        EXPECT_EQ(test::read_bytes(dir.file("log.jsonl")), lines);
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "a byte reached the FIFO";
    ::close(reader);
}

// A look for JSON objects: "{" first but blanks; a start that is blank so
// far may still be one. A start of "!" cannot be told (the look fails).
FolderLook json_look(size_t first_bytes, uint64_t max_bytes) {
    FolderLook look;
    look.by_name = [](const std::string& name) { return name != "passed-over-by-name.json"; };
    look.first_bytes = first_bytes;
    look.read_on = [](std::string_view start, bool whole) {
        const size_t first = start.find_first_not_of(" \n");
        if (first == std::string_view::npos) return !whole;
        if (start[first] == '!') throw Error("cannot tell");
        return start[first] == '{';
    };
    look.max_bytes = max_bytes;
    return look;
}

// The files a look read, as "name=text" lines in the order given, or its error.
std::string looked(const std::string& folder, const FolderLook& look) {
    return read_outcome([&] {
        std::string out;
        for (const FolderFile& f : read_folder_files(folder, look)) out += f.name + "=" + f.text + "\n";
        return std::optional(out);
    });
}

// A look through a folder reads whole the regular files whose first bytes it
// takes, within its bound; a link counts as the file it leads to. Pipes (and
// links to one), devices, links to nothing or to themselves and folders are
// passed over without blocking; a name that is no UTF-8 is still read, and
// given with U+FFFD in its place.
TEST(FolderLook, ReadsWholeOnlyTheRegularFilesItTakes) {
    test::ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"short.json", "{\"a\":1}"},                  // all of it in the first look
        {"long.json", "{\"text\":\"" + std::string(40, 'x') + "\"}"},
        {"blank-first.json", std::string(20, ' ') + "{}"},  // blank in the first look
        {"blank.txt", "     "},
        {"empty.json", ""},
        {"log.txt", "2024-03-14 INFO {\"a\":1}"},
        {"large.json", "{\"text\":\"" + std::string(100, 'x') + "\"}"},  // over the bound
        {"passed-over-by-name.json", "{}"},
        {"no-utf8-\xff.json", "{\"b\":2}"},
    };
    for (const auto& [name, text] : files) test::write_bytes(dir.file(name), text);
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    fs::create_symlink("pipe.json", dir.file("pipe-link.json"));
    fs::create_symlink("short.json", dir.file("link.json"));
    fs::create_symlink("gone.json", dir.file("dangling.json"));
    fs::create_symlink("loop.json", dir.file("loop.json"));
    fs::create_symlink("/dev/zero", dir.file("device.json"));
    fs::create_directories(dir.file("folder.json"));
    fs::create_symlink("folder.json", dir.file("folder-link.json"));

    std::vector<std::string> lines = test::split_lines(looked(dir.path().string(), json_look(8, 64)));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "blank-first.json=" + std::string(20, ' ') + "{}",
                         "link.json={\"a\":1}",
                         "long.json={\"text\":\"" + std::string(40, 'x') + "\"}",
                         "no-utf8-\xEF\xBF\xBD.json={\"b\":2}",
                         "short.json={\"a\":1}",
                     }));
    EXPECT_EQ(looked(dir.file("none"), json_look(8, 64)), "error: No such file or directory (os error 2)");
}

// Many files are looked at side by side: those read come whole and in the
// listing's order, as one reader would give them. A file that cannot be told
// fails the whole look, wherever it lies.
TEST(FolderLook, ManyFilesComeInTheListingsOrderAndOneFailureFailsTheLook) {
    test::ScratchDir dir;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "file-" + std::to_string(i);
        test::write_bytes(dir.file(name), i % 7 ? std::string(300, 'x') : "{\"n\":" + std::to_string(i) + "}");
    }
    std::string expected;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string text = test::read_bytes(e.path().string());
        if (text[0] == '{') expected += e.path().filename().string() + "=" + text + "\n";
    }
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 86);
    EXPECT_EQ(looked(dir.path().string(), json_look(16, 1024)), expected);

    test::write_bytes(dir.file("file-300"), "!");
    EXPECT_EQ(looked(dir.path().string(), json_look(16, 1024)), "error: cannot tell");
}

TEST(StateFiles, ReplacementKeepsPermissionsFollowsLinksAndLeavesNoTemporaryFile) {
    test::ScratchDir dir;
    const std::string real = dir.file("real.json");
    test::write_bytes(real, "old");
    ::chmod(real.c_str(), 0600);
    fs::create_symlink(real, dir.file("link.json"));

    write_file_atomic(dir.file("link.json"), "new");
    EXPECT_TRUE(fs::is_symlink(dir.file("link.json")));  // the link stays, its target is replaced
    EXPECT_EQ(test::read_bytes(real), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.json", "real.json"}));
}

TEST(StateFiles, FailedStepsNameTheirFileAndLeaveNoTemporaryFile) {
    test::ScratchDir dir;
    fs::create_directories(dir.file("folder.json"));
    const ReplaceOutcome onto_folder = try_replace_file(dir.file("folder.json"), "x");
    EXPECT_EQ(onto_folder.failed, ReplaceStep::rename);
    EXPECT_EQ(onto_folder.where, dir.file("folder.json"));
    EXPECT_EQ(replace_error(onto_folder).message(), "Failed to replace '" + dir.file("folder.json") + "'");
    EXPECT_EQ(replace_error(onto_folder, "ctx").chain(), (std::vector<std::string>{"ctx", onto_folder.os_error}));

    const ReplaceOutcome no_folder = try_replace_file(dir.file("missing/x.json"), "x");
    EXPECT_EQ(no_folder.failed, ReplaceStep::write_temp);
    EXPECT_NE(no_folder.os_error.find("(os error 2)"), std::string::npos) << no_folder.os_error;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder.json"});
}

TEST(StateFiles, UpdateSeesThePresentContentAndMayLeaveItAlone) {
    test::ScratchDir dir;
    const std::string path = dir.file("s.json");
    std::vector<std::optional<std::string>> seen;
    auto record = [&](std::optional<std::string> next) {
        return [&seen, next](const std::optional<std::string>& present) {
            seen.push_back(present);
            return next;
        };
    };
    update_file(path, record(std::nullopt));
    EXPECT_FALSE(fs::exists(path));  // nothing asked to be written
    update_file(path, record("one"));
    update_file(path, record(std::nullopt));
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "one"}));
    EXPECT_EQ(test::read_bytes(path), "one");

    // Errors of the change itself pass unchanged; those of the file get the context.
    EXPECT_THROW(update_file(path, [](const std::optional<std::string>&) -> std::optional<std::string> {
        throw Error("refused");
    }), Error);
    fs::create_directories(dir.file("dir.json"));
    try {
        update_file(dir.file("dir.json"), record("x"), "Failed to open JSON file 'dir.json'");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Failed to open JSON file 'dir.json'");
    }
}

TEST(StateFiles, UnreadableCopiesNeverOverwriteEachOther) {
    test::ScratchDir dir;
    const std::string path = dir.file("q.json");
    const std::string first = keep_unreadable_copy(path, "[1");
    const std::string second = keep_unreadable_copy(path, "[2");
    const std::string third = keep_unreadable_copy(path, "[3");
    EXPECT_EQ(first.rfind(path + ".unreadable_", 0), 0u) << first;
    EXPECT_EQ(test::read_bytes(first), "[1");
    EXPECT_NE(first, second);
    // Within one second the names differ by a count.
    if (second.size() > first.size()) {
        EXPECT_EQ(second, first + "_2");
    }
    EXPECT_EQ(test::read_bytes(second), "[2");
    EXPECT_EQ(test::read_bytes(third), "[3");
}

TEST(StateFiles, ParsedUpdateKeepsUnreadableContentAsideOnlyWhenReplacingIt) {
    test::ScratchDir dir;
    const std::string path = dir.file("n.json");
    auto parse = [](const std::string& text) -> std::optional<int> {
        if (text == "!throws\n") throw Error("not a number");  // parsers that throw count the same
        if (text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos) return std::nullopt;
        return std::stoi(text);
    };
    auto print = [](const int& n) { return std::to_string(n) + "\n"; };
    auto add = [&](int step) {
        update_parsed<int>(path, parse, [step](int& n) {
            n += step;
            return step != 0;
        }, print);
    };
    struct Case {
        const char* present;  // nullptr: no file
        int step;             // 0: the change writes nothing
        const char* after;
        bool kept;
    };
    const Case cases[] = {
        {nullptr, 2, "2\n", false},
        {"40\n", 2, "42\n", false},
        {" \n", 3, "3\n", false},           // blank counts as missing
        {"[torn", 0, "[torn", false},      // left alone, so nothing to keep
        {"[torn", 5, "5\n", true},
        {"!throws\n", 5, "5\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present ? c.present : "(none)");
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        if (c.present) test::write_bytes(path, c.present);
        add(c.step);
        EXPECT_EQ(test::read_bytes(path), c.after);
        std::vector<std::string> copies;
        for (const std::string& name : names_in(dir.path()))
            if (name.rfind("n.json.unreadable_", 0) == 0) copies.push_back(name);
        ASSERT_EQ(copies.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(test::read_bytes(dir.file(copies[0])), c.present);
        }
    }
}

// State files in one folder whose names share a stem (work.json and work.txt,
// work and work.json), each written over and over by a writer of its own at
// the same time: each keeps its own content, since no two share a temporary
// file. Sessions and the state files of one value (configuration, pointer).
TEST(StateFiles, NamesSharingAStemKeepTheirOwnContent) {
    test::EnvGuard env;
    if (fs::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
    struct Kind {
        std::function<void(const std::string&, const std::string&)> write;
        std::function<std::string(const std::string&)> read;
    };
    const Kind session_file = {[](const std::string& path, const std::string& value) {
                                   session::LoadedSession s = session::load_session(path);
                                   s.data.active_window_title = value;
                                   session::touch_and_save(s);
                               },
                               [](const std::string& path) {
                                   return session::load_session(path).data.active_window_title;
                               }};
    const Kind state_file = {[](const std::string& path, const std::string& value) {
                                 session::replace_state_file(path, value, [](std::string_view) { return true; });
                             },
                             [](const std::string& path) { return test::read_bytes(path); }};
    struct Pair {
        const char* first;
        const Kind& first_kind;
        const char* second;
        const Kind& second_kind;
    };
    const Pair pairs[] = {
        {"work.json", session_file, "work.txt", session_file},
        {"work", session_file, "work.json", session_file},
        {"work.json", session_file, "work.txt", state_file},
        {"config.json", state_file, "config.txt", state_file},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(std::string(pair.first) + " and " + pair.second);
        test::ScratchDir dir;
        std::atomic<int> crossed{0};
        auto writer = [&](const std::string& name, const Kind& kind) {
            const std::string path = dir.file(name);
            for (int i = 0; i < 40; ++i) {
                const std::string value = name + " " + std::to_string(i);
                try {
                    kind.write(path, value);
                    if (kind.read(path) != value) ++crossed;
                } catch (const std::exception&) {
                    ++crossed;  // its temporary file renamed away by the other writer
                }
            }
        };
        testing::internal::CaptureStderr();
        std::thread first(writer, pair.first, std::cref(pair.first_kind));
        std::thread second(writer, pair.second, std::cref(pair.second_kind));
        first.join();
        second.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(crossed.load(), 0);
    }
}

// Writers in many threads (each its own lock handle, as separate runs have)
// adding to the same store: every record is there afterwards.
TEST(StateFiles, OverlappingWritersKeepEveryRecord) {
    test::EnvGuard env;
    if (fs::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
    test::ScratchDir dir;
    struct Store {
        const char* env_var;
        std::function<void(int)> add;
        std::function<size_t()> count;
    };
    const Store stores[] = {
        {"TOVAK_KNOWLEDGE_PATH",
         [](int i) { knowledge::record_ocr_hit("app.exe", std::nullopt, "q" + std::to_string(i), "normal", i, i, 10, 10); },
         [] { return knowledge::load_store().apps.at("app").cached_coords.size(); }},
        {"TOVAK_PREFETCH_CACHE_PATH",
         [](int i) { web::record_prefetched_tab(9222, "T" + std::to_string(i), "https://a.com/" + std::to_string(i)); },
         [] { return web::load_prefetch_cache().tabs.size(); }},
    };
    constexpr int kThreads = 4, kEach = 4;
    for (const Store& store : stores) {
        SCOPED_TRACE(store.env_var);
        env.set(store.env_var, dir.file(std::string(store.env_var) + "/state.json"));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < kEach; ++k) store.add(t * kEach + k);
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(store.count(), static_cast<size_t>(kThreads * kEach));
    }
}

// The program's own session commands and ref bindings killed at any moment
// of their run, and in the middle of writing the session file, leave a whole
// session (every part file it names there, holding the table its count says),
// no undo entry lost or doubled, and nothing for the next run to trip over:
// its saves leave only the session file, its lock and the files it names.
TEST(StateFiles, KilledWritersNeverLeaveABrokenFile) {
    test::EnvGuard env;
    // Memory-backed when there is such a folder: what is tested is the order of
    // the steps, not the disk, and flushes to a disk would make the test slow.
    if (fs::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
    test::ScratchDir dir;
    const std::string path = dir.file("session.json");
    const test::ProcessResult r = test::run_program(
        {TOVAK_TEST_KILL_LOOP, path, "16"},
        {{"HOME", dir.file("home")}, {"QUILLON_STORAGE_DIR", dir.file("storage")}, {"TOVAK_CALLER", "test"}}, {},
        std::chrono::seconds(50));
    EXPECT_EQ(r.exit_code, 0) << test::describe(r);
    EXPECT_EQ(r.out, "broken=0\n");
}

}  // namespace
}  // namespace tovak::win32
