// The WebView2 COM interfaces the launcher's window talks to, declared by hand from the control's
// published ABI: for each interface its IID and its vtable up to the last method the launcher
// calls, in the ABI's order. Methods the launcher never calls keep their slot under their own name
// with loose argument types. Windows only; internal to launcher/webview.
//
// The interfaces declared in C layout (a vtable struct of function pointers, the object's first
// word pointing at it) list every slot of the interface and its bases, and each method the launcher
// calls is pinned to its slot number by a static_assert on its offset in the vtable struct, together
// with the size of the whole table: a missing, extra or misplaced slot does not compile.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

namespace webview::w32 {

// The interface ids: GUID values as the ABI publishes them.
inline constexpr GUID IID_EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID IID_ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID IID_Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID IID_Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID IID_CoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID IID_EnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
inline constexpr GUID IID_Settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID IID_Settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr GUID IID_Settings5 = {
    0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
inline constexpr GUID IID_Environment5 = {
    0x319e423d, 0xe0d7, 0x4b8d, {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};
inline constexpr GUID IID_BrowserProcessExitedHandler = {
    0xfa504257, 0xa216, 0x4911, {0xa8, 0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61}};
inline constexpr GUID IID_AddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID IID_WebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID IID_WebMessageReceivedArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr GUID IID_PermissionRequestedHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID IID_PermissionRequestedArgs = {
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
inline constexpr GUID IID_NavigationCompletedHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID IID_NavigationCompletedArgs = {
    0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
inline constexpr GUID IID_Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID IID_Controller3 = {
    0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
inline constexpr GUID IID_Controller4 = {
    0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
inline constexpr GUID IID_ProcessFailedHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID IID_ProcessFailedArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
inline constexpr GUID IID_NavigationStartingHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID IID_NavigationStartingArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr GUID IID_NewWindowRequestedHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID IID_NewWindowRequestedArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};

// The runtime's registration: the product id of the Evergreen WebView2 runtime under EdgeUpdate.
inline constexpr const wchar_t* kRuntimeClientsKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct EventToken {
    int64_t value;
};

enum PermissionKind : int32_t {
    PermissionUnknown = 0,
    PermissionMicrophone = 1,
    PermissionCamera = 2,
    PermissionGeolocation = 3,
    PermissionNotifications = 4,
    PermissionOtherSensors = 5,
    PermissionClipboardRead = 6,
};

enum PermissionState : int32_t {
    PermissionDefault = 0,
    PermissionAllow = 1,
    PermissionDeny = 2,
};

// COREWEBVIEW2_PROCESS_FAILED_KIND, the kinds the launcher acts on.
enum ProcessFailedKind : int32_t {
    // The whole control is gone: it must be created again.
    BrowserProcessExited = 0,
    // The page's document is gone (the control shows an error page in its place).
    RenderProcessExited = 1,
    RenderProcessUnresponsive = 2,
};

// COREWEBVIEW2_MOVE_FOCUS_REASON.
enum MoveFocusReason : int32_t {
    MoveFocusProgrammatic = 0,
    MoveFocusNext = 1,
    MoveFocusPrevious = 2,
};

struct Environment;
struct Controller;
struct CoreWebView2;
struct Settings;
struct WebMessageReceivedArgs;
struct PermissionRequestedArgs;
struct NavigationCompletedArgs;
struct NavigationStartingArgs;
struct NewWindowRequestedArgs;
struct ProcessFailedArgs;

// ---- C layout ----------------------------------------------------------------------------------

// A slot the launcher never calls, kept by name so that the slots after it stay in place.
using Slot = void(STDMETHODCALLTYPE*)();

// The three IUnknown slots that open every vtable.
template <class Self>
struct UnknownSlots {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
    ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};

// An object in C layout: its first word points at its vtable.
template <class Self, class Vtbl>
struct ComObject {
    const Vtbl* vtbl;
    HRESULT QueryInterface(REFIID iid, void** object) { return vtbl->unknown.QueryInterface(self(), iid, object); }
    ULONG AddRef() { return vtbl->unknown.AddRef(self()); }
    ULONG Release() { return vtbl->unknown.Release(self()); }

protected:
    Self* self() { return static_cast<Self*>(this); }
};

// Pins a method to its slot: its offset in the vtable struct is its slot number in pointers.
#define FERROWYN_W2_SLOT(vtbl, method, slot)                          \
    static_assert(offsetof(vtbl, method) == (slot) * sizeof(void*), \
                  #vtbl "::" #method " must sit in slot " #slot " of the vtable")
// Pins the whole table: the interface and its bases have this many slots, IUnknown's three included.
#define FERROWYN_W2_SLOTS(vtbl, count) \
    static_assert(sizeof(vtbl) == (count) * sizeof(void*), #vtbl " must have " #count " slots")

// Completion handlers and event handlers: implemented by the launcher, called by the control.
struct EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Environment* environment) = 0;
};
struct ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Controller* controller) = 0;
};
struct WebMessageReceivedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(CoreWebView2* sender, WebMessageReceivedArgs* args) = 0;
};
struct PermissionRequestedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(CoreWebView2* sender, PermissionRequestedArgs* args) = 0;
};
struct NavigationCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(CoreWebView2* sender, NavigationCompletedArgs* args) = 0;
};
struct NavigationStartingHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(CoreWebView2* sender, NavigationStartingArgs* args) = 0;
};
struct NewWindowRequestedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(CoreWebView2* sender, NewWindowRequestedArgs* args) = 0;
};
struct ProcessFailedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(CoreWebView2* sender, ProcessFailedArgs* args) = 0;
};
// ICoreWebView2BrowserProcessExitedEventHandler: every process of the environment's browser has
// ended and let go of the user data folder. The arguments (the kind of exit) are not read.
struct BrowserProcessExitedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(Environment* sender, IUnknown* args) = 0;
};
// ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler: the script's id, once the
// script is certain to run in every document created after this call.
struct AddScriptCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

