// Looking a program name up along a PATH value.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/search_path.h"
#include "env_guard.h"
#include "scratch_dir.h"
#include "support/search_path.h"

namespace tovak {
namespace {

using Paths = std::vector<std::string>;

SearchRules windows_rules() {
    SearchRules r;
    r.extensions = {".COM", ".EXE"};
    return r;
}

SearchRules posix_rules() {
    SearchRules r;
    r.list_separator = ':';
    r.folder_separator = '/';
    r.path_characters = "/";
    r.windows_list = false;
    r.bare_name = true;
    return r;
}

TEST(SearchPath, CandidatesInShellOrder) {
    struct Case {
        const char* name;
        const char* folders;
        SearchRules rules;
        Paths want;
    };
    const Case cases[] = {
        // No extension: only the PATHEXT forms on Windows (a bare file cannot be started there).
        {"adb", "C:\\a;C:\\b\\", windows_rules(), {"C:\\a\\adb.COM", "C:\\a\\adb.EXE", "C:\\b\\adb.COM", "C:\\b\\adb.EXE"}},
        // An extension: the name as given first.
        {"node.exe", "C:\\n", windows_rules(), {"C:\\n\\node.exe", "C:\\n\\node.exe.COM", "C:\\n\\node.exe.EXE"}},
        // Quoted and blank-padded folders are read as Windows reads them; empty ones
        // (the current folder) are never searched.
        {"x", " \"C:\\Program Files\\t\" ;;C:\\u", windows_rules(),
         {"C:\\Program Files\\t\\x.COM", "C:\\Program Files\\t\\x.EXE", "C:\\u\\x.COM", "C:\\u\\x.EXE"}},
        // A name holding a folder or a drive is not a search.
        {"C:x", "C:\\a", windows_rules(), {}},
        {"..\\x", "C:\\a", windows_rules(), {}},
        {"", "C:\\a", windows_rules(), {}},
        // A leading dot is no extension.
        {".x", "C:\\a", windows_rules(), {"C:\\a\\.x.COM", "C:\\a\\.x.EXE"}},
        {"ls", "/bin::/usr/bin/", posix_rules(), {"/bin/ls", "/usr/bin/ls"}},
        {"a/b", "/bin", posix_rules(), {}},
        // Folders are taken as they stand here.
        {"ls", "\"/q\"", posix_rules(), {"\"/q\"/ls"}},
    };
    for (const Case& c : cases) EXPECT_EQ(search_candidates(c.name, c.folders, c.rules), c.want) << c.name << " in " << c.folders;
}

TEST(SearchPath, FindsTheFirstExecutableFile) {
    test::ScratchDir dir;
    test::EnvGuard env;
    env.unset("PATHEXT");
    namespace fs = std::filesystem;
    const fs::path plain = dir.path() / "a" / "tool", run = dir.path() / "b" / "tool", folder = dir.path() / "c" / "tool";
    for (const auto& p : {plain, run}) {
        fs::create_directories(p.parent_path());
        test::write_bytes(p.string(), "#!/bin/sh\n");
    }
    fs::create_directories(folder);
    fs::permissions(run, fs::perms::owner_all);
    const std::string list = (dir.path() / "c").string() + ":" + (dir.path() / "a").string() + ":" + (dir.path() / "b").string();
    // A folder and a file that cannot run are passed over.
    EXPECT_EQ(win32::find_on_path("tool", list), run.string());
    env.set("PATH", list);
    EXPECT_EQ(win32::find_on_path("tool"), run.string());
    EXPECT_EQ(win32::find_on_path("missing"), std::nullopt);
}

}  // namespace
}  // namespace tovak
