#include "core/apps/commands.h"

#include <gtest/gtest.h>

#include "error_text.h"
#include "windows_argv.h"

using namespace tovak;
using namespace tovak::apps;
using Args = std::vector<std::string>;

TEST(AppsSplitCommandArgs, QuotesAndWhiteSpace) {
    EXPECT_EQ(split_command_args("a \"\" b"), (Args{"a", "b"}));
    EXPECT_EQ(split_command_args("\"C:\\Program Files\"x\tY"), (Args{"C:\\Program Filesx", "Y"}));
    EXPECT_EQ(split_command_args("  one\u00A0two\u3000three  "), (Args{"one", "two", "three"}));
    EXPECT_EQ(split_command_args("open \"to the end"), (Args{"open", "to the end"}));
    EXPECT_EQ(split_command_args("back\\slash"), (Args{"back\\slash"}));
    EXPECT_TRUE(split_command_args(" \t ").empty());
}

TEST(AppsParseUninstallString, Forms) {
    struct Case {
        const char* text;
        const char* program;
        Args args;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\App\\uninst.exe\" /S", "C:\\Program Files\\App\\uninst.exe", {"/S"}},
        {"  \"C:\\x.exe\"  ", "C:\\x.exe", {}},
        {"\"\"", "", {}},
        {"C:\\Program Files\\My App\\unins000.exe /SILENT /NORESTART", "C:\\Program Files\\My App\\unins000.exe",
         {"/SILENT", "/NORESTART"}},
        {"c:\\apps\\TOOL.EXE", "c:\\apps\\TOOL.EXE", {}},
        // ".exe" inside a folder name is followed by a word character: the path goes on.
        {"C:\\a.exedir\\b c.exe --x", "C:\\a.exedir\\b c.exe", {"--x"}},
        {"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}", "MsiExec.exe",
         {"/X{12345678-1234-1234-1234-123456789012}"}},
        {"rundll32 \"C:\\a b\\x.dll\",Uninstall", "rundll32", {"C:\\a b\\x.dll,Uninstall"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ProgramCommand cmd = parse_uninstall_string(c.text);
        EXPECT_EQ(cmd.program, c.program);
        EXPECT_EQ(cmd.args, c.args);
    }
    EXPECT_EQ(test::error_of([] { parse_uninstall_string(" \t "); }), "Empty uninstall string");
    // A lone quote: neither a quoted program nor any word.
    EXPECT_EQ(test::error_of([] { parse_uninstall_string(" \" "); }), "Failed to parse uninstall string '\"'");
}

TEST(AppsUninstallCommand, Choice) {
    const std::string code = "{23170F69-40C1-2702-2408-000001000000}";
    // The quiet command wins.
    auto cmd = uninstall_command("x.exe", "\"C:\\Program Files\\7-Zip\\Uninstall.exe\" /S", true);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->display(), "C:\\Program Files\\7-Zip\\Uninstall.exe /S");
    // Windows Installer products become an unattended removal, whatever the switch's spelling.
    for (const char* sw : {"/I", "/X", "-x", "-I", "/i"}) {
        SCOPED_TRACE(sw);
        cmd = uninstall_command(std::string("  MSIEXEC.EXE ") + sw + code + " ", "", true);
        ASSERT_TRUE(cmd);
        EXPECT_EQ(cmd->program, "msiexec.exe");
        EXPECT_EQ(cmd->args, (Args{"/x" + code, "/qn", "/norestart"}));
    }
    // msiexec without a product code is an ordinary command.
    cmd = uninstall_command("msiexec /x C:\\pkg\\a.msi", "", true);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, "msiexec");
    EXPECT_EQ(cmd->args, (Args{"/x", "C:\\pkg\\a.msi"}));
    // A quiet command that does not parse falls to the uninstall command, without the product-code rule.
    cmd = uninstall_command("MsiExec.exe /I" + code, "\"", true);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, "MsiExec.exe");
    EXPECT_EQ(cmd->args, (Args{"/I" + code}));
    // Not silent: the uninstall command as registered.
    cmd = uninstall_command("MsiExec.exe /I" + code, "q.exe /S", false);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, "MsiExec.exe");
    // No arguments: the display ends with a blank.
    cmd = uninstall_command("C:\\x\\un.exe", "", true);
    EXPECT_EQ(cmd->display(), "C:\\x\\un.exe ");
    EXPECT_FALSE(uninstall_command("", "", true));
    EXPECT_FALSE(uninstall_command("   ", "\"", true));
}