// ICoreWebView2EnvironmentOptions: implemented by the launcher, read by the runtime while it
// creates the environment. The strings its getters give are the caller's (CoTaskMemAlloc).
struct EnvironmentOptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

struct Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                                   ControllerCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IUnknown*, int32_t, LPCWSTR, LPCWSTR, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
};

// ICoreWebView2Environment5 and its bases Environment4, Environment3, Environment2 and Environment:
// 5 + 1 + 2 + 1 + 2 methods. Asked for with QueryInterface from the environment.
struct Environment5;
struct Environment5Vtbl {
    UnknownSlots<Environment5> unknown;
    // ICoreWebView2Environment
    Slot CreateCoreWebView2Controller;
    Slot CreateWebResourceResponse;
    Slot get_BrowserVersionString;
    Slot add_NewBrowserVersionAvailable;
    Slot remove_NewBrowserVersionAvailable;
    // ICoreWebView2Environment2
    Slot CreateWebResourceRequest;
    // ICoreWebView2Environment3
    Slot CreateCoreWebView2CompositionController;
    Slot CreateCoreWebView2PointerInfo;
    // ICoreWebView2Environment4
    Slot GetAutomationProviderForWindow;
    // ICoreWebView2Environment5
    HRESULT(STDMETHODCALLTYPE* add_BrowserProcessExited)(Environment5* self, BrowserProcessExitedHandler* handler,
                                                         EventToken* token);
    HRESULT(STDMETHODCALLTYPE* remove_BrowserProcessExited)(Environment5* self, EventToken token);
};
FERROWYN_W2_SLOTS(Environment5Vtbl, 3 + 5 + 1 + 2 + 1 + 2);
FERROWYN_W2_SLOT(Environment5Vtbl, CreateWebResourceRequest, 8);
FERROWYN_W2_SLOT(Environment5Vtbl, add_BrowserProcessExited, 12);
FERROWYN_W2_SLOT(Environment5Vtbl, remove_BrowserProcessExited, 13);

