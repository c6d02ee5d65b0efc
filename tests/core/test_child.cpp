// The child program of the Windows process tests. Its arguments are a little script, run in
// order:
//   out TEXT / err TEXT   write TEXT to standard output / standard error
//   fill N C / fillerr N C   write N copies of the character C, in pieces of 64 KiB
//   args                  write every argument after this one, each ended by a NUL byte, and stop
//   cwd                   write the working folder and a line feed
//   env NAME              write the variable's value and a line feed
//   pid                   write the process id and a line feed
//   stdin                 read standard input to its end and write "stdin N" (bytes read)
//   file PATH TEXT        create PATH holding TEXT
//   sleep MS              sleep
//   exit N                end with exit code N
// Everything is written as UTF-8, byte for byte (no text-mode translation). Before anything else
// it checks that the C runtime split the command line exactly as CommandLineToArgvW does.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void put(DWORD which, std::string_view data) {
    HANDLE h = GetStdHandle(which);
    while (!data.empty()) {
        DWORD n = 0;
        if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) || n == 0) return;
        data.remove_prefix(n);
    }
}

void fill(DWORD which, unsigned long long n, char c) {
    std::string piece(64 * 1024, c);
    while (n > 0) {
        std::size_t k = n < piece.size() ? static_cast<std::size_t>(n) : piece.size();
        put(which, std::string_view(piece).substr(0, k));
        n -= k;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
    bool same = parsed != nullptr && count == argc;
    for (int i = 1; same && i < argc; ++i) same = std::wstring_view(parsed[i]) == argv[i];
    if (parsed) LocalFree(parsed);
    if (!same) {
        put(STD_ERROR_HANDLE, "the C runtime and CommandLineToArgvW disagree\n");
        return 100;
    }

    for (int i = 1; i < argc; ++i) {
        std::wstring_view cmd = argv[i];
        auto next = [&]() -> std::wstring {
            if (i + 1 >= argc) {
                put(STD_ERROR_HANDLE, "missing operand\n");
                ExitProcess(101);
            }
            return argv[++i];
        };
        if (cmd == L"out") {
            put(STD_OUTPUT_HANDLE, utf8(next()));
        } else if (cmd == L"err") {
            put(STD_ERROR_HANDLE, utf8(next()));
        } else if (cmd == L"fill" || cmd == L"fillerr") {
            unsigned long long n = std::wcstoull(next().c_str(), nullptr, 10);
            std::string c = utf8(next());
            fill(cmd == L"fill" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, n, c.empty() ? 'x' : c[0]);
        } else if (cmd == L"args") {
            std::string out;
            for (++i; i < argc; ++i) {
                out += utf8(argv[i]);
                out += '\0';
            }
            put(STD_OUTPUT_HANDLE, out);
        } else if (cmd == L"cwd") {
            wchar_t buf[MAX_PATH * 4];
            DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
            put(STD_OUTPUT_HANDLE, utf8(std::wstring_view(buf, n)) + "\n");
        } else if (cmd == L"env") {
            std::wstring name = next();
            wchar_t buf[1024];
            DWORD n = GetEnvironmentVariableW(name.c_str(), buf, 1024);
            put(STD_OUTPUT_HANDLE, utf8(std::wstring_view(buf, n < 1024 ? n : 0)) + "\n");
        } else if (cmd == L"pid") {
            put(STD_OUTPUT_HANDLE, std::to_string(GetCurrentProcessId()) + "\n");
        } else if (cmd == L"stdin") {
            unsigned long long total = 0;
            char buf[4096];
            DWORD n = 0;
            HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) total += n;
            put(STD_OUTPUT_HANDLE, "stdin " + std::to_string(total) + "\n");
        } else if (cmd == L"file") {
            std::wstring path = next();
            std::string text = utf8(next());
            HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f == INVALID_HANDLE_VALUE) return 102;
            DWORD n = 0;
            WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
            CloseHandle(f);
        } else if (cmd == L"sleep") {
            Sleep(static_cast<DWORD>(std::wcstoul(next().c_str(), nullptr, 10)));
        } else if (cmd == L"exit") {
            ExitProcess(static_cast<UINT>(std::wcstoul(next().c_str(), nullptr, 10)));
        } else {
            put(STD_ERROR_HANDLE, "unknown command\n");
            return 103;
        }
    }
    return 0;
}
