// Child processes on Windows: CreateProcessW with a command line quoted so that the child's C
// runtime splits it back into exactly our arguments, standard streams handed over through an
// explicit inheritance list, and the process handle kept for kill() and wait().
#include <windows.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/core/process.h"
#include "launcher/core/system.h"
#include "launcher/core/win32.h"

namespace core {

namespace {

Error lastError(std::string_view op, std::string_view path, DWORD code) { return win32::fromLastError(op, path, code); }

// The error of a program that could not be started (its file, its name, its working folder): the
// caller tells it from a failure of the system's own resources, such as the pipes, by its kind.
Error notStarted(const Error& e) { return e.withKind(ErrorKind::NotStarted); }

// Appends one argument the way the C runtime (and CommandLineToArgvW) reads it back: plain when
// it has nothing to protect, otherwise in quotes, where backslashes are literal except in runs
// that end at a quote: those are doubled, and the quote itself is escaped.
void appendArgument(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') {
            line.append(slashes * 2 + 1, L'\\');
        } else {
            line.append(slashes, L'\\');
        }
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');  // the closing quote must stay a quote
    line += L'"';
}

// The whole command line. The program name is read by other rules (everything up to the next
// quote, backslashes literal), so it is always quoted and may not hold a quote itself.
Result<std::wstring> commandLine(std::span<const std::string> argv) {
    std::wstring program = win32::widen(argv.front());
    if (program.find(L'"') != std::wstring::npos)
        return fail(ErrorKind::NotStarted, "недопустимое имя программы: {}", argv.front());
    std::wstring line = L"\"" + program + L"\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += L' ';
        appendArgument(line, win32::widen(argv[i]));
    }
    return line;
}

// An inheritable handle on the NUL device.
Result<Handle> openNul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!h) return fail(lastError("open", "NUL", GetLastError()));
    return h;
}

// An inheritable copy of one of the launcher's own standard handles; none when it has none.
Handle inheritableStd(DWORD which) {
    HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, own, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
    return Handle(copy);
}

// A pipe whose writing end alone can be inherited.
Result<std::pair<Handle, Handle>> childPipe() {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return fail(lastError("pipe", "", GetLastError()));
    Handle readEnd(r);
    Handle writeEnd(w);
    if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return fail(lastError("pipe", "", GetLastError()));
    }
    return std::pair{std::move(readEnd), std::move(writeEnd)};
}

// The child's three standard handles and, for piped streams, the launcher's reading ends.
struct Stdio {
    Handle in;
    Handle out;  // the child's standard output (owned copy; closed once the child has started)
    Handle err;
    bool errIsOut = false;
    Handle outRead;
    Handle errRead;

    HANDLE childErr() const { return errIsOut ? out.get() : err.get(); }
};

Result<void> route(Output o, DWORD which, Handle& child, Handle& readEnd) {
    switch (o) {
    case Output::Pipe: {
        auto [ours, theirs] = TRY(childPipe());
        readEnd = std::move(ours);
        child = std::move(theirs);
        return {};
    }
    case Output::Null: {
        child = TRY(openNul(GENERIC_WRITE));
        return {};
    }
    case Output::Inherit: child = inheritableStd(which); return {};
    case Output::ToStdout: return {};
    }
    return {};
}

Result<Stdio> makeStdio(Output out, Output err) {
    Stdio s;
    s.in = TRY(openNul(GENERIC_READ));
    TRY(route(out, STD_OUTPUT_HANDLE, s.out, s.outRead));
    s.errIsOut = err == Output::ToStdout;
    TRY(route(err, STD_ERROR_HANDLE, s.err, s.errRead));
    return s;
}

// The attribute list that restricts inheritance to the given handles.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList() {
        if (ready_) DeleteProcThreadAttributeList(list());
    }

    // The list, or the system's error code.
    std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, DWORD> init() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return std::unexpected(GetLastError());
        ready_ = true;
        if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(GetLastError());
        }
        return list();
    }

private:
    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()); }

    std::vector<HANDLE> handles_;
    std::vector<unsigned char> buf_;
    bool ready_ = false;
};

struct Started {
    Handle process;
    DWORD pid = 0;
};