struct Environment5 : ComObject<Environment5, Environment5Vtbl> {
    HRESULT add_BrowserProcessExited(BrowserProcessExitedHandler* handler, EventToken* token) {
        return vtbl->add_BrowserProcessExited(this, handler, token);
    }
    HRESULT remove_BrowserProcessExited(EventToken token) { return vtbl->remove_BrowserProcessExited(this, token); }
};

// ICoreWebView2Controller: all 23 of its methods.
struct ControllerVtbl {
    UnknownSlots<Controller> unknown;
    Slot get_IsVisible;
    HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller* self, BOOL visible);
    Slot get_Bounds;
    HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller* self, RECT bounds);
    Slot get_ZoomFactor;
    HRESULT(STDMETHODCALLTYPE* put_ZoomFactor)(Controller* self, double zoomFactor);
    Slot add_ZoomFactorChanged;
    Slot remove_ZoomFactorChanged;
    Slot SetBoundsAndZoomFactor;
    // COREWEBVIEW2_MOVE_FOCUS_REASON; the launcher's reason is always the programmatic one.
    HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller* self, MoveFocusReason reason);
    Slot add_MoveFocusRequested;
    Slot remove_MoveFocusRequested;
    Slot add_GotFocus;
    Slot remove_GotFocus;
    Slot add_LostFocus;
    Slot remove_LostFocus;
    Slot add_AcceleratorKeyPressed;
    Slot remove_AcceleratorKeyPressed;
    Slot get_ParentWindow;
    Slot put_ParentWindow;
    HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(Controller* self);
    HRESULT(STDMETHODCALLTYPE* Close)(Controller* self);
    HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller* self, CoreWebView2** webview);
};
FERROWYN_W2_SLOTS(ControllerVtbl, 3 + 23);
FERROWYN_W2_SLOT(ControllerVtbl, put_IsVisible, 4);
FERROWYN_W2_SLOT(ControllerVtbl, put_Bounds, 6);
FERROWYN_W2_SLOT(ControllerVtbl, put_ZoomFactor, 8);
FERROWYN_W2_SLOT(ControllerVtbl, MoveFocus, 12);
FERROWYN_W2_SLOT(ControllerVtbl, NotifyParentWindowPositionChanged, 23);
FERROWYN_W2_SLOT(ControllerVtbl, Close, 24);
FERROWYN_W2_SLOT(ControllerVtbl, get_CoreWebView2, 25);

struct Controller : ComObject<Controller, ControllerVtbl> {
    HRESULT put_IsVisible(BOOL visible) { return vtbl->put_IsVisible(this, visible); }
    HRESULT put_Bounds(RECT bounds) { return vtbl->put_Bounds(this, bounds); }
    HRESULT put_ZoomFactor(double zoomFactor) { return vtbl->put_ZoomFactor(this, zoomFactor); }
    HRESULT MoveFocus(MoveFocusReason reason) { return vtbl->MoveFocus(this, reason); }
    HRESULT NotifyParentWindowPositionChanged() { return vtbl->NotifyParentWindowPositionChanged(this); }
    HRESULT Close() { return vtbl->Close(this); }
    HRESULT get_CoreWebView2(CoreWebView2** webview) { return vtbl->get_CoreWebView2(this, webview); }
};

