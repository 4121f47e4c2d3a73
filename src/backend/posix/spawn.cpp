#include <sys/wait.h>

#include "backend/posix/child_process.h"
#include "backend/posix/os_error.h"
#include "backend/process.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

// Starts the program in a session of its own, without a terminal, its standard
// streams on the null device; the spawn's error code, 0 on success.
int spawn_alone(const std::string& program, const std::vector<std::string>& args, pid_t& pid,
                const std::vector<std::string>& without_env = {}) {
    const std::vector<std::string> environment = child_environment({}, without_env);
    return start_child({.program = program,
                        .args = args,
                        .search = true,
                        .environment = &environment,
                        .group = ChildStart::Group::session},
                       pid);
}

}  // namespace

HeldProcess spawn_detached_held(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = 0;
    if (int rc = spawn_alone(program, args, pid))
        throw Error::wrap(Error(os_error_text(rc)), "Failed to start '" + program + "'");
    return HeldProcess(static_cast<uint32_t>(pid), 0);
}

uint32_t spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    return spawn_detached_held(program, args).pid();
}

// A child keeps its id until it is reaped: holding needs nothing more.
HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pid_(other.pid_), handle_(other.handle_), exit_(other.exit_) {}

HeldProcess::~HeldProcess() = default;

std::optional<uint32_t> HeldProcess::exit_code() {
    if (exit_) return exit_;
    int status = 0;
    if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
        exit_ = WIFEXITED(status) ? uint32_t(WEXITSTATUS(status)) : 128u + uint32_t(WTERMSIG(status));
    }
    return exit_;
}

uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args) {
    return spawn_background(program, args, {});
}

uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& without_env) {
    pid_t pid = 0;
    if (int rc = spawn_alone(program, args, pid, without_env)) throw Error(os_error_text(rc));
    return static_cast<uint32_t>(pid);
}

}  // namespace tovak::win32
