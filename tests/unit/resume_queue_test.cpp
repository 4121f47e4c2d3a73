// The resume task record, the queue file and its locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "backend/files.h"
#include "core/resume/resume.h"
#include "env_guard.h"
#include "error_text.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "support/json_strict.h"

namespace tovak::resume {
namespace {

namespace fs = std::filesystem;

ResumeTask sample_task() {
    ResumeTask t;
    t.id = "res_20260301_091502_1";
    t.status = "pending";
    t.created_at = "2026-03-01T09:15:02.123+09:00";
    t.agent = "codex";
    t.resolved_bin = std::vector<std::string>{"C:\\node.exe", "C:\\codex.js"};
    t.prompt = "fix \"it\"\n\x01 ü";
    t.command = "";
    t.cwd = "C:\\work";
    t.model = "m";
    t.continue_last = true;
    t.note = "";
    t.attempts = 1;
    t.max_attempts = 2;
    t.owner_env = {{"PATH", "C:\\bin"}};
    t.log_file = "C:\\logs\\resume_res_20260301_091502_1.log";
    t.returncode = -1073741819;
    t.elapsed_ms = 1500.0;
    return t;
}

const char* const kSampleText = R"([
  {
    "id": "res_20260301_091502_1",
    "status": "pending",
    "created_at": "2026-03-01T09:15:02.123+09:00",
    "agent": "codex",
    "resolved_bin": [
      "C:\\node.exe",
      "C:\\codex.js"
    ],
    "prompt": "fix \"it\"\n\u0001 ü",
    "command": "",
    "cwd": "C:\\work",
    "model": "m",
    "effort": null,
    "conversation_id": null,
    "continue_last": true,
    "note": "",
    "attempts": 1,
    "max_attempts": 2,
    "owner_env": {
      "PATH": "C:\\bin"
    },
    "log_file": "C:\\logs\\resume_res_20260301_091502_1.log",
    "started_at": null,
    "completed_at": null,
    "cancelled_at": null,
    "returncode": -1073741819,
    "elapsed_ms": 1500.0,
    "error": null
  }
])";

TEST(ResumeQueueText, FileFormIsExactAndReadsBack) {
    EXPECT_EQ(queue_text({}), "[]");
    EXPECT_EQ(queue_text({sample_task()}), kSampleText);
    auto back = parse_queue_text(kSampleText);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(queue_text(*back), kSampleText);

    ResumeTask bare = sample_task();
    bare.resolved_bin = std::vector<std::string>{};
    bare.owner_env.clear();
    bare.elapsed_ms = std::numeric_limits<double>::quiet_NaN();
    const std::string text = queue_text({bare});
    EXPECT_NE(text.find("\"resolved_bin\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"owner_env\": {},"), std::string::npos);
    EXPECT_NE(text.find("\"elapsed_ms\": null,"), std::string::npos);
    EXPECT_EQ(resume_task_to_json(bare)["elapsed_ms"], nullptr);
    EXPECT_EQ(resume_task_to_json(bare)["resolved_bin"], Json::array());
}