// ICoreWebView2: all 58 of its methods.
struct CoreWebView2Vtbl {
    UnknownSlots<CoreWebView2> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Settings)(CoreWebView2* self, Settings** settings);
    Slot get_Source;
    HRESULT(STDMETHODCALLTYPE* Navigate)(CoreWebView2* self, LPCWSTR uri);
    HRESULT(STDMETHODCALLTYPE* NavigateToString)(CoreWebView2* self, LPCWSTR html);
    HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(CoreWebView2* self, NavigationStartingHandler* handler,
                                                       EventToken* token);
    Slot remove_NavigationStarting;
    Slot add_ContentLoading;
    Slot remove_ContentLoading;
    Slot add_SourceChanged;
    Slot remove_SourceChanged;
    Slot add_HistoryChanged;
    Slot remove_HistoryChanged;
    HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)(CoreWebView2* self, NavigationCompletedHandler* handler,
                                                        EventToken* token);
    Slot remove_NavigationCompleted;
    HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)(CoreWebView2* self, NavigationStartingHandler* handler,
                                                            EventToken* token);
    Slot remove_FrameNavigationStarting;
    Slot add_FrameNavigationCompleted;
    Slot remove_FrameNavigationCompleted;
    Slot add_ScriptDialogOpening;
    Slot remove_ScriptDialogOpening;
    HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)(CoreWebView2* self, PermissionRequestedHandler* handler,
                                                        EventToken* token);
    Slot remove_PermissionRequested;
    HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(CoreWebView2* self, ProcessFailedHandler* handler,
                                                  EventToken* token);
    Slot remove_ProcessFailed;
    // The script runs in the documents of the navigations that start after its handler was called.
    HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(CoreWebView2* self, LPCWSTR script,
                                                                    AddScriptCompletedHandler* handler);
    Slot RemoveScriptToExecuteOnDocumentCreated;
    HRESULT(STDMETHODCALLTYPE* ExecuteScript)(CoreWebView2* self, LPCWSTR script, IUnknown* handler);
    Slot CapturePreview;
    Slot Reload;
    Slot PostWebMessageAsJson;
    Slot PostWebMessageAsString;
    HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(CoreWebView2* self, WebMessageReceivedHandler* handler,
                                                       EventToken* token);
    Slot remove_WebMessageReceived;
    Slot CallDevToolsProtocolMethod;
    Slot get_BrowserProcessId;
    Slot get_CanGoBack;
    Slot get_CanGoForward;
    Slot GoBack;
    Slot GoForward;
    Slot GetDevToolsProtocolEventReceiver;
    Slot Stop;
    HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(CoreWebView2* self, NewWindowRequestedHandler* handler,
                                                       EventToken* token);
    Slot remove_NewWindowRequested;
    Slot add_DocumentTitleChanged;
    Slot remove_DocumentTitleChanged;
    Slot get_DocumentTitle;
    Slot AddHostObjectToScript;
    Slot RemoveHostObjectFromScript;
    Slot OpenDevToolsWindow;
    Slot add_ContainsFullScreenElementChanged;
    Slot remove_ContainsFullScreenElementChanged;
    Slot get_ContainsFullScreenElement;
    Slot add_WebResourceRequested;
    Slot remove_WebResourceRequested;
    Slot AddWebResourceRequestedFilter;
    Slot RemoveWebResourceRequestedFilter;
    Slot add_WindowCloseRequested;
    Slot remove_WindowCloseRequested;
};
FERROWYN_W2_SLOTS(CoreWebView2Vtbl, 3 + 58);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, get_Settings, 3);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, Navigate, 5);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, NavigateToString, 6);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, add_NavigationStarting, 7);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, add_NavigationCompleted, 15);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, add_FrameNavigationStarting, 17);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, add_PermissionRequested, 23);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, add_ProcessFailed, 25);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, AddScriptToExecuteOnDocumentCreated, 27);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, ExecuteScript, 29);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, add_WebMessageReceived, 34);
FERROWYN_W2_SLOT(CoreWebView2Vtbl, add_NewWindowRequested, 44);