// Starts program with the command line, the standard handles of stdio and nothing else inherited;
// on failure the system's error code.
std::expected<Started, DWORD> create(const std::wstring& program, std::wstring line, const std::wstring& dir, const Stdio& stdio,
                       DWORD flags) {
    std::vector<HANDLE> inherit;
    for (HANDLE h : {stdio.in.get(), stdio.out.get(), stdio.childErr()}) {
        if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
    }
    InheritList attrs(inherit);
    auto list = attrs.init();
    if (!list) return std::unexpected(list.error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdio.in.get();
    si.StartupInfo.hStdOutput = stdio.out.get();
    si.StartupInfo.hStdError = stdio.childErr();
    si.lpAttributeList = *list;

    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
        return std::unexpected(GetLastError());
    }
    CloseHandle(pi.hThread);
    return Started{Handle(pi.hProcess), pi.dwProcessId};
}

bool isDirectory(const std::wstring& dir, DWORD* err) {
    DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        *err = GetLastError();
        return false;
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *err = ERROR_DIRECTORY;
        return false;
    }
    return true;
}

}  // namespace

// ---- ReadPipe ----

// Anonymous pipes have no overlapped reads to cancel, so a read waits on the interrupt event in
// short steps while the pipe is empty.
namespace {
constexpr DWORD kPipePollMs = 15;
}  // namespace

ReadPipe::ReadPipe(std::intptr_t handle) : handle_(handle) {
    if (HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr)) wake_ = reinterpret_cast<std::intptr_t>(wake);
}

ReadPipe::~ReadPipe() { close(); }

void ReadPipe::close() noexcept {
    if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    if (wake_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(wake_));
    handle_ = -1;
    wake_ = -1;
}

void ReadPipe::interrupt() noexcept {
    if (wake_ >= 0) SetEvent(reinterpret_cast<HANDLE>(wake_));
}

Result<std::size_t> ReadPipe::read(char* buf, std::size_t size) {
    if (handle_ < 0 || size == 0) return 0;
    HANDLE pipe = reinterpret_cast<HANDLE>(handle_);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (wake_ >= 0) {
        for (;;) {
            if (WaitForSingleObject(reinterpret_cast<HANDLE>(wake_), 0) == WAIT_OBJECT_0) return 0;
            DWORD ready = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) {
                DWORD e = GetLastError();
                if (e == ERROR_BROKEN_PIPE) return 0;  // every writer has closed its end
                return fail(lastError("read", "", e));
            }
            if (ready > 0) {
                want = std::min(want, ready);
                break;
            }
            if (WaitForSingleObject(reinterpret_cast<HANDLE>(wake_), kPipePollMs) == WAIT_OBJECT_0) return 0;
        }
    }
    DWORD got = 0;
    if (ReadFile(pipe, buf, want, &got, nullptr)) return got;
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE) return 0;  // every writer has closed its end
    return fail(lastError("read", "", e));
}

// ---- Process ----

struct Process::State {
    Handle process;  // open until the object goes, so the id cannot pass to another process meanwhile
    DWORD pid = 0;
    std::string program;
    ReadPipe out;
    ReadPipe err;
    std::mutex mu;  // guards outcome
    std::optional<Result<void>> outcome;
    std::string exitCode;  // guarded by mu; see Process::exitCode
};

Process::Process() = default;
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;
Process::~Process() = default;

std::int64_t Process::pid() const noexcept { return state_ ? state_->pid : 0; }

ReadPipe Process::stdoutPipe() { return state_ ? std::move(state_->out) : ReadPipe(); }
ReadPipe Process::stderrPipe() { return state_ ? std::move(state_->err) : ReadPipe(); }

