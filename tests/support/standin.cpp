// The stand-in for Java on Windows (the loader's installer, the game), copied into place by the
// tests (see standin.h). It reads what to do from the file beside it named like itself plus
// ".plan", one step per line, in order:
//   args PATH / pwd PATH / runs PATH   record its arguments (one per line), its working folder,
//                                      and one "run" line per start
//   cmdline PATH    records its command line as Windows gave it
//   describe TEXT   writes TEXT as the loader's version description under the game folder
//                   (its fourth argument)
//   copy FROM\tTO   copies the file FROM to TO (the paths apart by a tab), as an installer makes a
//                   library
//   out TEXT / err TEXT   writes TEXT and a line feed to standard output / standard error
//   crlf TEXT       writes TEXT and a carriage return with a line feed to standard output
//   cat PATH        copies a file to standard output
//   count N TEXT    writes the lines "TEXT 1" … "TEXT N" to standard output
//   fill N C        writes N copies of the character C to standard output, no line feed
//   sleep MS        sleeps, answering its window's messages meanwhile
//   window TITLE    opens a visible top-level window with the title, as a game does (on the
//                   process's desktop: under Wine, the default one, whatever desktop its parent
//                   was started on)
//   spawn PATH      starts the program PATH (another stand-in with a plan of its own), passing on
//                   its standard handles, and goes on without waiting for it
//   pid PATH        records its process id
//   desktop         opens the desktop and keeps it (Wine's desktop process stays up while a
//                   process uses it)
//   own-desktop PATH  starts the program PATH, with its standard handles, on a desktop of its
//                   own (whose desktop window Wine starts on this process's X server), waits for
//                   it and ends with its exit code
//   exit N          ends with exit code N
// Everything is written byte for byte (no text-mode translation). Like Java, it reads its
// arguments from "@FILE" arguments (see expandArgFiles).
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

void put(DWORD which, const std::string& data) {
    HANDLE h = GetStdHandle(which);
    size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) || n == 0) return;
        done += n;
    }
}

std::string slurp(const std::string& path) {
    std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& text, bool append) {
    std::ofstream out(std::filesystem::path(wide(path)), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
}

// An argument file's bytes in the ANSI code page, as Java reads them, in UTF-8.
std::string fromAnsi(const std::string& bytes) {
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    return utf8(w);
}

// Java's reading of an argument file: arguments separated by white space; "#" outside an argument
// starts a comment to the end of the line; inside double or single quotes white space is kept and
// a backslash takes the next character as it is, except that \n, \r, \t and \f stand for those
// control characters. A quoted empty text is an argument too.
std::vector<std::string> splitArgFile(const std::string& text) {
    std::vector<std::string> out;
    std::string arg;
    bool inArg = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && i + 1 < text.size()) {
                const char e = text[++i];
                arg.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'f' ? '\f' : e);
            } else if (c == '\n' || c == '\r') {
                quote = 0;  // an open quote ends with its line
                out.push_back(arg);
                arg.clear();
                inArg = false;
            } else {
                arg.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            if (inArg) out.push_back(arg);
            arg.clear();
            inArg = false;
        } else if (c == '#' && !inArg) {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inArg = true;
        } else {
            arg.push_back(c);
            inArg = true;
        }
    }
    if (inArg) out.push_back(arg);
    return out;
}

