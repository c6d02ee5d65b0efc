// Other processes' windows on X11, through XCB on a connection of each call's own. XCB hands every
// protocol error back with the request that caused it, so a window that disappears in the middle
// of a search costs nothing; Xlib would pass the error to the process-wide error handler, which
// GDK keeps on the window thread and which ends the process for displays it does not know.
#include "launcher/window/process_window.h"

#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <xcb/res.h>
#include <xcb/xcb.h>

namespace window {

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A reply, with any error it came with dropped.
template <class T>
Reply<T> take(T* reply, xcb_generic_error_t*& error) {
    // By reference: the reply call that fills `error` is one of the same call's arguments, and
    // arguments are evaluated in no fixed order, so a copy could be taken before it was set.
    std::free(error);
    error = nullptr;
    return Reply<T>(reply);
}

class Connection {
public:
    static std::optional<Connection> open() {
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        Connection conn(c);
        if (c == nullptr || xcb_connection_has_error(c) != 0) return std::nullopt;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) return std::nullopt;
        conn.root_ = it.data->root;
        return conn;
    }

    Connection(Connection&& other) noexcept : c_(std::exchange(other.c_, nullptr)), root_(other.root_) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        if (c_ != nullptr) xcb_disconnect(c_);
    }

    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }

private:
    explicit Connection(xcb_connection_t* c) : c_(c) {}
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

// Atoms by name; XCB_ATOM_NONE for a name the server has never seen (then no window carries it).
std::vector<xcb_atom_t> atoms(xcb_connection_t* c, std::initializer_list<std::string_view> names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (auto name : names)
        cookies.push_back(xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data()));
    std::vector<xcb_atom_t> out;
    for (auto cookie : cookies) {
        xcb_generic_error_t* error = nullptr;
        auto reply = take(xcb_intern_atom_reply(c, cookie, &error), error);
        out.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
    }
    return out;
}

// The first 32-bit value of a property of the given type, if the window has one.
std::optional<uint32_t> cardinal(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (reply == nullptr || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
}

std::vector<xcb_window_t> childrenTopFirst(xcb_connection_t* c, xcb_query_tree_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    auto reply = take(xcb_query_tree_reply(c, cookie, &error), error);
    if (!reply) return {};
    const xcb_window_t* first = xcb_query_tree_children(reply.get());
    const int n = xcb_query_tree_children_length(reply.get());
    // The server lists children from the bottom of the stacking order up.
    return std::vector<xcb_window_t>(std::make_reverse_iterator(first + n), std::make_reverse_iterator(first));
}

struct Names {
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
};

// What the search needs to know of one window.
struct Facts {
    bool viewable = false;
    bool overrideRedirect = false;
    bool owned = false;
    bool managed = false;  // has WM_STATE: a client window that a window manager looks after
    bool iconic = false;   // its WM_STATE says IconicState: minimised by the window manager
    std::optional<uint32_t> pid;

    // A main-window candidate whose process is still to be found; a minimised one only when asked.
    bool eligible(bool minimisedToo = false) const {
        return (viewable || (minimisedToo && iconic)) && !overrideRedirect && !owned;
    }
};

// ICCCM's WM_STATE values.
constexpr uint32_t kIconicState = 3;

// Asks for all windows at once and then collects the answers, one round trip for the lot.
std::vector<Facts> inspect(xcb_connection_t* c, std::span<const xcb_window_t> windows, const Names& names) {
    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t pid, transientFor, wmState;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t w : windows) {
        Cookies k;
        k.attributes = xcb_get_window_attributes(c, w);
        k.pid = xcb_get_property(c, 0, w, names.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
        k.transientFor = xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
        k.wmState = xcb_get_property(c, 0, w, names.wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
        cookies.push_back(k);
    }

    std::vector<Facts> out(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        auto attributes = take(xcb_get_window_attributes_reply(c, cookies[i].attributes, &error), error);
        auto pid = take(xcb_get_property_reply(c, cookies[i].pid, &error), error);
        auto transientFor = take(xcb_get_property_reply(c, cookies[i].transientFor, &error), error);
        auto wmState = take(xcb_get_property_reply(c, cookies[i].wmState, &error), error);

        Facts& f = out[i];
        if (attributes) {
            f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            f.overrideRedirect = attributes->override_redirect != 0;
        }
        if (names.netWmPid != XCB_ATOM_NONE) f.pid = cardinal(pid.get(), XCB_ATOM_CARDINAL);
        const auto owner = cardinal(transientFor.get(), XCB_ATOM_WINDOW);
        f.owned = owner && *owner != XCB_WINDOW_NONE;
        f.managed = names.wmState != XCB_ATOM_NONE && wmState && wmState->type != XCB_ATOM_NONE;
        if (f.managed && wmState->format == 32 && xcb_get_property_value_length(wmState.get()) >= 4)
            f.iconic = *static_cast<const uint32_t*>(xcb_get_property_value(wmState.get())) == kIconicState;
    }
    return out;
}

bool hasClientIds(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
    if (ext == nullptr || ext->present == 0) return false;
    xcb_generic_error_t* error = nullptr;
    auto version = take(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), &error), error);
    return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

// For candidates without _NET_WM_PID: the process of the client that created the window, as the
// X server knows it (X-Resource extension; only for clients on this machine).
void fillPidsFromServer(xcb_connection_t* c, std::span<const xcb_window_t> windows, std::span<Facts> facts,
                        bool minimisedToo) {
    std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> asked;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (facts[i].pid || !facts[i].eligible(minimisedToo)) continue;
        xcb_res_client_id_spec_t spec{windows[i], XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        asked.emplace_back(i, xcb_res_query_client_ids(c, 1, &spec));
    }
    for (auto [i, cookie] : asked) {
        xcb_generic_error_t* error = nullptr;
        auto reply = take(xcb_res_query_client_ids_reply(c, cookie, &error), error);
        if (!reply) continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
            if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
            facts[i].pid = *xcb_res_client_id_value_value(it.data);
            break;
        }
    }
}