// The file form is nlohmann's dump(2) of the array of records, whatever the
// records hold: texts to escape, bytes that are not UTF-8, numbers at their
// bounds and without a finite value, lists and maps empty and full.
TEST(ResumeQueueText, FileFormIsTheArrayPrettyPrinted) {
    ResumeTask full = sample_task();
    full.id = std::string("tab\there \"quoted\" back\\slash \x7f \x1f nul-less é 日本 🙂");
    full.status = "bad \xC3\x28 utf8 \xFF";
    full.model = "m\u2028n";
    full.effort = "";
    full.conversation_id = "c/d";
    full.started_at = "2026-01-01T00:00:00+00:00";
    full.completed_at = "x";
    full.cancelled_at = "";
    full.error = "line\r\nbreak";
    full.owner_env = {{"PATH", "C:\\bin"}, {"Z\"K", "\xE2\x82"}, {"", ""}, {"HOME", "/h"}};
    full.resolved_bin = std::vector<std::string>{"", "a\nb", "\xF0\x9F"};
    ResumeTask bare = sample_task();
    bare.resolved_bin = std::vector<std::string>{};
    bare.owner_env.clear();
    bare.model.reset();
    bare.returncode.reset();
    std::vector<ResumeTask> tasks{full, bare};
    for (const double ms : {0.0, -0.0, 0.1, 1e-300, 1e300, 12.0, 1234.5678, 6012.47, 3.0e15, 123456789012.25,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
        ResumeTask t = sample_task();
        t.elapsed_ms = ms;
        tasks.push_back(t);
    }
    for (const int32_t code : {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        ResumeTask t = sample_task();
        t.returncode = code;
        t.attempts = std::numeric_limits<uint32_t>::max();
        t.continue_last = false;
        tasks.push_back(t);
    }
    const OrderedJson sample = OrderedJson::parse(kSampleText)[0];
    OrderedJson records = OrderedJson::array();
    for (const ResumeTask& t : tasks) {
        const Json result = resume_task_to_json(t);
        OrderedJson record = OrderedJson::object();
        for (const auto& [key, unused] : sample.items()) record[key] = OrderedJson(result.at(key));
        records.push_back(record);
    }
    EXPECT_EQ(queue_text(tasks), records.dump(2, ' ', false, OrderedJson::error_handler_t::replace));
}

// One stored task with `key` set to `value` (raw JSON), or without it when value is empty.
std::string with_field(const std::string& key, const std::string& value) {
    OrderedJson task = OrderedJson::parse(kSampleText)[0];
    std::string out = "[{";
    bool first = true;
    for (auto& [k, v] : task.items()) {
        std::string raw = k == key ? value : v.dump();
        if (k == key && value.empty()) continue;
        out += (first ? "" : ",") + OrderedJson(k).dump() + ":" + raw;
        first = false;
    }
    if (!task.contains(key)) out += "," + OrderedJson(key).dump() + ":" + value;
    return out + "}]";
}

TEST(ResumeQueueText, ReaderTakesOrDropsTheWholeFile) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::string good = kSampleText;
    const std::vector<Case> cases = {
        {"", false},
        {" \n\t", false},
        {"\xEF\xBB\xBF" + good, false},
        {"[]", true},
        {" [] \r\n", true},
        {"{}", false},
        {good + " x", false},
        {"[" + good.substr(1, good.size() - 2) + "," + with_field("log_file", "").substr(1), false},
        {with_field("status", "\"pending\",\"status\":\"failed\""), false},
        {with_field("resolved_bin", "\"C:\\\\x.exe\""), false},
        {with_field("attempts", "-1"), false},
        {with_field("attempts", "4294967296"), false},
        {with_field("attempts", "1.5"), false},
        {with_field("attempts", "4294967295"), true},
        {with_field("owner_env", "null"), false},
        {with_field("owner_env", "{\"A\":null}"), false},
        {with_field("returncode", "2147483648"), false},
        {with_field("returncode", "null"), true},
        {with_field("prompt", "null"), false},
        {with_field("continue_last", "1"), false},
        {with_field("model", ""), true},
        {with_field("error", "\"x\",\"error\":null"), false},
        {with_field("extra", "1,\"extra\":2"), false},
        {with_field("extra", "1,\"more\":2"), true},
        {with_field("owner_env", "{\"A\":\"1\",\"A\":\"2\"}"), true},
        {"[1]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_queue_text(c.text).has_value(), c.ok) << c.text;
}

// The file's reader, which takes the records as the text streams by, and the
// record reader, which takes them from a document, agree: every value of
// every field that one takes the other takes as the same record, and what
// one refuses the other refuses. (Keys given twice are the file reader's
// alone to see.)
TEST(ResumeQueueText, TheFileReaderAgreesWithTheRecordReader) {
    const char* const fields[] = {"id",           "status",       "created_at",   "agent",      "resolved_bin",
                                  "prompt",       "command",      "cwd",          "model",      "effort",
                                  "conversation_id", "continue_last", "note",     "attempts",   "max_attempts",
                                  "owner_env",    "log_file",     "started_at",   "completed_at", "cancelled_at",
                                  "returncode",   "elapsed_ms",   "error",        "unknown"};
    const char* const values[] = {"",          "null",        "\"t\"",       "\"\"",        "0",
                                  "7",         "-1",          "1.5",         "1e2",         "true",
                                  "false",     "[]",          "[\"a\",\"b\"]", "[1]",         "[[]]",
                                  "{}",        "{\"A\":\"1\"}", "{\"A\":1}",   "{\"A\":{}}",  "4294967295",
                                  "4294967296", "2147483647", "2147483648",  "-2147483648", "-2147483649",
                                  "{\"d\":[{\"e\":[1,{\"f\":null}]}]}"};
    size_t taken = 0;
    for (const char* field : fields) {
        for (const char* value : values) {
            const std::string text = with_field(field, value);
            SCOPED_TRACE(text);
            const std::optional<std::vector<ResumeTask>> streamed = parse_queue_text(text);
            std::optional<ResumeTask> built;
            try {
                built = read_resume_task(parse_json_strict(text, true).at(0));
            } catch (const Error&) {
            }
            ASSERT_EQ(streamed.has_value(), built.has_value());
            if (!built) continue;
            ASSERT_EQ(streamed->size(), 1u);
            EXPECT_EQ(resume_task_to_json(streamed->at(0)), resume_task_to_json(*built));
            EXPECT_TRUE(streamed->at(0) == *built);
            ++taken;
        }
    }
    EXPECT_GT(taken, std::size(fields));  // each field takes some values
}

TEST(ResumeQueueText, ReaderValueRules) {
    auto one = [](const std::string& text) { return parse_queue_text(text).value().at(0); };
    EXPECT_FALSE(one(with_field("resolved_bin", "")).resolved_bin);
    EXPECT_FALSE(one(with_field("resolved_bin", "null")).resolved_bin);
    EXPECT_TRUE(one(with_field("resolved_bin", "[]")).resolved_bin->empty());

    ResumeTask t = one(with_field("elapsed_ms", "12"));
    EXPECT_EQ(*t.elapsed_ms, 12.0);
    EXPECT_NE(queue_text({t}).find("\"elapsed_ms\": 12.0,"), std::string::npos);

    t = one(with_field("owner_env", R"({"A":"1","A":"2"})"));
    EXPECT_EQ(t.owner_env.at("A"), "2");

    t = one(with_field("extra", "{\"deep\":[1,2]}"));
    EXPECT_EQ(queue_text({t}), kSampleText);  // the unknown key is gone

    EXPECT_THROW(read_resume_task(Json::array()), Error);
    try {
        read_resume_task(Json(5));
    } catch (const Error& e) {
        EXPECT_NE(e.full_message().find("struct ResumeTask"), std::string::npos);
    }
    try {
        read_resume_task(Json::parse(with_field("log_file", ""))[0]);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(e.full_message().find("log_file"), std::string::npos);
    }
}

class ResumeQueueFile : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", dir.file("home"));
        env.set("USERPROFILE", dir.file("home"));
        env.set("QUILLON_POINTER", dir.file("pointer.json"));
        env.set("QUILLON_STORAGE_DIR", dir.file("store"));
    }
    std::string root() const { return dir.file("store"); }
    std::string queue() const { return dir.file("store/continuation/resume_queue.json"); }
    test::ScratchDir dir;
    test::EnvGuard env;
};

TEST_F(ResumeQueueFile, LoadOfNothingCreatesFoldersButNoFile) {
    EXPECT_TRUE(load_queue().empty());
    EXPECT_TRUE(fs::is_directory(dir.file("store/continuation")));
    EXPECT_TRUE(fs::is_regular_file(dir.file("store/config.json")));
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_EQ(queue_path(), queue());
    EXPECT_EQ(queue_path(dir.file("other")), dir.file("other/continuation/resume_queue.json"));
}

TEST_F(ResumeQueueFile, SaveReplacesTheWholeFile) {
    ResumeTask a = sample_task(), b = sample_task();
    b.id = "res_2";
    save_queue({a, b});
    ASSERT_EQ(load_queue().size(), 2u);
    save_queue({a});
    EXPECT_EQ(test::read_bytes(queue()), kSampleText);  // nothing of the longer content left
    save_queue({});
    EXPECT_EQ(test::read_bytes(queue()), "[]");
    EXPECT_TRUE(load_queue().empty());
}

TEST_F(ResumeQueueFile, AFolderInPlaceOfTheFile) {
    fs::create_directories(queue());
    EXPECT_TRUE(load_queue().empty());
    try {
        save_queue({sample_task()});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Failed to open JSON file '" + queue() + "'");
        EXPECT_GE(e.chain().size(), 2u);
    }
}

TEST_F(ResumeQueueFile, UnreadableContentIsKeptAsideBeforeASave) {
    load_queue();
    test::write_bytes(queue(), "[{\"broken\": ");
    EXPECT_TRUE(load_queue().empty());
    save_queue({sample_task()});
    EXPECT_EQ(test::read_bytes(queue()), kSampleText);
    int kept = 0;
    for (const auto& e : fs::directory_iterator(dir.file("store/continuation"))) {
        if (e.path().filename().string().rfind("resume_queue.json.unreadable_", 0) == 0) {
            EXPECT_EQ(test::read_bytes(e.path().string()), "[{\"broken\": ");
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1);
}

// A queue file kept by one process across many changes (a pass) sees what
// another process did to the file between two of its changes, and writes
// exactly what update_queue would: what it keeps never stands in for the file.
TEST_F(ResumeQueueFile, AQueueKeptAcrossChangesSeesWhatOthersDidMeanwhile) {
    const ResumeTask a = sample_task();
    ResumeTask b = sample_task();
    b.id = "res_2";
    ResumeTask a_running = a;
    a_running.status = "running";
    struct Case {
        const char* name;
        std::function<void()> meanwhile;  // another process, between two changes of the kept queue
        std::vector<ResumeTask> then;     // the tasks the file holds after it
        bool unreadable;
    };
    const Case cases[] = {
        {"nothing", [] {}, {a}, false},
        {"a task added", [&] { update_queue([&](std::vector<ResumeTask>& q) { q.push_back(b); return true; }); },
         {a, b}, false},
        {"an edit of the same size in place",
         [&] {
             std::string text = test::read_bytes(queue());
             text.replace(text.find("\"pending\""), 9, "\"running\"");
             test::write_bytes(queue(), text);
         },
         {a_running}, false},
        {"the file removed", [&] { fs::remove(queue()); }, {}, false},
        {"damaged", [&] { test::write_bytes(queue(), "[{\"broken\": "); }, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFile kept(root());  // makes the folder
        for (const auto& e : fs::directory_iterator(dir.file("store/continuation")))
            if (e.path().filename().string().find(".unreadable_") != std::string::npos) fs::remove(e.path());
        kept.update([&](std::vector<ResumeTask>& q) {
            q = {a};
            return true;
        });
        EXPECT_EQ(kept.read().tasks, std::vector<ResumeTask>{a});
        c.meanwhile();
        EXPECT_EQ(kept.read().tasks, c.then);
        EXPECT_EQ(kept.read().problem.has_value(), c.unreadable);

        kept.update([](std::vector<ResumeTask>& q) {
            for (ResumeTask& t : q) t.note += "+";
            return true;
        });
        std::vector<ResumeTask> after = c.then;
        for (ResumeTask& t : after) t.note += "+";
        EXPECT_EQ(test::read_bytes(queue()), queue_text(after));
        EXPECT_EQ(load_queue(), after);
        int kept_aside = 0;
        for (const auto& e : fs::directory_iterator(dir.file("store/continuation")))
            kept_aside += e.path().filename().string().find(".unreadable_") != std::string::npos;
        EXPECT_EQ(kept_aside, c.unreadable ? 1 : 0);
    }
}

TEST_F(ResumeQueueFile, UpdateThatChangesNothingWritesNothing) {
    load_queue();  // makes the folder
    test::write_bytes(queue(), "[ ]");
    update_queue([](std::vector<ResumeTask>&) { return false; });
    EXPECT_EQ(test::read_bytes(queue()), "[ ]");
}

TEST_F(ResumeQueueFile, ReadersWaitForAWriterHoldingTheLock) {
    save_queue({});
    std::atomic<bool> done{false};
    size_t seen = 99;
    std::thread reader;
    {
        win32::FileLock writer(queue(), win32::FileLock::Mode::exclusive);
        reader = std::thread([&] {
            seen = load_queue().size();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done);  // blocked by the exclusive lock
        win32::write_file_atomic(queue(), kSampleText);
    }  // the lock goes with the writer
    reader.join();
    EXPECT_EQ(seen, 1u);  // the new content, never a partial one
}

TEST_F(ResumeQueueFile, SaversWaitForAReaderHoldingTheSharedLock) {
    save_queue({});
    std::atomic<bool> done{false};
    std::thread saver;
    {
        win32::FileLock reader(queue(), win32::FileLock::Mode::shared);
        saver = std::thread([&] {
            save_queue({sample_task()});
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done);
        EXPECT_EQ(test::read_bytes(queue()), "[]");
    }
    saver.join();
    EXPECT_EQ(test::read_bytes(queue()), kSampleText);
}

}  // namespace
}  // namespace tovak::resume
