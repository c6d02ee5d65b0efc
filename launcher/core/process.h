// Child processes: started from an argument vector (never through a shell), with their output
// on pipes of their own, waited for or ended at once; and programs started to outlive the launcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "launcher/core/error.h"

namespace core {

// The reading end of a child's output pipe; closed when dropped.
class ReadPipe {
public:
    ReadPipe() = default;
    ~ReadPipe();
    ReadPipe(ReadPipe&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), wake_(std::exchange(other.wake_, -1)) {}
    ReadPipe& operator=(ReadPipe&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, -1);
            wake_ = std::exchange(other.wake_, -1);
        }
        return *this;
    }
    ReadPipe(const ReadPipe&) = delete;
    ReadPipe& operator=(const ReadPipe&) = delete;

    // Reads what is there, waiting for at least one byte; 0 means the writer closed its end, or
    // that the pipe was interrupted.
    Result<std::size_t> read(char* buf, std::size_t size);
    // Makes a read waiting in another thread, and every later one, return 0 as if every writer had
    // closed its end: for output a process left behind keeps open after the child has ended.
    // Callable from any thread, any number of times, while the object lives.
    void interrupt() noexcept;
    bool isOpen() const noexcept { return handle_ >= 0; }
    void close() noexcept;

private:
    friend class Process;
    explicit ReadPipe(std::intptr_t handle);
    std::intptr_t handle_ = -1;
    std::intptr_t wake_ = -1;  // signalled by interrupt(); none when it could not be made
};

// Where a child's standard output or standard error goes.
enum class Output {
    Pipe,      // a pipe of its own, read through stdoutPipe() / stderrPipe()
    Inherit,   // the launcher's own stream
    Null,      // discarded
    ToStdout,  // standard error only: the same destination as standard output, in the order written
};

struct ProcessOptions {
    std::string dir{};  // working folder; empty keeps the launcher's
    Output out = Output::Pipe;
    Output err = Output::Pipe;
    // The child is Java, which takes the encoding of file names and arguments from the locale:
    // where the launcher's locale does not use UTF-8 (Linux), the child gets LC_ALL=C.UTF-8 and
    // the rest of the environment unchanged. Windows has nothing to change.
    bool javaLocale = false;
};

// A started child process. The launcher's environment is passed on unchanged and standard input
// reads from nothing. Dropping the object neither ends nor waits for the child: a game outlives
// the launcher that started it.
//
// kill() and wait() may be called from different threads: the process is only reaped inside
// wait(), and kill() never signals a process that has already been reaped, so it cannot hit an
// unrelated process that happens to reuse the id.
class Process {
public:
    Process();
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts argv[0], a path that is used as given (not searched for), with argv as its arguments.
    static Result<Process> start(std::span<const std::string> argv, const ProcessOptions& options = {});

    // The operating system's process id; 0 for an empty object.
    std::int64_t pid() const noexcept;

    // The reading ends of the output pipes, handed over once (later calls give closed pipes).
    ReadPipe stdoutPipe();
    ReadPipe stderrPipe();

    // Ends the process at once; it gets no chance to clean up (on Linux SIGKILL, on Windows exit
    // code 1). Ending a process that has already ended is no error.
    Result<void> kill();

    // Waits for the end. Success for exit code 0; otherwise "код выхода N" or, for a process ended
    // by a signal, "завершён сигналом N". Calling it again gives the same outcome.
    Result<void> wait();

    // How the process ended, as the system gives it and a person reads it, once wait() has seen a
    // non-zero end: the exit code ("3"), on Linux a signal's number and name ("9, SIGKILL"), on
    // Windows a status above 0xFFFF in hexadecimal ("0xC0000005"). Empty before the end, after a
    // clean one and when the wait itself failed.
    std::string exitCode() const;

private:
    // The system's part of start, for an argument vector and options already checked.
    static Result<Process> startChecked(std::span<const std::string> argv, const ProcessOptions& options);

    struct State;
    std::unique_ptr<State> state_;
};

// The start time of the running process `pid`, in the system's own units (Windows: its creation
// time; Linux: clock ticks since boot), which tells it from a later process that got the same id;
// nothing when no process of that id runs (one that has ended but is not yet collected included).
std::optional<std::uint64_t> processStartTime(std::int64_t pid);

// Ends the running process `pid` at once (as Process::kill does) when its start time is `started`;
// a process of that id that started at another time is left alone, and one that has ended is no
// error.
Result<void> endProcess(std::int64_t pid, std::uint64_t started);

// Sets `name` to `value` in the launcher's environment for its own browser processes, unless the
// user set it already, and keeps a variable set here from every child the launcher starts (the
// game, the loader's installer, a program that opens a folder), which get the environment as the
// launcher was given it. Call before any other thread runs. Linux only: the Windows launcher sets
// nothing of the kind.
void setOwnVariable(const std::string& name, const std::string& value);

// The full path of the executable that the running process `pid` runs (Linux: /proc/PID/exe;
// Windows: QueryFullProcessImageNameW); nothing when it cannot be told.
std::optional<std::string> processExecutable(std::int64_t pid);

// Starts a program that outlives the launcher and is never waited for (nothing is left behind
// for the launcher to reap). Standard input reads from nothing; the output streams are the
// launcher's. Fails when the program cannot be started.
Result<void> startDetached(std::span<const std::string> argv);

}  // namespace core
