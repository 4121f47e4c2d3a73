// `skill status` and `skill install` with isolated home folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "isolated_env.h"
#include "json_output.h"
#include "paths.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace tovak::test;

namespace {

class SkillCli : public IsolatedEnv {
protected:
    fs::path copy_of(const std::string& agent_folder) const {
        return home() / agent_folder / "skills" / "quillon" / "SKILL.md";
    }
    std::string path_text(const std::string& agent_folder) const {
        return home().string() + "/." + agent_folder + "/skills/quillon/SKILL.md";
    }
};

}  // namespace

TEST_F(SkillCli, InstallAllThenStatusInSync) {
    auto r = run_tovak({"skill", "install", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["skill_id"], "quillon");
    EXPECT_EQ(j["source"], "<embedded:SKILL.md>");
    ASSERT_EQ(j["installed"].size(), 3u);
    const char* agents[] = {"agy", "claude", "codex"};
    const char* folders[] = {"agents", "claude", "codex"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(j["installed"][i]["agent"], agents[i]);
        EXPECT_EQ(j["installed"][i]["path"], path_text(folders[i]));
    }
    // The built-in text, byte for byte, with CRLF line ends.
    std::string text = read_file(copy_of(".claude"));
    EXPECT_EQ(text.substr(0, 5), "---\r\n");
    EXPECT_NE(text.find("name: \"quillon\"\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\n", 0) , text.find("\r\n") + 1);
    EXPECT_EQ(read_file(copy_of(".agents")), text);

    r = run_tovak({"skill", "status", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["source_path"], "<embedded:SKILL.md>");
    EXPECT_EQ(j["source_exists"], true);
    for (int i = 0; i < 3; ++i) {
        auto t = j["targets"][agents[i]];
        EXPECT_EQ(t["path"], path_text(folders[i]));
        EXPECT_EQ(t["installed"], true);
        EXPECT_EQ(t["in_sync"], true);
    }

    // Installing again gives the same answer and content.
    r = run_tovak({"skill", "install", "all", "--json"});
    EXPECT_EQ(parse_output(r)["installed"].size(), 3u);
    EXPECT_EQ(read_file(copy_of(".codex")), text);
}

TEST_F(SkillCli, TargetSelectionAndUnknownTargets) {
    auto r = run_tovak({"skill", "install", "CODEX", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    ASSERT_EQ(j["installed"].size(), 1u);
    EXPECT_EQ(j["installed"][0]["agent"], "codex");
    r = run_tovak({"skill", "install", "  Claude ", "--json"});
    EXPECT_EQ(parse_output(r)["installed"][0]["agent"], "claude");
    EXPECT_FALSE(fs::exists(home() / ".agents"));

    for (const char* target : {"Foo", "  ", "gemini"}) {
        r = run_tovak({"skill", "install", target, "--json"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(parse_output(r)["error"],
                  std::string("Unknown target '") + target + "' (use all, agy, claude, or codex)");
    }
    EXPECT_FALSE(fs::exists(home() / ".agents"));

    r = run_tovak({"skill", "status", "--json"});
    j = parse_output(r);
    EXPECT_EQ(j["targets"]["agy"]["installed"], false);
    EXPECT_EQ(j["targets"]["agy"]["in_sync"], false);
    EXPECT_EQ(j["targets"]["codex"]["in_sync"], true);
}

TEST_F(SkillCli, ForeignCopiesAndFolders) {
    ASSERT_EQ(run_tovak({"skill", "install", "--json"}).exit_code, 0);
    // Line endings alone make a copy differ.
    std::string text = read_file(copy_of(".claude"));
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    write_file(copy_of(".claude"), lf);
    // Not UTF-8: installed, not in sync.
    write_file(copy_of(".codex"), "\xff\xfe bad");
    // A folder where the copy should be.
    fs::remove(copy_of(".agents"));
    fs::create_directories(copy_of(".agents"));

    auto j = parse_output(run_tovak({"skill", "status", "--json"}));
    EXPECT_EQ(j["targets"]["claude"]["installed"], true);
    EXPECT_EQ(j["targets"]["claude"]["in_sync"], false);
    EXPECT_EQ(j["targets"]["codex"]["installed"], true);
    EXPECT_EQ(j["targets"]["codex"]["in_sync"], false);
    EXPECT_EQ(j["targets"]["agy"]["installed"], false);
    EXPECT_EQ(j["targets"]["agy"]["in_sync"], false);

    // Installing over the folder fails with the system's error; nothing after it is written.
    auto r = run_tovak({"skill", "install", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    std::string error = parse_output(r)["error"];
    EXPECT_NE(error.find("(os error"), std::string::npos) << error;
    EXPECT_EQ(read_file(copy_of(".claude")), lf);
}

// A link at a copy's path is replaced by the copy; the file it pointed to,
// which may be anything of the user's, stays as it was.
TEST_F(SkillCli, LinksAtTheCopysPathAreReplacedNeverWrittenThrough) {
    write_file(dir() / "precious.txt", "keep me");
    fs::create_directories(copy_of(".claude").parent_path());
    fs::create_symlink(dir() / "precious.txt", copy_of(".claude"));
    fs::create_directories(copy_of(".codex").parent_path());
    fs::create_symlink(dir() / "nowhere.txt", copy_of(".codex"));  // dangling

    auto r = run_tovak({"skill", "install", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(read_file(dir() / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::exists(dir() / "nowhere.txt"));
    for (const char* agent : {".claude", ".codex"}) {
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(copy_of(agent)))) << agent;
        EXPECT_EQ(read_file(copy_of(agent)), read_file(copy_of(".agents"))) << agent;
    }
    EXPECT_EQ(parse_output(run_tovak({"skill", "status", "--json"}))["targets"]["claude"]["in_sync"], true);
}

TEST_F(SkillCli, SourceFilesBesideTheProgramAndInTheCurrentFolder) {
    // A copy of the program whose parent folder holds skills/quillon/SKILL.md.
    fs::create_directories(dir() / "app" / "bin");
    fs::copy_file(tovak_exe(), dir() / "app" / "bin" / "tovak");
    fs::permissions(dir() / "app" / "bin" / "tovak", fs::perms::owner_all, fs::perm_options::add);
    fs::path beside = dir() / "app" / "skills" / "quillon" / "SKILL.md";
    fs::path cwd_source = dir() / "work" / "skills" / "quillon" / "SKILL.md";
    fs::create_directories(beside.parent_path());
    fs::create_directories(cwd_source.parent_path());
    write_file(cwd_source, "from the current folder\n");

    auto run_copy = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{(dir() / "app" / "bin" / "tovak").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, env(), {}, 30s, (dir() / "work" / "sub").string());
    };
    fs::create_directories(dir() / "work" / "sub");

    // Only the current folder's parent has one.
    auto j = parse_output(run_copy({"skill", "install", "agy", "--json"}));
    EXPECT_EQ(j["source"], cwd_source.string());
    EXPECT_EQ(read_file(copy_of(".agents")), "from the current folder\n");

    // The program's side wins; a file that is not UTF-8 is passed over.
    write_file(beside, "\xc3\x28 not utf-8");
    j = parse_output(run_copy({"skill", "status", "--json"}));
    EXPECT_EQ(j["source_path"], cwd_source.string());
    EXPECT_EQ(j["targets"]["agy"]["in_sync"], true);
    write_file(beside, "beside the program\n");
    j = parse_output(run_copy({"skill", "status", "--json"}));
    EXPECT_EQ(j["source_path"], beside.string());
    EXPECT_EQ(j["targets"]["agy"]["in_sync"], false);
}
