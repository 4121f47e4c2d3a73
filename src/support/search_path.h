#pragma once
// The files a program name stands for along a PATH-style folder list, in the
// order a command shell tries them. Pure text: the caller checks which exist.
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

struct SearchRules {
    char list_separator = ';';    // between the folders of the list
    char folder_separator = '\\';  // put between a folder and the name
    // Characters that make the name a path of its own rather than a name to
    // search for; such a name gives no candidates.
    std::string_view path_characters = "\\/:";
    bool windows_list = true;  // folders read as split_search_list's Windows form
    // Extensions (".EXE") tried on the name: after the name itself when it has an
    // extension, in its place when it has none.
    std::vector<std::string> extensions;
    // Whether a name without an extension is also tried as it stands (after
    // the extension forms): where files need no extension to run.
    bool bare_name = false;
};

// The entries of a separated list, empty ones dropped. With `windows_list` each
// is trimmed of white space and of one pair of enclosing double quotes, as
// Windows reads PATH and PATHEXT.
std::vector<std::string> split_search_list(std::string_view list, char separator, bool windows_list);

// The paths to try for `name` along `folders`, in order. Empty folders are
// skipped: the current folder is never searched.
std::vector<std::string> search_candidates(std::string_view name, std::string_view folders, const SearchRules& rules);

}  // namespace tovak