struct CoreWebView2 : ComObject<CoreWebView2, CoreWebView2Vtbl> {
    HRESULT get_Settings(Settings** settings) { return vtbl->get_Settings(this, settings); }
    HRESULT Navigate(LPCWSTR uri) { return vtbl->Navigate(this, uri); }
    HRESULT NavigateToString(LPCWSTR html) { return vtbl->NavigateToString(this, html); }
    HRESULT add_NavigationStarting(NavigationStartingHandler* handler, EventToken* token) {
        return vtbl->add_NavigationStarting(this, handler, token);
    }
    HRESULT add_NavigationCompleted(NavigationCompletedHandler* handler, EventToken* token) {
        return vtbl->add_NavigationCompleted(this, handler, token);
    }
    HRESULT add_FrameNavigationStarting(NavigationStartingHandler* handler, EventToken* token) {
        return vtbl->add_FrameNavigationStarting(this, handler, token);
    }
    HRESULT add_PermissionRequested(PermissionRequestedHandler* handler, EventToken* token) {
        return vtbl->add_PermissionRequested(this, handler, token);
    }
    HRESULT add_ProcessFailed(ProcessFailedHandler* handler, EventToken* token) {
        return vtbl->add_ProcessFailed(this, handler, token);
    }
    HRESULT AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompletedHandler* handler) {
        return vtbl->AddScriptToExecuteOnDocumentCreated(this, script, handler);
    }
    HRESULT ExecuteScript(LPCWSTR script, IUnknown* handler) { return vtbl->ExecuteScript(this, script, handler); }
    HRESULT add_WebMessageReceived(WebMessageReceivedHandler* handler, EventToken* token) {
        return vtbl->add_WebMessageReceived(this, handler, token);
    }
    HRESULT add_NewWindowRequested(NewWindowRequestedHandler* handler, EventToken* token) {
        return vtbl->add_NewWindowRequested(this, handler, token);
    }
};

// ICoreWebView2Controller4 and its bases Controller3, Controller2 and Controller: 23 + 2 + 8 + 2
// methods. Asked for with QueryInterface from the controller.
struct Controller4;
struct Controller4Vtbl {
    UnknownSlots<Controller4> unknown;
    // ICoreWebView2Controller
    Slot get_IsVisible;
    Slot put_IsVisible;
    Slot get_Bounds;
    Slot put_Bounds;
    Slot get_ZoomFactor;
    Slot put_ZoomFactor;
    Slot add_ZoomFactorChanged;
    Slot remove_ZoomFactorChanged;
    Slot SetBoundsAndZoomFactor;
    Slot MoveFocus;
    Slot add_MoveFocusRequested;
    Slot remove_MoveFocusRequested;
    Slot add_GotFocus;
    Slot remove_GotFocus;
    Slot add_LostFocus;
    Slot remove_LostFocus;
    Slot add_AcceleratorKeyPressed;
    Slot remove_AcceleratorKeyPressed;
    Slot get_ParentWindow;
    Slot put_ParentWindow;
    Slot NotifyParentWindowPositionChanged;
    Slot Close;
    Slot get_CoreWebView2;
    // ICoreWebView2Controller2
    Slot get_DefaultBackgroundColor;
    Slot put_DefaultBackgroundColor;
    // ICoreWebView2Controller3
    Slot get_RasterizationScale;
    Slot put_RasterizationScale;
    Slot get_ShouldDetectMonitorScaleChanges;
    Slot put_ShouldDetectMonitorScaleChanges;
    Slot add_RasterizationScaleChanged;
    Slot remove_RasterizationScaleChanged;
    Slot get_BoundsMode;
    Slot put_BoundsMode;
    // ICoreWebView2Controller4
    Slot get_AllowExternalDrop;
    HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(Controller4* self, BOOL allow);
};
FERROWYN_W2_SLOTS(Controller4Vtbl, 3 + 23 + 2 + 8 + 2);
FERROWYN_W2_SLOT(Controller4Vtbl, get_CoreWebView2, 3 + 22);
FERROWYN_W2_SLOT(Controller4Vtbl, put_DefaultBackgroundColor, 3 + 23 + 1);
FERROWYN_W2_SLOT(Controller4Vtbl, put_BoundsMode, 3 + 23 + 2 + 7);
FERROWYN_W2_SLOT(Controller4Vtbl, put_AllowExternalDrop, 37);

struct Controller4 : ComObject<Controller4, Controller4Vtbl> {
    HRESULT put_AllowExternalDrop(BOOL allow) { return vtbl->put_AllowExternalDrop(this, allow); }
};