TEST(AppsSilentSwitch, Texts) {
    for (const char* s : {"/S", "-s", "/q", "-Q", "/qn", "/QB", "/quiet", "-quiet", "--quiet", "/silent", "-SILENT",
                          "--silent", "/VERYSILENT", "-verysilent", "  /s  "}) {
        EXPECT_TRUE(has_silent_switch({"x", s})) << s;
    }
    for (const char* s : {"/qr", "/sp-", "--very-silent", "/S=1", "silent"}) EXPECT_FALSE(has_silent_switch({s})) << s;
    EXPECT_FALSE(has_silent_switch({}));
}

TEST(AppsInstallerCommand, WindowsInstaller) {
    auto cmd = installer_command("\\\\?\\E:\\dl\\pkg.msi", true, {}, std::string("D:\\Apps"));
    EXPECT_EQ(cmd.program, "msiexec.exe");
    EXPECT_EQ(cmd.args, (Args{"/i", "\\\\?\\E:\\dl\\pkg.msi", "/qn", "/norestart", "INSTALLDIR=D:\\Apps"}));
    EXPECT_FALSE(cmd.raw);
    EXPECT_EQ(cmd.args_text(), "/i \\\\?\\E:\\dl\\pkg.msi /qn /norestart INSTALLDIR=D:\\Apps");
    // A silent switch of the caller replaces /qn /norestart; a given folder property wins.
    cmd = installer_command("E:\\dl\\pkg.MSI", true, {"/quiet", "targetdir=E:\\X"}, std::string(" \"D:\\Apps\" "));
    EXPECT_EQ(cmd.args, (Args{"/i", "E:\\dl\\pkg.MSI", "/quiet", "targetdir=E:\\X"}));
    // Not quiet: no switches added.
    cmd = installer_command("E:\\dl\\pkg.msi", false, {}, std::nullopt);
    EXPECT_EQ(cmd.args, (Args{"/i", "E:\\dl\\pkg.msi"}));
}

TEST(AppsInstallerCommand, Debian) {
    auto cmd = installer_command("/tmp/tool.deb", true, {"--no-install-recommends"}, std::string("D:\\X"));
    EXPECT_EQ(cmd.program, "apt-get");
    EXPECT_EQ(cmd.args, (Args{"install", "-y", "/tmp/tool.deb", "--no-install-recommends"}));
    EXPECT_FALSE(cmd.raw);
}

