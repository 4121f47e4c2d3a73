// Reporting a resolved Windows path in the form users type, without changing
// which file it names.
#include <gtest/gtest.h>

#include <string>

#include "support/windows_path.h"

namespace tovak {
namespace {

// A path of exactly `length` characters: the drive, then folders.
std::string drive_path_of_length(size_t length) {
    std::string p = "C:";
    while (length - p.size() > 20) p += "\\folder1234";
    return p + "\\" + std::string(length - p.size() - 1, 'f');
}

TEST(PlainDrivePath, DropsThePrefixOnlyWhereThePlainFormNamesTheSameFile) {
    struct Case {
        std::string path;
        std::string want;
    };
    const std::string at_limit = drive_path_of_length(259);
    const std::string past_limit = drive_path_of_length(260);
    // Four bytes of UTF-8, two UTF-16 units: counted as MAX_PATH counts them.
    const std::string wide_past_limit = drive_path_of_length(255) + "\\\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
    // Two bytes of UTF-8, one unit: 267 bytes that MAX_PATH still holds.
    std::string accented_at_limit = drive_path_of_length(250) + "\\";
    for (int i = 0; i < 8; ++i) accented_at_limit += "\xC3\xA9";
    const Case cases[] = {
        {R"(\\?\Z:\tmp\shot.png)", R"(Z:\tmp\shot.png)"},
        {R"(\\?\c:\Users\me\caf)" "\xC3\xA9" R"(.txt)", R"(c:\Users\me\caf)" "\xC3\xA9" R"(.txt)"},
        {R"(\\?\C:\)", R"(C:\)"},
        {R"(\\?\C:\dir\)", R"(C:\dir\)"},
        {R"(\\?\UNC\server\share\dir\a.txt)", R"(\\server\share\dir\a.txt)"},
        {R"(\\?\unc\server\share)", R"(\\server\share)"},
        {"\\\\?\\" + at_limit, at_limit},
        // Too long for MAX_PATH: only the extended form reaches the file.
        {"\\\\?\\" + past_limit, "\\\\?\\" + past_limit},
        {"\\\\?\\" + wide_past_limit, "\\\\?\\" + wide_past_limit},
        {"\\\\?\\" + accented_at_limit, accented_at_limit},
        // Names the plain form would trim, read as a device, or split.
        {R"(\\?\C:\dir.\a.txt)", R"(\\?\C:\dir.\a.txt)"},
        {R"(\\?\C:\dir\a.txt )", R"(\\?\C:\dir\a.txt )"},
        {R"(\\?\C:\dir\NUL)", R"(\\?\C:\dir\NUL)"},
        {R"(\\?\C:\dir\com1.log)", R"(\\?\C:\dir\com1.log)"},
        {R"(\\?\C:\dir\..\a.txt)", R"(\\?\C:\dir\..\a.txt)"},
        {R"(\\?\C:\dir\\a.txt)", R"(\\?\C:\dir\\a.txt)"},
        {R"(\\?\C:\dir\a?b)", R"(\\?\C:\dir\a?b)"},
        {R"(\\?\C:\dir\a:stream)", R"(\\?\C:\dir\a:stream)"},
        {R"(\\?\C:\dir\a/b)", R"(\\?\C:\dir\a/b)"},
        {"\\\\?\\C:\\dir\\a\tb", "\\\\?\\C:\\dir\\a\tb"},
        {R"(\\?\UNC\server\con\a.txt)", R"(\\?\UNC\server\con\a.txt)"},
        // No plain form: a volume, a drive without its root, a server without a share.
        {R"(\\?\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\a.txt)",
         R"(\\?\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\a.txt)"},
        {R"(\\?\C:)", R"(\\?\C:)"},
        {R"(\\?\C:a.txt)", R"(\\?\C:a.txt)"},
        {R"(\\?\UNC\server)", R"(\\?\UNC\server)"},
        {R"(\\?\UNC\server\)", R"(\\?\UNC\server\)"},
        {R"(\\?\UNC\\share\a)", R"(\\?\UNC\\share\a)"},
        // Already plain, or not a Windows path: unchanged.
        {R"(C:\dir\a.txt)", R"(C:\dir\a.txt)"},
        {R"(\\server\share\a.txt)", R"(\\server\share\a.txt)"},
        {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
        {"/tmp/shot.png", "/tmp/shot.png"},
        {"", ""},
    };
    ASSERT_EQ(at_limit.size(), 259u);
    ASSERT_EQ(past_limit.size(), 260u);
    for (const Case& c : cases) EXPECT_EQ(plain_drive_path(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace tovak