// ICoreWebView2Settings: all 18 of its methods.
struct SettingsVtbl {
    UnknownSlots<Settings> unknown;
    Slot get_IsScriptEnabled;
    Slot put_IsScriptEnabled;
    Slot get_IsWebMessageEnabled;
    Slot put_IsWebMessageEnabled;
    Slot get_AreDefaultScriptDialogsEnabled;
    Slot put_AreDefaultScriptDialogsEnabled;
    Slot get_IsStatusBarEnabled;
    // The bar at the bottom that shows a link's address under the pointer.
    HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(Settings* self, BOOL enabled);
    Slot get_AreDevToolsEnabled;
    HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(Settings* self, BOOL enabled);
    Slot get_AreDefaultContextMenusEnabled;
    HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings* self, BOOL enabled);
    Slot get_AreHostObjectsAllowed;
    Slot put_AreHostObjectsAllowed;
    Slot get_IsZoomControlEnabled;
    // Zooming by Ctrl with the wheel, Ctrl+Plus and Ctrl+Minus, and by pinching.
    HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(Settings* self, BOOL enabled);
    Slot get_IsBuiltInErrorPageEnabled;
    Slot put_IsBuiltInErrorPageEnabled;
};
FERROWYN_W2_SLOTS(SettingsVtbl, 3 + 18);
FERROWYN_W2_SLOT(SettingsVtbl, put_IsStatusBarEnabled, 10);
FERROWYN_W2_SLOT(SettingsVtbl, put_AreDevToolsEnabled, 12);
FERROWYN_W2_SLOT(SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
FERROWYN_W2_SLOT(SettingsVtbl, put_IsZoomControlEnabled, 18);

struct Settings : ComObject<Settings, SettingsVtbl> {
    HRESULT put_IsStatusBarEnabled(BOOL enabled) { return vtbl->put_IsStatusBarEnabled(this, enabled); }
    HRESULT put_AreDevToolsEnabled(BOOL enabled) { return vtbl->put_AreDevToolsEnabled(this, enabled); }
    HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) {
        return vtbl->put_AreDefaultContextMenusEnabled(this, enabled);
    }
    HRESULT put_IsZoomControlEnabled(BOOL enabled) { return vtbl->put_IsZoomControlEnabled(this, enabled); }
};

// ICoreWebView2Settings3 and its bases Settings2 and Settings: 18 + 2 + 2 methods. Asked for with
// QueryInterface from the settings.
struct Settings3;
struct Settings3Vtbl {
    UnknownSlots<Settings3> unknown;
    Slot settings[18];  // ICoreWebView2Settings, as above
    // ICoreWebView2Settings2
    Slot get_UserAgent;
    Slot put_UserAgent;
    // ICoreWebView2Settings3
    Slot get_AreBrowserAcceleratorKeysEnabled;
    // The keys of a browser's own features: print, find, reload, zoom, the developer tools, back
    // and forward. Editing and movement keys stay.
    HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(Settings3* self, BOOL enabled);
};
FERROWYN_W2_SLOTS(Settings3Vtbl, 3 + 18 + 2 + 2);
FERROWYN_W2_SLOT(Settings3Vtbl, get_UserAgent, 21);
FERROWYN_W2_SLOT(Settings3Vtbl, put_AreBrowserAcceleratorKeysEnabled, 24);

struct Settings3 : ComObject<Settings3, Settings3Vtbl> {
    HRESULT put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) {
        return vtbl->put_AreBrowserAcceleratorKeysEnabled(this, enabled);
    }
};

// ICoreWebView2Settings5 and its bases Settings4, Settings3, Settings2 and Settings: 18 + 2 + 2 + 4
// + 2 methods. Asked for with QueryInterface from the settings.
struct Settings5;
struct Settings5Vtbl {
    UnknownSlots<Settings5> unknown;
    Slot settings[18];  // ICoreWebView2Settings, as above
    Slot settings2[2];  // ICoreWebView2Settings2: the user agent
    Slot settings3[2];  // ICoreWebView2Settings3: the browser's accelerator keys
    // ICoreWebView2Settings4
    Slot get_IsPasswordAutosaveEnabled;
    Slot put_IsPasswordAutosaveEnabled;
    Slot get_IsGeneralAutofillEnabled;
    Slot put_IsGeneralAutofillEnabled;
    // ICoreWebView2Settings5
    Slot get_IsPinchZoomEnabled;
    // Scaling the page by a pinch on a touchscreen or touchpad, which IsZoomControlEnabled leaves on.
    HRESULT(STDMETHODCALLTYPE* put_IsPinchZoomEnabled)(Settings5* self, BOOL enabled);
};
FERROWYN_W2_SLOTS(Settings5Vtbl, 3 + 18 + 2 + 2 + 4 + 2);
FERROWYN_W2_SLOT(Settings5Vtbl, get_IsPasswordAutosaveEnabled, 25);
FERROWYN_W2_SLOT(Settings5Vtbl, get_IsPinchZoomEnabled, 29);
FERROWYN_W2_SLOT(Settings5Vtbl, put_IsPinchZoomEnabled, 30);