TEST(AppsInstallerCommand, Program) {
    auto cmd = installer_command("E:\\dl\\setup.exe", true, {}, std::nullopt);
    EXPECT_EQ(cmd.program, "E:\\dl\\setup.exe");
    EXPECT_EQ(cmd.args, (Args{"/S"}));
    EXPECT_FALSE(cmd.raw);
    EXPECT_EQ(installer_kind("E:\\dl\\pkg.msix"), InstallerKind::Program);

    // With a folder the tail is raw text ending in an unquoted /D=.
    cmd = installer_command("E:\\dl\\setup.exe", true, {}, std::string("D:\\Apps\\"));
    EXPECT_EQ(cmd.raw, "/S /D=D:\\Apps");
    EXPECT_EQ(cmd.args_text(), "/S /D=D:\\Apps");
    cmd = installer_command("E:\\dl\\setup.exe", true, {"/VERYSILENT"}, std::string("D:\\Apps"));
    EXPECT_EQ(cmd.raw, "/VERYSILENT /D=D:\\Apps");
    cmd = installer_command("E:\\dl\\setup.exe", true, {"/LOG=D:\\my log.txt"}, std::string("\"D:\\My Apps/\""));
    EXPECT_EQ(cmd.raw, "/S \"/LOG=D:\\my log.txt\" /D=D:\\My Apps");
    // The quoted part reads back as the argument list.
    EXPECT_EQ(test::split_windows_command_line("x.exe /S \"/LOG=D:\\my log.txt\""),
              (Args{"x.exe", "/S", "/LOG=D:\\my log.txt"}));
    cmd = installer_command("E:\\dl\\setup.exe", false, {}, std::string("D:\\Apps"));
    EXPECT_EQ(cmd.raw, "/D=D:\\Apps");
    // A folder switch of the caller keeps the list.
    cmd = installer_command("E:\\dl\\setup.exe", true, {"/d=E:\\X"}, std::string("D:\\Apps"));
    EXPECT_FALSE(cmd.raw);
    EXPECT_EQ(cmd.args, (Args{"/S", "/d=E:\\X"}));
    cmd = installer_command("E:\\dl\\setup.exe", true, {}, std::string(" \"\\\" "));
    EXPECT_FALSE(cmd.raw);  // nothing left of the folder
    // --interactive: no /S.
    cmd = installer_command("E:\\dl\\setup.exe", false, {"--x"}, std::nullopt);
    EXPECT_EQ(cmd.args, (Args{"--x"}));
}

TEST(AppsShortcut, NamesAndScript) {
    EXPECT_EQ(shortcut_name("E:\\dl\\setup.exe"), "setup");
    EXPECT_EQ(shortcut_name("/tmp/my.tool.v2.exe"), "my.tool.v2");
    EXPECT_EQ(shortcut_name("E:\\dl\\"), "App");
    EXPECT_EQ(shortcut_name("E:\\dl\\a*b?.exe"), "a_b_");
    EXPECT_TRUE(is_app_exe_name("Foo.EXE"));
    EXPECT_FALSE(is_app_exe_name("unins000.exe"));
    EXPECT_FALSE(is_app_exe_name("MyUninstaller.exe"));
    EXPECT_FALSE(is_app_exe_name(".exe"));
    EXPECT_FALSE(is_app_exe_name("readme.txt"));
    EXPECT_EQ(shortcut_script("C:\\Users\\Public\\Desktop\\O'Neil.lnk", "D:\\A'B\\x.exe"),
              "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\Public\\Desktop\\O''Neil.lnk');"
              "$s.TargetPath='D:\\A''B\\x.exe';$s.Save()");
    // A downloaded file's name may hold a typographic quote, which ends the string as well.
    EXPECT_EQ(shortcut_script("C:\\D\\x\xE2\x80\x99);calc;(\xE2\x80\x99.lnk", "x.exe"),
              "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\D\\x\xE2\x80\x99\xE2\x80\x99);calc;("
              "\xE2\x80\x99\xE2\x80\x99.lnk');$s.TargetPath='x.exe';$s.Save()");
}

