// Whole-file replacement of shared state files and the lock beside them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "backend/files.h"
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
    if (second.size() > first.size()) EXPECT_EQ(second, first + "_2");
    EXPECT_EQ(test::read_bytes(second), "[2");
    EXPECT_EQ(test::read_bytes(third), "[3");
}

// A writer killed at any moment of a change leaves the last whole file, and
// its lock and its temporary file free for the next writer.
TEST(StateFiles, KilledWritersNeverLeaveABrokenFile) {
    test::EnvGuard env;
    // Memory-backed when there is such a folder: what is tested is the order of
    // the steps, not the disk, and flushes to a disk would make the test slow.
    if (fs::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
    test::ScratchDir dir;
    const std::string path = dir.file("state.json");
    const test::ProcessResult r =
        test::run_program({TOVAK_TEST_KILL_LOOP, path, "300"}, {}, {}, std::chrono::seconds(120));
    EXPECT_EQ(r.exit_code, 0) << test::describe(r);
    EXPECT_EQ(r.out, "rounds=300 broken=0\n");
    // At most the one temporary file a killed writer left, for the next to reuse.
    std::vector<std::string> names = names_in(dir.path());
    std::erase(names, "state.json.tmp");
    EXPECT_EQ(names, (std::vector<std::string>{"state.json", "state.json.lock"}));
}

}  // namespace
}  // namespace tovak::win32