struct Settings5 : ComObject<Settings5, Settings5Vtbl> {
    HRESULT put_IsPinchZoomEnabled(BOOL enabled) { return vtbl->put_IsPinchZoomEnabled(this, enabled); }
};

// ICoreWebView2WebMessageReceivedEventArgs: all 3 of its methods.
struct WebMessageReceivedArgsVtbl {
    UnknownSlots<WebMessageReceivedArgs> unknown;
    // The address of the document that posted the message.
    HRESULT(STDMETHODCALLTYPE* get_Source)(WebMessageReceivedArgs* self, LPWSTR* source);
    HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(WebMessageReceivedArgs* self, LPWSTR* json);
    // Fails (E_INVALIDARG) when the page posted something other than a string.
    HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(WebMessageReceivedArgs* self, LPWSTR* text);
};
FERROWYN_W2_SLOTS(WebMessageReceivedArgsVtbl, 3 + 3);
FERROWYN_W2_SLOT(WebMessageReceivedArgsVtbl, get_Source, 3);
FERROWYN_W2_SLOT(WebMessageReceivedArgsVtbl, get_WebMessageAsJson, 4);
FERROWYN_W2_SLOT(WebMessageReceivedArgsVtbl, TryGetWebMessageAsString, 5);

struct WebMessageReceivedArgs : ComObject<WebMessageReceivedArgs, WebMessageReceivedArgsVtbl> {
    HRESULT get_Source(LPWSTR* source) { return vtbl->get_Source(this, source); }
    HRESULT get_WebMessageAsJson(LPWSTR* json) { return vtbl->get_WebMessageAsJson(this, json); }
    HRESULT TryGetWebMessageAsString(LPWSTR* text) { return vtbl->TryGetWebMessageAsString(this, text); }
};

// ICoreWebView2NavigationStartingEventArgs: all 7 of its methods.
struct NavigationStartingArgsVtbl {
    UnknownSlots<NavigationStartingArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingArgs* self, LPWSTR* uri);
    Slot get_IsUserInitiated;
    Slot get_IsRedirected;
    Slot get_RequestHeaders;
    Slot get_Cancel;
    HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingArgs* self, BOOL cancel);
    // The same id as the NavigationCompleted of this navigation reports.
    HRESULT(STDMETHODCALLTYPE* get_NavigationId)(NavigationStartingArgs* self, uint64_t* id);
};
FERROWYN_W2_SLOTS(NavigationStartingArgsVtbl, 3 + 7);
FERROWYN_W2_SLOT(NavigationStartingArgsVtbl, get_Uri, 3);
FERROWYN_W2_SLOT(NavigationStartingArgsVtbl, put_Cancel, 8);
FERROWYN_W2_SLOT(NavigationStartingArgsVtbl, get_NavigationId, 9);

struct NavigationStartingArgs : ComObject<NavigationStartingArgs, NavigationStartingArgsVtbl> {
    HRESULT get_Uri(LPWSTR* uri) { return vtbl->get_Uri(this, uri); }
    HRESULT put_Cancel(BOOL cancel) { return vtbl->put_Cancel(this, cancel); }
    HRESULT get_NavigationId(uint64_t* id) { return vtbl->get_NavigationId(this, id); }
};

