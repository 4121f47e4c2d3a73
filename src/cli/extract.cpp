#include "cli/extract.h"

namespace tovak::cli {

std::pair<std::string, ArgMatches> take_sub(ArgMatches& m) {
    auto sub = m.take_subcommand();
    if (!sub)
        throw ArgError::plain(ArgErrorKind::MissingSubcommand, "a subcommand is required but one was not provided");
    return std::move(*sub);
}

void unrecognized_sub(const std::string& name) {
    throw ArgError::plain(ArgErrorKind::InvalidSubcommand, "the subcommand '" + name + "' wasn't recognized");
}

void missing_field(const std::string& id) {
    throw ArgError::plain(ArgErrorKind::MissingRequiredArgument,
                          "the following required argument was not provided: " + id);
}

void invalid_value(const std::string& word, const std::string& display, const std::string& why) {
    throw ArgError::plain(ArgErrorKind::ValueValidation,
                          "invalid value '" + word + "' for '" + display + "': " + why);
}

bool req_flag(const ArgMatches& m, const std::string& id) {
    if (!m.source(id)) missing_field(id);
    return m.get_flag(id);
}

}  // namespace tovak::cli
