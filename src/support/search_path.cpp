#include "support/search_path.h"

#include "support/unicode.h"

namespace tovak {

namespace {

// ".bashrc" and "name." have no extension.
bool has_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

}  // namespace

std::vector<std::string> split_search_list(std::string_view list, char separator, bool windows_list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(separator, start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view part = list.substr(start, end - start);
        if (windows_list) part = trim_unicode(part);
        if (windows_list && part.size() >= 2 && part.front() == '"' && part.back() == '"')
            part = part.substr(1, part.size() - 2);
        if (!part.empty()) out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

std::vector<std::string> search_candidates(std::string_view name, std::string_view folders, const SearchRules& rules) {
    std::vector<std::string> out;
    if (name.empty() || name.find_first_of(rules.path_characters) != std::string_view::npos) return out;
    std::vector<std::string> names;
    const bool extension = has_extension(name);
    if (extension) names.emplace_back(name);
    for (const std::string& ext : rules.extensions) names.push_back(std::string(name) + ext);
    if (!extension && rules.bare_name) names.emplace_back(name);
    for (std::string folder : split_search_list(folders, rules.list_separator, rules.windows_list)) {
        if (folder.back() != rules.folder_separator && folder.back() != '/') folder += rules.folder_separator;
        for (const std::string& n : names) out.push_back(folder + n);
    }
    return out;
}

}  // namespace tovak