// ICoreWebView2NavigationCompletedEventArgs: all 3 of its methods.
struct NavigationCompletedArgsVtbl {
    UnknownSlots<NavigationCompletedArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_IsSuccess)(NavigationCompletedArgs* self, BOOL* success);
    // A COREWEBVIEW2_WEB_ERROR_STATUS value.
    HRESULT(STDMETHODCALLTYPE* get_WebErrorStatus)(NavigationCompletedArgs* self, int32_t* status);
    HRESULT(STDMETHODCALLTYPE* get_NavigationId)(NavigationCompletedArgs* self, uint64_t* id);
};
FERROWYN_W2_SLOTS(NavigationCompletedArgsVtbl, 3 + 3);
FERROWYN_W2_SLOT(NavigationCompletedArgsVtbl, get_IsSuccess, 3);
FERROWYN_W2_SLOT(NavigationCompletedArgsVtbl, get_WebErrorStatus, 4);
FERROWYN_W2_SLOT(NavigationCompletedArgsVtbl, get_NavigationId, 5);

struct NavigationCompletedArgs : ComObject<NavigationCompletedArgs, NavigationCompletedArgsVtbl> {
    HRESULT get_IsSuccess(BOOL* success) { return vtbl->get_IsSuccess(this, success); }
    HRESULT get_WebErrorStatus(int32_t* status) { return vtbl->get_WebErrorStatus(this, status); }
    HRESULT get_NavigationId(uint64_t* id) { return vtbl->get_NavigationId(this, id); }
};

// ICoreWebView2NewWindowRequestedEventArgs: all 8 of its methods.
struct NewWindowRequestedArgsVtbl {
    UnknownSlots<NewWindowRequestedArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Uri)(NewWindowRequestedArgs* self, LPWSTR* uri);
    Slot put_NewWindow;
    Slot get_NewWindow;
    // Handled with no new window given: nothing opens.
    HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowRequestedArgs* self, BOOL handled);
    Slot get_Handled;
    Slot get_IsUserInitiated;
    Slot GetDeferral;
    Slot get_WindowFeatures;
};
FERROWYN_W2_SLOTS(NewWindowRequestedArgsVtbl, 3 + 8);
FERROWYN_W2_SLOT(NewWindowRequestedArgsVtbl, get_Uri, 3);
FERROWYN_W2_SLOT(NewWindowRequestedArgsVtbl, put_Handled, 6);

struct NewWindowRequestedArgs : ComObject<NewWindowRequestedArgs, NewWindowRequestedArgsVtbl> {
    HRESULT get_Uri(LPWSTR* uri) { return vtbl->get_Uri(this, uri); }
    HRESULT put_Handled(BOOL handled) { return vtbl->put_Handled(this, handled); }
};

// ICoreWebView2ProcessFailedEventArgs: its 1 method.
struct ProcessFailedArgsVtbl {
    UnknownSlots<ProcessFailedArgs> unknown;
    HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ProcessFailedArgs* self, ProcessFailedKind* kind);
};
FERROWYN_W2_SLOTS(ProcessFailedArgsVtbl, 3 + 1);
FERROWYN_W2_SLOT(ProcessFailedArgsVtbl, get_ProcessFailedKind, 3);

struct ProcessFailedArgs : ComObject<ProcessFailedArgs, ProcessFailedArgsVtbl> {
    HRESULT get_ProcessFailedKind(ProcessFailedKind* kind) { return vtbl->get_ProcessFailedKind(this, kind); }
};

struct PermissionRequestedArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* userInitiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(PermissionState* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
};

// The entry point of the runtime's embedded browser library (EmbeddedBrowserWebView.dll), which a
// loader calls to create an environment: whether to join a browser process already running for the
// same data folder, the kind of runtime (installed Evergreen: 0), the user-data folder, the
// environment options and the handler that receives the environment. Microsoft publishes the
// loader's side (CreateCoreWebView2EnvironmentWithOptions: the folder, the data folder, the options
// and the handler), not this export: its parameters are as the runtime's library takes them.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                              LPCWSTR userDataFolder, IUnknown* options,
                                                              EnvironmentCompletedHandler* handler);
inline constexpr const char* kCreateEnvironmentInternal = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr int kRuntimeInstalled = 0;

}  // namespace webview::w32