std::optional<WindowId> search(const Connection& conn, uint32_t pid, bool minimisedToo) {
    xcb_connection_t* c = conn.get();
    const auto found = atoms(c, {"_NET_WM_PID", "WM_STATE"});
    const Names names{found[0], found[1]};

    // With no window manager the top-level windows are the root's children. A reparenting window
    // manager puts each client into a frame of its own, so the clients (the windows it marked with
    // WM_STATE) one level down count too.
    const std::vector<xcb_window_t> top = childrenTopFirst(c, xcb_query_tree(c, conn.root()));
    std::vector<xcb_query_tree_cookie_t> treeCookies;
    treeCookies.reserve(top.size());
    for (xcb_window_t w : top) treeCookies.push_back(xcb_query_tree(c, w));
    std::vector<std::vector<xcb_window_t>> below;
    below.reserve(top.size());
    for (auto cookie : treeCookies) below.push_back(childrenTopFirst(c, cookie));

    std::vector<xcb_window_t> all = top;
    for (const auto& children : below) all.insert(all.end(), children.begin(), children.end());
    std::vector<Facts> facts = inspect(c, all, names);
    for (std::size_t i = top.size(); i < all.size(); ++i)
        if (!facts[i].managed) facts[i].viewable = false;  // a window's own inner windows never count
    if (hasClientIds(c)) fillPidsFromServer(c, all, facts, minimisedToo);

    // A shown window first; a minimised one only where the process has none shown.
    for (bool minimised : {false, true}) {
        if (minimised && !minimisedToo) break;
        std::size_t next = top.size();
        for (std::size_t i = 0; i < top.size(); ++i) {
            // Menus and tooltips (override-redirect) are never a process's main window.
            if (facts[i].eligible(minimised) && facts[i].pid == pid) return top[i];
            for (xcb_window_t child : below[i]) {
                const Facts& f = facts[next++];
                if (f.eligible(minimised) && f.pid == pid) return child;
            }
        }
    }
    return std::nullopt;
}

std::mutex searchMu;

// Whether a live EWMH window manager runs that understands `action`.
bool managerSupports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check, xcb_atom_t supported,
                     xcb_atom_t action) {
    if (check == XCB_ATOM_NONE || supported == XCB_ATOM_NONE || action == XCB_ATOM_NONE) return false;
    xcb_generic_error_t* error = nullptr;
    auto rootCheck = take(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), &error), error);
    const auto wm = cardinal(rootCheck.get(), XCB_ATOM_WINDOW);
    if (!wm) return false;
    // A manager that has gone may leave its properties on the root window behind: its check window
    // must still exist and point at itself.
    auto selfCheck = take(
        xcb_get_property_reply(c, xcb_get_property(c, 0, *wm, check, XCB_ATOM_WINDOW, 0, 1), &error), error);
    if (cardinal(selfCheck.get(), XCB_ATOM_WINDOW) != wm) return false;

    auto list = take(xcb_get_property_reply(
                         c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), &error),
                     error);
    if (!list || list->type != XCB_ATOM_ATOM || list->format != 32) return false;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
    const int n = xcb_get_property_value_length(list.get()) / 4;
    for (int i = 0; i < n; ++i)
        if (values[i] == action) return true;
    return false;
}

}  // namespace

namespace {

std::optional<WindowId> find(std::int64_t pid, bool minimisedToo) noexcept {
    try {
        if (pid <= 0 || pid > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        std::lock_guard lock(searchMu);
        auto conn = Connection::open();
        if (!conn) return std::nullopt;
        return search(*conn, static_cast<uint32_t>(pid), minimisedToo);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<WindowId> processWindow(std::int64_t pid) noexcept { return find(pid, false); }

std::optional<WindowId> launcherWindow(std::int64_t pid) noexcept { return find(pid, true); }

void focusWindow(WindowId id) noexcept {
    try {
        if (id == 0 || id > std::numeric_limits<xcb_window_t>::max()) return;
        const auto window = static_cast<xcb_window_t>(id);
        auto conn = Connection::open();
        if (!conn) return;
        xcb_connection_t* c = conn->get();
        const auto names = atoms(c, {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW"});

        if (managerSupports(c, conn->root(), names[0], names[1], names[2])) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = names[2];
            event.data.data32[0] = 2;  // source: a pager, acting for the user
            event.data.data32[1] = XCB_CURRENT_TIME;
            event.data.data32[2] = XCB_WINDOW_NONE;
            std::free(xcb_request_check(
                c, xcb_send_event_checked(c, 0, conn->root(),
                                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                          reinterpret_cast<const char*>(&event))));
            return;
        }
        std::free(xcb_request_check(c, xcb_map_window_checked(c, window)));
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        std::free(xcb_request_check(c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above)));
    } catch (...) {
    }
}

}  // namespace window