TEST(AppsWingetArgs, Lists) {
    EXPECT_EQ(winget_search_args("google chrome", 20),
              (Args{"search", "google chrome", "-n", "20", "--accept-source-agreements"}));
    EXPECT_EQ(winget_upgrades_args(), (Args{"upgrade", "--accept-source-agreements"}));
    EXPECT_EQ(winget_upgrade_args(std::string("Some.Package"), false, true, false),
              (Args{"upgrade", "--accept-package-agreements", "--accept-source-agreements", "--exact", "--id",
                    "Some.Package", "--silent"}));
    EXPECT_EQ(winget_upgrade_args(std::nullopt, true, true, true),
              (Args{"upgrade", "--accept-package-agreements", "--accept-source-agreements", "--all"}));
    EXPECT_EQ(winget_upgrade_args(std::string("Pkg"), true, true, false),
              (Args{"upgrade", "--accept-package-agreements", "--accept-source-agreements", "--all", "--silent"}));
    // The package named exactly, never one whose id merely contains the text.
    EXPECT_EQ(winget_uninstall_args("Foo", true),
              (Args{"uninstall", "--exact", "--id", "Foo", "--accept-source-agreements", "--silent"}));
    EXPECT_EQ(winget_install_args("Git.Git", true, std::string("D:\\Tools"), {"--scope", "machine"}),
              (Args{"install", "--exact", "--id", "Git.Git", "--accept-package-agreements",
                    "--accept-source-agreements", "--silent", "--location", "D:\\Tools", "--scope", "machine"}));
    EXPECT_EQ(winget_install_args("Git.Git", false, std::nullopt, {}),
              (Args{"install", "--exact", "--id", "Git.Git", "--accept-package-agreements",
                    "--accept-source-agreements", "--interactive"}));
}

// Exit codes of installers and of winget (HRESULTs, negative as a process's
// 32-bit exit code) that leave the package in place, or removed.
TEST(AppsExitCodes, WhatCountsAsDone) {
    struct Case {
        int32_t code;
        bool installed, removed;
        const char* text;
    };
    const Case cases[] = {
        {0, true, true, "0"},
        {3010, true, true, "3010"},                                                     // restart required
        {1641, true, true, "1641"},                                                     // restart started
        {static_cast<int32_t>(0x8A150109), true, true, "-1978334967 (0x8A150109)"},   // restart to finish
        {static_cast<int32_t>(0x8A15010B), true, true, "-1978334965 (0x8A15010B)"},   // restart started
        {static_cast<int32_t>(0x8A150061), true, false, "-1978335135 (0x8A150061)"},  // already installed
        {static_cast<int32_t>(0x8A15010D), true, false, "-1978334963 (0x8A15010D)"},  // another version installed
        {static_cast<int32_t>(0x8A15002B), true, false, "-1978335189 (0x8A15002B)"},  // no newer version
        {static_cast<int32_t>(0x8A150014), false, false, "-1978335212 (0x8A150014)"}, // no package found
        {static_cast<int32_t>(0x8A15002C), false, false, "-1978335188 (0x8A15002C)"}, // upgrade --all had failures
        {1603, false, false, "1603"},
        {1, false, false, "1"},
        {-1, false, false, "-1 (0xFFFFFFFF)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installed_code(c.code), c.installed) << c.text;
        EXPECT_EQ(removed_code(c.code), c.removed) << c.text;
        EXPECT_EQ(exit_code_text(c.code), c.text);
    }
}

TEST(AppsExitCodes, WingetSearchThatFoundNothing) {
    // By its code whatever the language of its message, or by the English message.
    EXPECT_TRUE(winget_found_nothing(static_cast<int32_t>(0x8A150014), "\xEC\x9E\x85\xEB\xA0\xA5 \xEC\xA1\xB0\xEA\xB1\xB4"));
    EXPECT_TRUE(winget_found_nothing(1, "  - \rNo package found matching input criteria.\r\n"));
    EXPECT_FALSE(winget_found_nothing(static_cast<int32_t>(0x8A15000F), "Data required by the source is missing"));
    EXPECT_FALSE(winget_found_nothing(1, ""));
}

TEST(AppsExitCodes, LastLineOfAToolsOutput) {
    EXPECT_EQ(last_output_line("one\r\ntwo\r\n\r\n"), "two");
    // A spinner redraws its line with carriage returns and leaves its marks behind.
    EXPECT_EQ(last_output_line("  Failed: 0x1\r  - \r  \\ \r  | \r      \r"), "Failed: 0x1");
    EXPECT_EQ(last_output_line(" \n\t\n"), "");
    EXPECT_EQ(output_lines("   - \r   \rFirst\r\n\r\n  second  \n|\n"), "First\nsecond");
}
