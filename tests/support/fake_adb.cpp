#include "fake_adb.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include "text.h"

namespace fs = std::filesystem;

namespace tovak::test {

namespace {

// Logs hold one record per call: each word followed by US (0x1F), the record
// ended by RS (0x1E), so that words may hold line breaks.
constexpr char kUnit = '\x1f';
constexpr char kRecord = '\x1e';

// Shared by the host side and the phone's shell: logging and answering. Only
// builtins run per case, since a process start is what costs on a busy machine.
constexpr const char* kLib = R"SH(
fake_adb_us=$(printf '\037')
fake_adb_record() {
  fake_adb_file=$1; shift
  { for fake_adb_w in "$@"; do printf '%s\037' "$fake_adb_w"; done; printf '\036'; } >> "$FAKE_ADB_HERE/$fake_adb_file"
}
# The server adb leaves running the first time: it keeps adb's output open
# until it is told to stop (two minutes at most).
fake_adb_serve() {
  fake_adb_i=0
  while [ ! -e "$FAKE_ADB_HERE/adb-server-stop" ] && [ $fake_adb_i -lt 600 ]; do
    /bin/sleep 0.2
    fake_adb_i=$((fake_adb_i + 1))
  done
  : > "$FAKE_ADB_HERE/adb-server-stopped"
}
fake_adb_reply() {
  fake_adb_record adb-log "$@"
  fake_adb_key=
  for fake_adb_w in "$@"; do fake_adb_key=$fake_adb_key$fake_adb_w$fake_adb_us; done
  for fake_adb_pass in exact prefix; do
    for fake_adb_f in "$FAKE_ADB_HERE"/adb-cases/*.args; do
      [ -e "$fake_adb_f" ] || break
      fake_adb_c=${fake_adb_f%.args}
      [ -e "$fake_adb_c.used" ] && continue
      IFS= read -r fake_adb_pat < "$fake_adb_f"
      if [ -e "$fake_adb_c.prefix" ]; then
        [ $fake_adb_pass = prefix ] && [ "${fake_adb_key#"$fake_adb_pat"}" != "$fake_adb_key" ] || continue
      else
        [ $fake_adb_pass = exact ] && [ "$fake_adb_key" = "$fake_adb_pat" ] || continue
      fi
      [ -e "$fake_adb_c.once" ] && : > "$fake_adb_c.used"
      if [ -e "$fake_adb_c.forks" ]; then
        # What a wrapper leaves behind: a background job, which ignores Ctrl-C,
        # and a daemon in a session of its own whose parent has exited.
        /bin/sleep 120 > /dev/null 2>&1 &
        ( /usr/bin/setsid /bin/sleep 120 > /dev/null 2>&1 & )
      fi
      [ -s "$fake_adb_c.out" ] && /bin/cat "$fake_adb_c.out"
      [ -s "$fake_adb_c.err" ] && /bin/cat "$fake_adb_c.err" >&2
      if [ -e "$fake_adb_c.server" ]; then
        : > "$FAKE_ADB_HERE/adb-server-started"
        fake_adb_serve &
      fi
      if [ -e "$fake_adb_c.hang" ]; then
        printf '%s\n' "$$" > "$FAKE_ADB_HERE/adb-hung-pid.tmp"
        /bin/mv "$FAKE_ADB_HERE/adb-hung-pid.tmp" "$FAKE_ADB_HERE/adb-hung-pid"
        exec /bin/sleep 120
      fi
      IFS= read -r fake_adb_code < "$fake_adb_c.code"
      return "$fake_adb_code"
    done
  done
  printf 'adb stand-in: unscripted call:' >&2
  printf ' [%s]' "$@" >&2
  printf '\n' >&2
  return 1
}
)SH";

// The host side: adb itself (always started by its full path).
constexpr const char* kAdb = R"SH(#!/bin/sh
PATH=/usr/bin:/bin
FAKE_ADB_HERE=${0%/*}
export FAKE_ADB_HERE
. "$FAKE_ADB_HERE/fake-adb-lib.sh"
fake_adb_record adb-host-log "$@"
FAKE_ADB_SERIAL=
if [ "$1" = -s ]; then FAKE_ADB_SERIAL=$2; shift 2; fi
case "$1" in
  shell|exec-out)
    FAKE_ADB_MODE=$1
    shift
    export FAKE_ADB_SERIAL FAKE_ADB_MODE
    # adb joins the words with single spaces; the phone's shell parses the line.
    IFS=' '
    line="$*"
    cd "$FAKE_ADB_HERE/phone-root" || exit 1
    exec /bin/sh -c ". \"\$FAKE_ADB_HERE/fake-adb-phone.sh\"
$line"
    ;;
esac
if [ -n "$FAKE_ADB_SERIAL" ]; then fake_adb_reply -s "$FAKE_ADB_SERIAL" "$@"; else fake_adb_reply "$@"; fi
)SH";

// The phone's shell: its tools record their words and answer from the cases.
constexpr const char* kPhone = R"SH(
. "$FAKE_ADB_HERE/fake-adb-lib.sh"
PATH=/nonexistent
fake_adb_tool() {
  if [ -n "$FAKE_ADB_SERIAL" ]; then
    fake_adb_reply -s "$FAKE_ADB_SERIAL" "$FAKE_ADB_MODE" "$@"
  else
    fake_adb_reply "$FAKE_ADB_MODE" "$@"
  fi
}
for fake_adb_t in am monkey pm screencap uiautomator dumpsys cmd getprop wm ip cat rm ls touch reboot \
    id sh echo settings setprop svc ime kill mv cp chmod su; do
  eval "$fake_adb_t() { fake_adb_tool $fake_adb_t \"\$@\"; }"
done
# `input` also notes what reaches the focused field: its text read as the
# phone's `input text` reads it ("%s" is a space), Enter as a line break.
fake_adb_typed() {
  fake_adb_rest=$1
  fake_adb_out=
  while [ -n "$fake_adb_rest" ]; do
    case $fake_adb_rest in
      %s*) fake_adb_out="$fake_adb_out "; fake_adb_rest=${fake_adb_rest#??} ;;
      *) fake_adb_next=${fake_adb_rest#?}
         fake_adb_out=$fake_adb_out${fake_adb_rest%"$fake_adb_next"}
         fake_adb_rest=$fake_adb_next ;;
    esac
  done
  printf '%s' "$fake_adb_out" >> "$FAKE_ADB_HERE/phone-typed"
}
input() {
  fake_adb_tool input "$@" || return
  case "$1" in
    text) fake_adb_typed "$2" ;;
    keyevent) if [ "$2" = 66 ]; then printf '\n' >> "$FAKE_ADB_HERE/phone-typed"; fi ;;
  esac
}
)SH";

std::vector<AdbCall> read_records(const fs::path& file) {
    std::vector<AdbCall> out;
    const std::string text = read_file(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(kRecord, start);
        if (end == std::string::npos) end = text.size();
        AdbCall words;
        size_t w = start;
        while (w < end) {
            size_t sep = text.find(kUnit, w);
            if (sep == std::string::npos || sep > end) sep = end;
            words.push_back(text.substr(w, sep - w));
            w = sep + 1;
        }
        out.push_back(std::move(words));
        start = end + 1;
    }
    return out;
}

void executable(const fs::path& p) { ::chmod(p.c_str(), 0755); }

}  // namespace

FakeAdb::FakeAdb(fs::path program, const fs::path& windows_exe) : program_(std::move(program)) {
    const fs::path here = program_.parent_path();
    fs::create_directories(here / "adb-cases");
    // A stand-in installed again over an earlier one keeps its cases.
    for (const auto& e : fs::directory_iterator(here / "adb-cases")) cases_ += e.path().extension() == ".args";
    fs::create_directories(here / "phone-root" / "sdcard");
    write_file(here / "phone-root" / "data", "");
    if (!windows_exe.empty()) {
        fs::copy_file(windows_exe, program_, fs::copy_options::overwrite_existing);
        return;
    }
    write_file(here / "fake-adb-lib.sh", kLib);
    write_file(here / "fake-adb-phone.sh", kPhone);
    write_file(program_, kAdb);
    executable(program_);
}

void FakeAdb::add_case(const AdbCall& call, const std::string& out, int code, const std::string& err, bool once,
                       bool prefix, bool hang, bool server, bool forks) {
    const fs::path base = program_.parent_path() / "adb-cases" / std::to_string(1000 + cases_++);
    std::string key;
    for (const auto& w : call) key += w + kUnit;
    // The stand-in reads a key as one line.
    if (key.find('\n') != std::string::npos) throw std::invalid_argument("an adb case key cannot hold a line break");
    write_file(base.string() + ".args", key);
    write_file(base.string() + ".out", out);
    write_file(base.string() + ".err", err);
    write_file(base.string() + ".code", std::to_string(code));
    if (once) write_file(base.string() + ".once", "");
    if (prefix) write_file(base.string() + ".prefix", "");
    if (hang) write_file(base.string() + ".hang", "");
    if (server) write_file(base.string() + ".server", "");
    if (forks) write_file(base.string() + ".forks", "");
}

void FakeAdb::answer(const AdbCall& call, const std::string& out, int code, const std::string& err, bool once) {
    add_case(call, out, code, err, once, false);
}

void FakeAdb::answer_prefix(const AdbCall& prefix, const std::string& out) { add_case(prefix, out, 0, "", false, true); }

void FakeAdb::hang(const AdbCall& call, const std::string& out, bool forks) {
    add_case(call, out, 0, "", false, false, true, false, forks);
}

void FakeAdb::answer_forking(const AdbCall& call, const std::string& out) {
    add_case(call, out, 0, "", false, false, false, false, true);
}

void FakeAdb::answer_starting_server(const AdbCall& call, const std::string& out, const std::string& err) {
    add_case(call, out, 0, err, false, false, false, true);
}

bool FakeAdb::server_started() const { return fs::exists(program_.parent_path() / "adb-server-started"); }

bool FakeAdb::stop_server(std::chrono::milliseconds within) const {
    const fs::path here = program_.parent_path();
    write_file(here / "adb-server-stop", "");
    const auto until = std::chrono::steady_clock::now() + within;
    while (!fs::exists(here / "adb-server-stopped")) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string FakeAdb::typed() const {
    const fs::path file = program_.parent_path() / "phone-typed";
    return fs::exists(file) ? read_file(file) : std::string();
}

int FakeAdb::hung_pid() const {
    const fs::path file = program_.parent_path() / "adb-hung-pid";
    return fs::exists(file) ? std::stoi(read_file(file)) : 0;
}

std::vector<AdbCall> FakeAdb::calls() const { return read_records(program_.parent_path() / "adb-log"); }

std::vector<AdbCall> FakeAdb::host_calls() const { return read_records(program_.parent_path() / "adb-host-log"); }

bool FakeAdb::called(const AdbCall& call) const {
    const auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
}

std::vector<std::string> FakeAdb::phone_files() const {
    static const std::set<std::string> initial{"data", "sdcard"};
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(program_.parent_path() / "phone-root")) {
        const std::string rel = fs::relative(e.path(), program_.parent_path() / "phone-root").string();
        if (!initial.count(rel)) out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tovak::test
