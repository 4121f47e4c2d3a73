// The storage root, the pointer file and config.json.
#include <gtest/gtest.h>

#include "core/action_log/action_log.h"
#include "support/error.h"
#include "env_guard.h"
#include "scratch_dir.h"

namespace tovak::action_log {
namespace {

class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", dir.file("home"));
        env.set("QUILLON_POINTER", dir.file("pointer.json"));
        env.unset("QUILLON_STORAGE_DIR");
    }
    test::ScratchDir dir;
    test::EnvGuard env;
};

TEST_F(Storage, RootComesFromPointerThenEnvironmentThenDefault) {
    EXPECT_EQ(storage_root(), dir.file("home/.quillon"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("home/.quillon")));

    env.set("QUILLON_STORAGE_DIR", "  " + dir.file("env root") + " ");
    EXPECT_EQ(storage_root(), dir.file("env root"));  // trimmed
    env.set("QUILLON_STORAGE_DIR", "   ");
    EXPECT_EQ(storage_root(), dir.file("home/.quillon"));  // blank counts as unset
    env.set("QUILLON_STORAGE_DIR", dir.file("env root"));

    const std::string spaced = " " + dir.file("p root") + " ";
    test::write_bytes(dir.file("pointer.json"), Json{{"storage_dir", spaced}, {"other", 1}}.dump());
    EXPECT_EQ(storage_root(), spaced);  // kept exactly as stored
    EXPECT_TRUE(std::filesystem::is_directory(spaced));

    for (const std::string bad : {"{\"storage_dir\": \"   \"}", "{not json", "[\"x\"]", "{\"storage_dir\": 5}",
                                  "\xEF\xBB\xBF{\"storage_dir\": \"/tmp\"}", "{\"storage_dir\": \"/tmp\"} x"}) {
        test::write_bytes(dir.file("pointer.json"), bad);
        EXPECT_EQ(storage_root(), dir.file("env root")) << bad;
    }
    std::filesystem::remove(dir.file("pointer.json"));
    std::filesystem::create_directories(dir.file("pointer.json"));
    EXPECT_EQ(storage_root(), dir.file("env root"));
}

TEST_F(Storage, PointerPathFromEnvironmentOrDefaultFolder) {
    EXPECT_EQ(storage_pointer_path(), dir.file("pointer.json"));
    env.set("QUILLON_POINTER", " \t");
    EXPECT_EQ(storage_pointer_path(), dir.file("home/.quillon/storage_pointer.json"));
}

TEST_F(Storage, EnsureConfigCreatesAndReadsWithoutRepairing) {
    const std::string root = dir.file("r");
    const AppConfig made = ensure_config(root);
    EXPECT_EQ(made.version, "2.0.0");
    EXPECT_EQ(made.storage_dir, root);
    const std::string text = test::read_bytes(dir.file("r/config.json"));
    EXPECT_EQ(text, "{\n  \"version\": \"2.0.0\",\n  \"storage_dir\": \"" + root + "\",\n  \"updated_at\": \"" +
                        made.updated_at + "\"\n}");

    // a stored record is read as it is, with storage_dir replaced by the root in use
    test::write_bytes(dir.file("r/config.json"),
                      "{\"version\":\"1.5\",\"storage_dir\":\"/elsewhere\",\"updated_at\":\"then\",\"x\":[1]}");
    const AppConfig stored = ensure_config(root);
    EXPECT_EQ(stored.version, "1.5");
    EXPECT_EQ(stored.updated_at, "then");
    EXPECT_EQ(stored.storage_dir, root);

    for (const std::string bad : {"", "{\"version\":\"1\",\"storage_dir\":\"a\"}",
                                  "{\"version\":2,\"storage_dir\":\"a\",\"updated_at\":\"t\"}",
                                  "{\"version\":\"1\",\"storage_dir\":\"a\",\"updated_at\":\"t\"} x",
                                  "{\"version\":\"1\",\"version\":\"1\",\"storage_dir\":\"a\",\"updated_at\":\"t\"}"}) {
        test::write_bytes(dir.file("r/config.json"), bad);
        const AppConfig c = ensure_config(root);
        EXPECT_EQ(c.version, "2.0.0") << bad;
        EXPECT_EQ(test::read_bytes(dir.file("r/config.json")), bad) << "left as it is";
    }
    std::filesystem::remove(dir.file("r/config.json"));
    std::filesystem::create_directories(dir.file("r/config.json"));
    EXPECT_EQ(ensure_config(root).version, "2.0.0");  // the failing write is ignored
}