Result<Process> Process::startChecked(std::span<const std::string> argv, const ProcessOptions& options) {
    std::wstring line = TRY(commandLine(argv));

    // A relative program path means the launcher's working folder, not the child's.
    std::wstring program = win32::widen(argv.front());
    if (!program.empty()) {
        std::error_code ec;
        auto abs = std::filesystem::absolute(std::filesystem::path(program), ec);
        if (!ec) program = abs.wstring();
    }
    std::string programText = win32::narrow(program);

    // A missing working folder is told apart before anything starts: CreateProcessW reports it
    // no better than a missing program.
    std::wstring dir = win32::widen(options.dir);
    DWORD dirErr = 0;
    if (!dir.empty() && !isDirectory(dir, &dirErr))
        return fail(notStarted(lastError("chdir", options.dir, dirErr)));

    Stdio stdio = TRY(makeStdio(options.out, options.err));

    // No console window for console programs; their output goes where stdio says.
    auto started = create(program, std::move(line), dir, stdio, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT);
    if (!started) {
        DWORD code = started.error();
        if (!dir.empty() && !isDirectory(dir, &dirErr)) return fail(notStarted(lastError("chdir", options.dir, dirErr)));
        return fail(notStarted(lastError("exec", programText, code)));
    }

    Process p;
    p.state_ = std::make_unique<State>();
    p.state_->process = std::move(started->process);
    p.state_->pid = started->pid;
    p.state_->program = std::move(programText);
    auto reader = [](Handle& h) { return h ? ReadPipe(reinterpret_cast<std::intptr_t>(h.release())) : ReadPipe(); };
    p.state_->out = reader(stdio.outRead);
    p.state_->err = reader(stdio.errRead);
    // The child's ends close with stdio here: only the child writes now, so the readers see the
    // end of each stream once the child (and whatever it passed the pipe to) is done.
    return p;
}

Result<void> Process::kill() {
    if (!state_ || !state_->process) return {};
    HANDLE h = state_->process.get();
    if (TerminateProcess(h, 1)) return {};
    DWORD e = GetLastError();
    // A process that has ended refuses termination; that is no error.
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return {};
    return fail(lastError("kill", state_->program, e));
}

Result<void> Process::wait() {
    if (!state_ || !state_->process) return fail("процесс не запущен");
    {
        std::lock_guard lock(state_->mu);
        if (state_->outcome) return *state_->outcome;
    }
    HANDLE h = state_->process.get();
    if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) {
        return fail(lastError("wait", state_->program, GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(h, &code)) return fail(lastError("wait", state_->program, GetLastError()));
    std::lock_guard lock(state_->mu);
    if (!state_->outcome) {
        if (code == 0) {
            state_->outcome = Result<void>{};
        } else {
            state_->outcome = Result<void>(fail("код выхода {}", code));
            // An NTSTATUS such as an access violation is read in hexadecimal, as the system
            // writes it; a program's own exit code in decimal.
            state_->exitCode = code > 0xFFFF ? fmt::format("0x{:08X}", code) : std::to_string(code);
        }
    }
    return *state_->outcome;
}

std::string Process::exitCode() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mu);
    return state_->exitCode;
}

std::optional<std::uint64_t> processStartTime(std::int64_t pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFll) return std::nullopt;
    Handle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h) return std::nullopt;
    if (::WaitForSingleObject(h.get(), 0) != WAIT_TIMEOUT) return std::nullopt;  // it has ended
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

Result<void> endProcess(std::int64_t pid, std::uint64_t started) {
    if (pid <= 0 || pid > 0xFFFFFFFFll) return {};
    // The handle names the process itself, so the check and the end concern the same process.
    Handle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                           static_cast<DWORD>(pid)));
    if (!h) return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return {};
    if (((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) != started) return {};
    if (::WaitForSingleObject(h.get(), 0) != WAIT_TIMEOUT) return {};
    if (!::TerminateProcess(h.get(), 1) && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) {
        return fail(win32::fromLastError("kill", std::to_string(pid), ::GetLastError()));
    }
    return {};
}

std::optional<std::string> processExecutable(std::int64_t pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFll) return std::nullopt;
    Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h) return std::nullopt;
    std::wstring name(32768, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (!::QueryFullProcessImageNameW(h.get(), 0, name.data(), &size)) return std::nullopt;
    name.resize(size);
    return win32::narrow(name);
}

// ---- detached ----

Result<void> startDetached(std::span<const std::string> argv) {
    if (argv.empty()) return fail("нечего запускать");
    std::wstring line = TRY(commandLine(argv));
    std::wstring program = win32::widen(argv.front());

    Stdio stdio = TRY(makeStdio(Output::Inherit, Output::Inherit));

    // Its own process group with no console, and out of the launcher's job where the job allows
    // it, so that nothing which ends the launcher ends it too.
    constexpr DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    auto started = create(program, line, L"", stdio, flags | CREATE_BREAKAWAY_FROM_JOB);
    if (!started && started.error() == ERROR_ACCESS_DENIED) {
        started = create(program, line, L"", stdio, flags);
    }
    if (!started) return fail(lastError("exec", argv.front(), started.error()));
    return {};
}

}  // namespace core
