#pragma once
// Starting a child process: it inherits exactly its standard handles (nothing
// else this process holds open, such as the pipe our own caller reads, leaks
// into it), its output is captured through pipes, its environment is built here.
#include <windows.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/child_output.h"
#include "backend/win32/handle.h"

namespace tovak::win32 {

// What a child is started with.
// - `program`: a full path or, with `by_name`, a name the system looks up as
//   the first word of a command line. A batch file (.bat, .cmd) runs through
//   the command interpreter of the system folder.
// - `args`: its arguments, quoted here: by the usual rules, or for a batch file
//   so that the command interpreter reads each as plain text (also where the
//   batch file hands them on with %*).
// - `command_line`: instead of `args`, the whole command line as the caller
//   wrote it (raw arguments, a line kept as typed); never for a batch file.
// - its standard streams `in`, `out` and `err`: null gives it the null device,
//   INVALID_HANDLE_VALUE no handle at all.
// - `environment`: a CREATE_UNICODE_ENVIRONMENT block (null: this process's);
//   `desktop` the desktop to start on (null: ours).
struct ChildStart {
    std::wstring program;
    bool by_name = false;
    std::vector<std::string> args = {};
    std::optional<std::wstring> command_line = std::nullopt;
    DWORD flags = 0;
    const wchar_t* cwd = nullptr;
    const wchar_t* environment = nullptr;
    const wchar_t* desktop = nullptr;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
};

// Starts a child that inherits its three standard handles and nothing else of
// this process (under Wine, no Unix descriptor of ours either). The caller owns
// the handles returned; none, with the last error set, when the system cannot
// start it. Throws tovak::Error for a batch file given an argument holding '%'
// (naming the file; see cmdline::batch_expansion_in), and "batch file arguments
// are invalid" for one given a written command line or an argument the command
// interpreter cannot be given as it is (a line break or another control
// character).
std::optional<PROCESS_INFORMATION> start_child(const ChildStart& start);

// Our standard handle `which` (STD_INPUT_HANDLE, ...) for a child to share;
// INVALID_HANDLE_VALUE when we have none, so that it gets none either.
HANDLE own_std_handle(DWORD which);

// The system folder (System32), or the Windows folder with `windows_folder`;
// empty when the system does not say.
std::wstring system_folder(bool windows_folder = false);

// The file a start of `program` runs, as CreateProcess would look it up: a name
// with a folder is taken as it stands (with ".exe" added when only that form
// exists); a bare name gets ".exe" when it has no extension and is searched in
// the system folder, the Windows folder, then along `path` (a PATH value), never
// in the current folder. None when no folder holds it.
std::optional<std::wstring> find_program_to_start(const std::string& program, const std::wstring& path);

// A pipe for one of a child's standard streams: the child's end is inheritable,
// ours is not. `child_writes` gives the child the write end (its output), else
// the read end (its input). `size` is the buffer size to ask for (0: the
// system's default). False with the last error set when it cannot be made.
bool create_child_pipe(HANDLE& ours, HANDLE& childs, bool child_writes, DWORD size = 0);

// Reads `pipe` until it ends, a read fails or `sink` returns false, handing
// each chunk that arrives to `sink` as it comes.
void read_pipe_chunks(HANDLE pipe, const std::function<bool(const char* data, DWORD size)>& sink);

// A child's output stream, read to its end by a thread of its own so that the
// child never blocks on a full pipe, and held up to kMaxChildOutputBytes: past
// that the thread stops reading and marks the stream full, for the waiting
// caller to end the child (see wait_for_child). The thread shares its state
// with this object: when a process the child started keeps the pipe open, the
// thread is left behind with it rather than waited for, and the last owner
// closes the pipe.
class CapturedPipe {
public:
    CapturedPipe();
    CapturedPipe(const CapturedPipe&) = delete;
    CapturedPipe& operator=(const CapturedPipe&) = delete;
    ~CapturedPipe();

    // Creates the pipe; returns the inheritable write end for the child (the
    // caller closes it once the child has started), or null with the last
    // error set.
    HANDLE create();
    // Starts the reader thread; false with the last error set when it cannot.
    bool start();
    // Waits up to `wait_ms` (INFINITE: without limit) for the end of the pipe,
    // then hands over what has arrived; a read still blocked after that is
    // cancelled, and what is waiting in the pipe by then is taken too. Once only.
    std::string finish(DWORD wait_ms);
    // The child wrote past the bound; what was held stays at the bound.
    bool full() const;
    // Signalled once the stream is full (null before create()).
    HANDLE full_event() const;

private:
    struct State;
    static DWORD WINAPI read_thread(void* param);
    static void take_waiting(State& s);
    std::shared_ptr<State> state_;
    HANDLE thread_ = nullptr;
};

// The stream of the two that passed the bound, standard output first; none
// while both are within it.
std::optional<OutputStream> overflowed(const CapturedPipe& out, const CapturedPipe& err);

// What ended a wait for a child whose output is captured.
enum class ChildWait { exited, time_up, output_full, interrupted, failed };
// Waits up to `wait_ms` (INFINITE: without limit) for `process` to end, for
// one of `pipes` to become full or for a stop request (backend/interrupt.h),
// whichever comes first (failed: the wait itself failed, the last error set).
// The child is left as it is: ending it is the caller's. Without
// `watch_requests` a request does not end the wait (it is answered from the
// handler's side once kInterruptGrace has passed).
ChildWait wait_for_child(HANDLE process, DWORD wait_ms, std::initializer_list<const CapturedPipe*> pipes,
                         bool watch_requests = true);

// Ends the child and every process below it, so that nothing it started runs
// on unseen or holds its pipes open, and waits up to 5 s for it to be gone.
void end_child_tree(HANDLE process);

// A job a waited child joins before it runs, so that ending it ends what the
// child started too, a process whose parent has already exited included (a
// double start, `start /b` from a command interpreter that has ended), which
// end_child_tree's parent links no longer reach. Without a job (the system
// refused one) ending falls back to the tree.
class ChildJob {
public:
    // `kill_on_close`: the job's processes end when this program does.
    explicit ChildJob(bool kill_on_close = false);
    // The creation flag the child needs: it starts suspended, to join first.
    DWORD start_flags() const { return job_.h ? CREATE_SUSPENDED : 0; }
    // The started child joins the job, then runs.
    void adopt(HANDLE process, HANDLE thread);
    // Ends everything in the job (or the child's tree), and waits up to 5 s
    // for the child to be gone.
    void end(HANDLE process);
    // The child has ended on its own: what it started no longer ends when this
    // program does (the kill-on-close mark is taken off before the job closes).
    void let_go();

private:
    Handle job_;
    bool kill_on_close_ = false;
};

using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// This process's environment as "NAME=value" entries, with the variables named
// in `drop` left out and then `overrides` applied, names compared without
// regard to case as the system compares them, sorted as the system keeps them.
std::vector<std::wstring> child_environment(const EnvironmentOverrides& overrides,
                                            const std::vector<std::string>& drop = {});

// The value of `name` among `entries` (as child_environment returns them);
// empty when it is not set.
std::wstring environment_value(const std::vector<std::wstring>& entries, std::wstring_view name);

// `entries` joined into a block for CreateProcessW's CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const std::vector<std::wstring>& entries);

}  // namespace tovak::win32
