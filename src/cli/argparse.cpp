#include "cli/argparse.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace tovak::cli {

namespace {

std::string kebab(const std::string& id) {
    std::string out = id;
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::string upper(const std::string& id) {
    std::string out = id;
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- Arg

Arg Arg::option(std::string id) {
    Arg a;
    a.long_str_ = kebab(id);
    a.value_name_str_ = upper(id);
    a.id_ = std::move(id);
    return a;
}

Arg Arg::flag(std::string id) {
    Arg a = option(std::move(id));
    a.is_flag_ = true;
    a.min_values_ = a.max_values_ = 0;
    return a;
}

Arg Arg::positional(std::string id) {
    Arg a;
    a.value_name_str_ = upper(id);
    a.id_ = std::move(id);
    a.is_positional_ = true;
    return a;
}

Arg& Arg::long_name(std::string name) { long_str_ = std::move(name); return *this; }
Arg& Arg::short_name(char c) { short_char_ = c; return *this; }
Arg& Arg::value_name(std::string name) { value_name_str_ = std::move(name); return *this; }
Arg& Arg::help(std::string text) { help_str_ = std::move(text); return *this; }
Arg& Arg::kind(ValueKind k) {
    kind_val_ = k;
    if (k == ValueKind::Bool && possible_.empty()) possible_ = {"true", "false"};
    return *this;
}
Arg& Arg::required(bool on) { required_ = on; return *this; }
Arg& Arg::default_value(std::string text) { default_ = std::move(text); return *this; }
Arg& Arg::possible_values(std::vector<std::string> values) { possible_ = std::move(values); return *this; }
Arg& Arg::multiple(bool on) { multiple_ = on; return *this; }
Arg& Arg::num_args(int min, int max) { min_values_ = min; max_values_ = max; return *this; }
Arg& Arg::global(bool on) { global_ = on; return *this; }
Arg& Arg::hidden(bool on) { hidden_ = on; return *this; }
Arg& Arg::alias(std::string long_alias) { aliases_.push_back(std::move(long_alias)); return *this; }

std::string Arg::display() const {
    if (is_positional_) return "<" + value_name_str_ + ">";
    std::string out = long_str_.empty() ? std::string("-") + short_char_ : "--" + long_str_;
    if (!is_flag_) {
        out += " <" + value_name_str_ + ">";
        if (max_values_ != 1) out += "...";
    }
    return out;
}

// ---------------------------------------------------------------- Command

Command::Command(std::string name) : name_(std::move(name)) {}
Command& Command::about(std::string text) { about_str_ = std::move(text); return *this; }
Command& Command::version(std::string text) { version_str_ = std::move(text); return *this; }
Command& Command::alias(std::string name) { aliases_.push_back(std::move(name)); return *this; }
Command& Command::visible_alias(std::string name) { visible_aliases_.push_back(std::move(name)); return *this; }
Command& Command::arg(Arg a) { args_.push_back(std::move(a)); return *this; }
Command& Command::subcommand(Command c) { subcommands_.push_back(std::move(c)); return *this; }
Command& Command::subcommand_required(bool on) { subcommand_required_ = on; return *this; }
Command& Command::arg_required_else_help(bool on) { arg_required_else_help_ = on; return *this; }
Command& Command::group(std::string id, std::vector<std::string> members) {
    groups_.emplace_back(std::move(id), std::move(members));
    return *this;
}

const Command* Command::find_subcommand(const std::string& name) const {
    for (const auto& c : subcommands_) {
        if (c.name_ == name) return &c;
        for (const auto& a : c.aliases_)
            if (a == name) return &c;
        for (const auto& a : c.visible_aliases_)
            if (a == name) return &c;
    }
    return nullptr;
}

// ---------------------------------------------------------------- values

namespace {

const char* kEmpty = "cannot parse integer from empty string";
const char* kInvalidDigit = "invalid digit found in string";
const char* kTooLarge = "number too large to fit in target type";
const char* kTooSmall = "number too small to fit in target type";

// Integer text as the standard Rust parser reads it: optional sign, then ASCII digits.
std::optional<std::string> parse_signed(const std::string& w, int64_t& out) {
    if (w.empty()) return kEmpty;
    size_t i = 0;
    bool neg = false;
    if (w[0] == '+' || w[0] == '-') {
        neg = w[0] == '-';
        i = 1;
        if (w.size() == 1) return kInvalidDigit;
    }
    // Accumulate as a negative number so INT64_MIN fits.
    int64_t acc = 0;
    for (; i < w.size(); ++i) {
        char c = w[i];
        if (c < '0' || c > '9') return kInvalidDigit;
        int d = c - '0';
        if (acc < (std::numeric_limits<int64_t>::min() + d) / 10) return neg ? kTooSmall : kTooLarge;
        acc = acc * 10 - d;
    }
    if (!neg) {
        if (acc == std::numeric_limits<int64_t>::min()) return kTooLarge;
        acc = -acc;
    }
    out = acc;
    return std::nullopt;
}

std::optional<std::string> parse_unsigned(const std::string& w, uint64_t& out) {
    if (w.empty()) return kEmpty;
    size_t i = 0;
    if (w[0] == '+') {
        i = 1;
        if (w.size() == 1) return kInvalidDigit;
    }
    uint64_t acc = 0;
    for (; i < w.size(); ++i) {
        char c = w[i];
        if (c < '0' || c > '9') return kInvalidDigit;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (acc > (std::numeric_limits<uint64_t>::max() - d) / 10) return kTooLarge;
        acc = acc * 10 + d;
    }
    out = acc;
    return std::nullopt;
}

std::optional<std::string> parse_ranged(const std::string& w, int64_t lo, int64_t hi, int64_t& out) {
    if (auto err = parse_signed(w, out)) return err;
    if (out < lo || out > hi)
        return std::to_string(out) + " is not in " + std::to_string(lo) + "..=" + std::to_string(hi);
    return std::nullopt;
}

bool iequals(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Decimal floating-point text: [sign] (digits [. digits] | . digits) [e [sign] digits],
// or inf / infinity / nan in any case.
std::optional<std::string> parse_float(const std::string& w, double& out) {
    const char* err = "invalid float literal";
    if (w.empty()) return std::string("cannot parse float from empty string");
    size_t i = 0;
    bool neg = false;
    if (w[0] == '+' || w[0] == '-') {
        neg = w[0] == '-';
        i = 1;
    }
    std::string body = w.substr(i);
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return std::nullopt;
    }
    if (iequals(body, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }
    size_t j = 0, digits = 0;
    while (j < body.size() && std::isdigit(static_cast<unsigned char>(body[j]))) ++j, ++digits;
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && std::isdigit(static_cast<unsigned char>(body[j]))) ++j, ++digits;
    }
    if (digits == 0) return std::string(err);
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
        size_t exp_digits = 0;
        while (j < body.size() && std::isdigit(static_cast<unsigned char>(body[j]))) ++j, ++exp_digits;
        if (exp_digits == 0) return std::string(err);
    }
    if (j != body.size()) return std::string(err);
    // strtod is locale-bound but the program never changes LC_NUMERIC from "C".
    errno = 0;
    double v = std::strtod(body.c_str(), nullptr);
    out = neg ? -v : v;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_value(ValueKind kind, const std::string& w, ParsedValue& out) {
    out = ParsedValue{};
    out.kind = kind;
    out.text = w;
    int64_t i = 0;
    switch (kind) {
        case ValueKind::Text:
        case ValueKind::Path:
            return std::nullopt;
        case ValueKind::I32:
            if (auto e = parse_ranged(w, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), i)) return e;
            out.i = i;
            return std::nullopt;
        case ValueKind::U32:
            if (auto e = parse_ranged(w, 0, std::numeric_limits<uint32_t>::max(), i)) return e;
            out.u = static_cast<uint64_t>(i);
            return std::nullopt;
        case ValueKind::U16:
            if (auto e = parse_ranged(w, 0, std::numeric_limits<uint16_t>::max(), i)) return e;
            out.u = static_cast<uint64_t>(i);
            return std::nullopt;
        case ValueKind::U8:
            if (auto e = parse_ranged(w, 0, std::numeric_limits<uint8_t>::max(), i)) return e;
            out.u = static_cast<uint64_t>(i);
            return std::nullopt;
        case ValueKind::U64:
        case ValueKind::Usize:
            return parse_unsigned(w, out.u);
        case ValueKind::F64:
            return parse_float(w, out.f);
        case ValueKind::F32: {
            double d = 0;
            if (auto e = parse_float(w, d)) return e;
            out.f = static_cast<double>(static_cast<float>(d));
            return std::nullopt;
        }
        case ValueKind::Bool:
            if (w == "true") out.b = true;
            else if (w == "false") out.b = false;
            else return std::string("");  // reported with the possible values
            return std::nullopt;
    }
    return std::nullopt;
}

std::string display_f64(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string s = buf;
    // Plain decimal form, as the default texts are shown ("300", "0.75").
    if (s.find('e') != std::string::npos) {
        std::ostringstream os;
        os.precision(17);
        os << std::fixed << v;
        s = os.str();
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

std::string display_f32(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    for (int prec = 1; prec <= 9; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

// ---------------------------------------------------------------- ArgMatches

const ArgMatches::Entry* ArgMatches::find(const std::string& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

bool ArgMatches::contains(const std::string& id) const {
    const Entry* e = find(id);
    if (!e) return false;
    if (e->is_flag) return e->flag;
    return !e->values.empty();
}

std::optional<ValueSource> ArgMatches::source(const std::string& id) const {
    const Entry* e = find(id);
    if (!e) return std::nullopt;
    return e->source;
}

int ArgMatches::occurrences(const std::string& id) const {
    const Entry* e = find(id);
    if (!e || e->source != ValueSource::CommandLine) return 0;
    if (e->is_flag) return e->flag ? 1 : 0;
    return static_cast<int>(e->occurrence_starts.size());
}

const ParsedValue* ArgMatches::single(const std::string& id, std::initializer_list<ValueKind> kinds) const {
    const Entry* e = find(id);
    if (!e || e->is_flag || e->values.empty()) {
        if (e && e->is_flag) throw std::logic_error("argument '" + id + "' is a switch, not a value");
        return nullptr;
    }
    const ParsedValue& v = e->values.front();
    if (std::find(kinds.begin(), kinds.end(), v.kind) == kinds.end())
        throw std::logic_error("argument '" + id + "' holds a value of another kind");
    return &v;
}

std::optional<std::string> ArgMatches::get_text(const std::string& id) const {
    if (auto v = single(id, {ValueKind::Text, ValueKind::Path})) return v->text;
    return std::nullopt;
}
std::optional<int32_t> ArgMatches::get_i32(const std::string& id) const {
    if (auto v = single(id, {ValueKind::I32})) return static_cast<int32_t>(v->i);
    return std::nullopt;
}
std::optional<uint32_t> ArgMatches::get_u32(const std::string& id) const {
    if (auto v = single(id, {ValueKind::U32})) return static_cast<uint32_t>(v->u);
    return std::nullopt;
}
std::optional<uint64_t> ArgMatches::get_u64(const std::string& id) const {
    if (auto v = single(id, {ValueKind::U64})) return v->u;
    return std::nullopt;
}
std::optional<uint64_t> ArgMatches::get_usize(const std::string& id) const {
    if (auto v = single(id, {ValueKind::Usize})) return v->u;
    return std::nullopt;
}
std::optional<uint16_t> ArgMatches::get_u16(const std::string& id) const {
    if (auto v = single(id, {ValueKind::U16})) return static_cast<uint16_t>(v->u);
    return std::nullopt;
}
std::optional<uint8_t> ArgMatches::get_u8(const std::string& id) const {
    if (auto v = single(id, {ValueKind::U8})) return static_cast<uint8_t>(v->u);
    return std::nullopt;
}
std::optional<double> ArgMatches::get_f64(const std::string& id) const {
    if (auto v = single(id, {ValueKind::F64})) return v->f;
    return std::nullopt;
}
std::optional<float> ArgMatches::get_f32(const std::string& id) const {
    if (auto v = single(id, {ValueKind::F32})) return static_cast<float>(v->f);
    return std::nullopt;
}
std::optional<bool> ArgMatches::get_bool(const std::string& id) const {
    if (auto v = single(id, {ValueKind::Bool})) return v->b;
    return std::nullopt;
}

bool ArgMatches::get_flag(const std::string& id) const {
    const Entry* e = find(id);
    if (!e) return false;
    if (!e->is_flag) throw std::logic_error("argument '" + id + "' is not a switch");
    return e->flag;
}

std::vector<std::string> ArgMatches::get_many(const std::string& id) const {
    std::vector<std::string> out;
    const Entry* e = find(id);
    if (!e) return out;
    if (e->is_flag) throw std::logic_error("argument '" + id + "' is a switch, not a value");
    for (const auto& v : e->values) out.push_back(v.text);
    return out;
}

std::vector<std::vector<std::string>> ArgMatches::get_occurrences(const std::string& id) const {
    std::vector<std::vector<std::string>> out;
    const Entry* e = find(id);
    if (!e || e->is_flag) return out;
    for (size_t k = 0; k < e->occurrence_starts.size(); ++k) {
        size_t from = e->occurrence_starts[k];
        size_t to = k + 1 < e->occurrence_starts.size() ? e->occurrence_starts[k + 1] : e->values.size();
        std::vector<std::string> occ;
        for (size_t j = from; j < to; ++j) occ.push_back(e->values[j].text);
        out.push_back(std::move(occ));
    }
    return out;
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::take_subcommand() {
    if (!sub_) return std::nullopt;
    std::pair<std::string, ArgMatches> out{std::move(sub_name_), std::move(*sub_)};
    sub_.reset();
    sub_name_.clear();
    return out;
}

const std::string* ArgMatches::subcommand_name() const { return sub_ ? &sub_name_ : nullptr; }
const ArgMatches* ArgMatches::subcommand_matches() const { return sub_.get(); }

void ArgMatches::push(const std::string& id, ParsedValue v, ValueSource src, bool new_occurrence) {
    Entry& e = entries_[id];
    e.source = src;
    if (new_occurrence || e.occurrence_starts.empty()) e.occurrence_starts.push_back(e.values.size());
    e.values.push_back(std::move(v));
}

void ArgMatches::set_flag(const std::string& id, bool on, ValueSource src) {
    Entry& e = entries_[id];
    e.is_flag = true;
    e.flag = on;
    e.source = src;
}

void ArgMatches::set_subcommand(std::string name, ArgMatches m) {
    sub_name_ = std::move(name);
    sub_ = std::make_unique<ArgMatches>(std::move(m));
}

ArgError ArgError::plain(ArgErrorKind kind, const std::string& message) {
    return ArgError(kind, message, "error: " + message + "\n");
}

}  // namespace tovak::cli