TEST_F(Storage, EnsureConfigFileWritesOnlyAMissingFile) {
    const std::string root = dir.file("r");
    EXPECT_EQ(ensure_config_file(root), root);
    const std::optional<AppConfig> made = parse_app_config(test::read_bytes(dir.file("r/config.json")));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->storage_dir, root);
    for (const std::string& present : {std::string("{\"version\":\"1.5\",\"storage_dir\":\"/x\",\"updated_at\":\"t\"}"),
                                      std::string("not json")}) {
        test::write_bytes(dir.file("r/config.json"), present);
        EXPECT_EQ(ensure_config_file(root), root);
        EXPECT_EQ(test::read_bytes(dir.file("r/config.json")), present);
    }
}

TEST_F(Storage, SetDirMovesTheRootAndKeepsAnExistingVersion) {
    const std::string target = dir.file("new/root");
    const AppConfig c = set_storage_dir(target);
    EXPECT_EQ(c.storage_dir, target);
    EXPECT_EQ(test::read_bytes(dir.file("pointer.json")), "{\n  \"storage_dir\": \"" + target + "\"\n}");
    EXPECT_EQ(storage_root(), target);
    EXPECT_EQ(parse_app_config(test::read_bytes(target + "/config.json"))->storage_dir, target);

    const std::string other = dir.file("other");
    std::filesystem::create_directories(other);
    test::write_bytes(other + "/config.json", "{\"version\":\"1.1\",\"storage_dir\":\"x\",\"updated_at\":\"old\"}");
    const AppConfig moved = set_storage_dir(other);
    EXPECT_EQ(moved.version, "1.1");
    EXPECT_NE(moved.updated_at, "old");
    const Json result = log_set_dir(other);
    EXPECT_EQ(result["updated"], true);
    EXPECT_EQ(result["config"]["storage_dir"], other);

    // QUILLON_POINTER naming a missing folder: set-dir creates it
    env.set("QUILLON_POINTER", dir.file("deep/er/pointer.json"));
    set_storage_dir(target);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("deep/er/pointer.json")));

    // a file where the folder should be
    test::write_bytes(dir.file("plain"), "x");
    EXPECT_THROW(set_storage_dir(dir.file("plain/sub")), Error);
}

// A folder that cannot take config.json or the audit log is refused before
// the pointer moves (which would lose every later record), naming the path.
TEST_F(Storage, SetDirChecksTheFolderBeforeMovingThePointer) {
    const std::string good = dir.file("good");
    set_storage_dir(good);
    const std::string pointer = test::read_bytes(dir.file("pointer.json"));
    test::write_bytes(dir.file("plain"), "x");
    std::filesystem::create_directories(dir.file("cfg_folder/config.json"));
    std::filesystem::create_directories(dir.file("logs_file"));
    test::write_bytes(dir.file("logs_file/logs"), "x");
    const std::string long_name = dir.file(std::string(300, 'n'));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("plain/sub"),
         "Cannot create the storage folder '" + dir.file("plain/sub") + "': Not a directory (os error 20)"},
        {long_name, "Cannot create the storage folder '" + long_name + "': File name too long (os error 36)"},
        {dir.file("cfg_folder"), "Failed to open JSON file '" + dir.file("cfg_folder/config.json") + "': '" +
                                     dir.file("cfg_folder/config.json") + "' is not a regular file"},
        {dir.file("logs_file"),
         "Cannot write the action log '" + dir.file("logs_file/logs/action_history.jsonl") + "': "},
    };
    for (const auto& [target, error] : cases) {
        std::string said;
        try {
            set_storage_dir(target);
        } catch (const Error& e) {
            said = e.full_message();
        }
        EXPECT_EQ(said.rfind(error, 0), 0u) << said;
        EXPECT_EQ(test::read_bytes(dir.file("pointer.json")), pointer) << target;
        EXPECT_EQ(storage_root(), good);
    }
    // A pointer file that cannot be written names its folder.
    env.set("QUILLON_POINTER", dir.file("plain/pointer.json"));
    try {
        set_storage_dir(dir.file("fine"));
        ADD_FAILURE() << "the pointer was written";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message().rfind("Cannot create the folder '" + dir.file("plain") + "' of '" +
                                              dir.file("plain/pointer.json") + "': ", 0),
                  0u)
            << e.full_message();
    }
}

TEST_F(Storage, LogConfigReportsRootAndRecord) {
    env.set("QUILLON_STORAGE_DIR", dir.file("cfg"));
    const Json j = log_config();
    EXPECT_EQ(j["storage_dir"], dir.file("cfg"));
    EXPECT_EQ(j["config"]["version"], "2.0.0");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("cfg/config.json")));
}

}  // namespace
}  // namespace tovak::action_log