// Every "@FILE" argument replaced by the arguments in that file.
std::vector<std::string> expandArgFiles(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) {
        if (a.size() > 1 && a[0] == '@' && a[1] != '@') {
            for (auto& b : splitArgFile(fromAnsi(slurp(a.substr(1))))) out.push_back(std::move(b));
        } else {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(wargv[i]));
    LocalFree(wargv);
    args = expandArgFiles(args);

    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::istringstream plan(slurp(utf8(self) + ".plan"));

    std::string line;
    while (std::getline(plan, line)) {
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (word == "args") {
            std::string all;
            for (const auto& a : args) all += a + "\n";
            write(rest, all, false);
        } else if (word == "cmdline") {
            write(rest, utf8(GetCommandLineW()), false);
        } else if (word == "pwd") {
            write(rest, utf8(std::filesystem::current_path().wstring()) + "\n", false);
        } else if (word == "runs") {
            write(rest, "run\n", true);
        } else if (word == "describe") {
            if (args.size() < 4) return 90;
            const std::filesystem::path folder =
                std::filesystem::path(wide(args[3])) / L"versions" / L"neoforge-21.1.247";
            std::filesystem::create_directories(folder);
            write(utf8((folder / L"neoforge-21.1.247.json").wstring()), rest, false);
        } else if (word == "copy") {
            const size_t tab = rest.find('\t');
            if (tab == std::string::npos) return 93;
            const std::filesystem::path to(wide(rest.substr(tab + 1)));
            std::filesystem::create_directories(to.parent_path());
            if (!CopyFileW(wide(rest.substr(0, tab)).c_str(), to.c_str(), FALSE)) return 94;
        } else if (word == "out") {
            put(STD_OUTPUT_HANDLE, rest + "\n");
        } else if (word == "err") {
            put(STD_ERROR_HANDLE, rest + "\n");
        } else if (word == "crlf") {
            put(STD_OUTPUT_HANDLE, rest + "\r\n");
        } else if (word == "count") {
            const size_t at = rest.find(' ');
            const int n = std::atoi(rest.substr(0, at).c_str());
            const std::string text = at == std::string::npos ? std::string() : rest.substr(at + 1);
            std::string all;
            for (int i = 1; i <= n; ++i) all += text + " " + std::to_string(i) + "\n";
            put(STD_OUTPUT_HANDLE, all);
        } else if (word == "fill") {
            const size_t at = rest.find(' ');
            long long n = std::atoll(rest.substr(0, at).c_str());
            const char c = at == std::string::npos || at + 1 >= rest.size() ? 'x' : rest[at + 1];
            const std::string piece(64 * 1024, c);
            for (; n > 0; n -= static_cast<long long>(piece.size()))
                put(STD_OUTPUT_HANDLE, n < static_cast<long long>(piece.size()) ? piece.substr(0, static_cast<size_t>(n)) : piece);
        } else if (word == "spawn") {
            STARTUPINFOW si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            PROCESS_INFORMATION pi{};
            std::wstring line = L"\"" + wide(rest) + L"\"";
            if (!CreateProcessW(wide(rest).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &si, &pi)) {
                return 91;
            }
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else if (word == "pid") {
            write(rest, std::to_string(GetCurrentProcessId()), false);
        } else if (word == "desktop") {
            if (GetDesktopWindow() == nullptr) return 92;
        } else if (word == "own-desktop") {
            const std::wstring name = L"ferrowyn-standin-" + std::to_wstring(GetCurrentProcessId());
            HDESK desk = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
            if (!desk) return 93;
            STARTUPINFOW si{};
            si.cb = sizeof si;
            std::wstring deskName = name;
            si.lpDesktop = deskName.data();
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            PROCESS_INFORMATION pi{};
            std::wstring line = L"\"" + wide(rest) + L"\"";
            if (!CreateProcessW(wide(rest).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
                return 94;
            CloseHandle(pi.hThread);
            WaitForSingleObject(pi.hProcess, INFINITE);
            DWORD code = 95;
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hProcess);
            CloseDesktop(desk);
            return static_cast<int>(code);
        } else if (word == "sleep") {
            const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(std::atol(rest.c_str()));
            for (ULONGLONG now; (now = GetTickCount64()) < until;) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
                for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&msg);
            }
        } else if (word == "window") {
            const std::wstring title = wide(rest);
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"ferrowyn-standin-game";
            RegisterClassW(&wc);
            HWND window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                          320, 240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            if (!window) {
                const DWORD err = GetLastError();
                wchar_t desk[256] = L"?", station[256] = L"?";
                GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desk, sizeof desk, nullptr);
                GetUserObjectInformationW(GetProcessWindowStation(), UOI_NAME, station, sizeof station, nullptr);
                put(STD_OUTPUT_HANDLE, "[standin] no window: error " + std::to_string(err) + " on " + utf8(station) +
                                           "\\" + utf8(desk) + "\n");
                return 96;
            }
        } else if (word == "cat") {
            put(STD_OUTPUT_HANDLE, slurp(rest));
        } else if (word == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    return 0;
}
