#pragma once
// Helpers for turning parse results into command values. Each reads one field
// under its argument id; a missing always-present field is an argument error.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

// The chosen subcommand of a level, or "a subcommand is required but one was not provided".
std::pair<std::string, ArgMatches> take_sub(ArgMatches& m);
// "the subcommand '{}' wasn't recognized".
[[noreturn]] void unrecognized_sub(const std::string& name);
// "the following required argument was not provided: {}".
[[noreturn]] void missing_field(const std::string& id);

template <class T>
T required_field(const std::optional<T>& v, const std::string& id) {
    if (!v) missing_field(id);
    return *v;
}

inline std::string req_text(const ArgMatches& m, const std::string& id) { return required_field(m.get_text(id), id); }
inline int32_t req_i32(const ArgMatches& m, const std::string& id) { return required_field(m.get_i32(id), id); }
inline uint32_t req_u32(const ArgMatches& m, const std::string& id) { return required_field(m.get_u32(id), id); }
inline uint64_t req_u64(const ArgMatches& m, const std::string& id) { return required_field(m.get_u64(id), id); }
inline uint64_t req_usize(const ArgMatches& m, const std::string& id) { return required_field(m.get_usize(id), id); }
inline uint16_t req_u16(const ArgMatches& m, const std::string& id) { return required_field(m.get_u16(id), id); }
inline uint8_t req_u8(const ArgMatches& m, const std::string& id) { return required_field(m.get_u8(id), id); }
inline double req_f64(const ArgMatches& m, const std::string& id) { return required_field(m.get_f64(id), id); }
inline float req_f32(const ArgMatches& m, const std::string& id) { return required_field(m.get_f32(id), id); }
inline bool req_bool(const ArgMatches& m, const std::string& id) { return required_field(m.get_bool(id), id); }
// A switch: the parser stores absent switches as off, so a missing entry is a mismatch.
bool req_flag(const ArgMatches& m, const std::string& id);
// "invalid value '{word}' for '{display}': {why}": a value of the right kind
// that the command cannot use.
[[noreturn]] void invalid_value(const std::string& word, const std::string& display, const std::string& why);

}  // namespace tovak::cli
