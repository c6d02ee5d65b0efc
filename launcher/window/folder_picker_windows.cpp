// The folder picker on Windows: the common item dialog with FOS_PICKFOLDERS, modal to the
// launcher's window. The window thread is a single-threaded COM apartment already (the browser
// control needs one); the dialog is asked for in any case.
#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "launcher/window/folder_picker.h"

namespace window {

namespace {

// Releases a COM pointer when it goes.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() {
        if (p) p->Release();
    }
};

std::wstring widen(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

std::optional<std::string> pickFolder(void* window, const std::string& title, const std::string& start) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    struct Uninit {
        bool on;
        ~Uninit() {
            if (on) ::CoUninitialize();
        }
    } uninit{SUCCEEDED(init)};
    Held<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog.p->GetOptions(&options))) return std::nullopt;
    if (FAILED(dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
        return std::nullopt;
    const std::wstring wideTitle = widen(title);
    (void)dialog.p->SetTitle(wideTitle.c_str());
    if (!start.empty()) {
        Held<IShellItem> folder;
        const std::wstring wideStart = widen(start);
        if (SUCCEEDED(::SHCreateItemFromParsingName(wideStart.c_str(), nullptr, IID_PPV_ARGS(&folder.p))))
            (void)dialog.p->SetFolder(folder.p);
    }
    if (FAILED(dialog.p->Show(static_cast<HWND>(window)))) return std::nullopt;  // cancelled too
    Held<IShellItem> result;
    if (FAILED(dialog.p->GetResult(&result.p))) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(result.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
    std::string picked = narrow(path);
    ::CoTaskMemFree(path);
    return picked;
}

}  // namespace window
