#include "tests/support/x_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <xcb/xcb.h>

extern char** environ;

namespace wintest {

using namespace std::chrono_literals;

Child Child::spawn(const std::vector<std::string>& argv, const Options& options) {
    // Everything the child needs is built before the fork: after it only system calls are safe.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : options.env)
            if (extra.compare(0, name.size(), name) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> argp, envp;
    for (const auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    if (options.captureStdout && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int devNull = options.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const int errFile = options.stderrFile.empty()
                            ? -1
                            : open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        if (options.passFd >= 0) {
            if (options.passFd == 3) fcntl(3, F_SETFD, 0);
            else dup2(options.passFd, 3);
        }
        if (out[1] >= 0) dup2(out[1], 1);
        else if (devNull >= 0) dup2(devNull, 1);
        if (errFile >= 0) dup2(errFile, 2);
        else if (devNull >= 0) dup2(devNull, 2);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    if (out[1] >= 0) close(out[1]);
    if (devNull >= 0) close(devNull);
    if (errFile >= 0) close(errFile);
    Child child;
    child.pid_ = pid;
    child.out_ = out[0];
    return child;
}

Child::~Child() { stop(); }

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)), buffered_(std::move(other.buffered_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::exchange(other.out_, -1);
        buffered_ = std::move(other.buffered_);
    }
    return *this;
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

int Child::wait() {
    if (pid_ < 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 2s);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
}

Child startXvfb(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Child server = Child::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                {.quiet = true, .passFd = fds[1]});
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    number.erase(number.find('\n'));
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return server;
}

namespace {

struct Conn {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    Conn() {
        int screen = 0;
        c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c) != 0) return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
        root = it.data->root;
    }
    ~Conn() { xcb_disconnect(c); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    xcb_atom_t atom(const char* name) const {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // The property's 32-bit values, nothing when the window lacks it.
    std::optional<std::vector<uint32_t>> property(xcb_window_t w, xcb_atom_t name) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr),
            &std::free);
        if (!r || r->type == XCB_ATOM_NONE || r->format != 32) return std::nullopt;
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
        return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
    }

    std::optional<std::pair<xcb_window_t, std::vector<xcb_window_t>>> tree(xcb_window_t w) const {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> r(
            xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
        if (!r) return std::nullopt;
        const xcb_window_t* first = xcb_query_tree_children(r.get());
        return std::pair{r->parent, std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(r.get()))};
    }
};

}  // namespace

Child startOpenbox() {
    Child wm = Child::spawn({"openbox", "--sm-disable"}, {.quiet = true});
    Conn conn;
    const xcb_atom_t check = conn.atom("_NET_SUPPORTING_WM_CHECK");
    const bool up = waitFor([&] { return conn.property(conn.root, check).has_value(); }, 20s);
    if (!up) throw std::runtime_error("openbox did not start");
    return wm;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout, const std::function<void()>& step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

int run(const std::vector<std::string>& argv) { return Child::spawn(argv).wait(); }

std::optional<SizeHints> normalHints(std::uint32_t window) {
    Conn conn;
    const auto v = conn.property(window, XCB_ATOM_WM_NORMAL_HINTS);
    if (!v || v->size() < 9) return std::nullopt;
    const uint32_t flags = (*v)[0];
    SizeHints h;
    h.hasMin = (flags & 16) != 0;  // PMinSize
    h.hasMax = (flags & 32) != 0;  // PMaxSize
    h.minWidth = static_cast<int>((*v)[5]);
    h.minHeight = static_cast<int>((*v)[6]);
    h.maxWidth = static_cast<int>((*v)[7]);
    h.maxHeight = static_cast<int>((*v)[8]);
    return h;
}

std::optional<std::uint32_t> motifDecorations(std::uint32_t window) {
    Conn conn;
    const auto v = conn.property(window, conn.atom("_MOTIF_WM_HINTS"));
    if (!v || v->size() < 3 || ((*v)[0] & 2) == 0) return std::nullopt;  // MWM_HINTS_DECORATIONS
    return (*v)[2];
}

std::optional<int> mapState(std::uint32_t window) {
    Conn conn;
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> r(
        xcb_get_window_attributes_reply(conn.c, xcb_get_window_attributes(conn.c, window), nullptr), &std::free);
    if (!r) return std::nullopt;
    return r->map_state;
}

std::vector<std::uint32_t> topLevelsTopFirst() {
    Conn conn;
    auto t = conn.tree(conn.root);
    if (!t) return {};
    return std::vector<std::uint32_t>(t->second.rbegin(), t->second.rend());
}

std::optional<std::uint32_t> activeWindow() {
    Conn conn;
    const auto v = conn.property(conn.root, conn.atom("_NET_ACTIVE_WINDOW"));
    if (!v || v->empty()) return std::nullopt;
    return (*v)[0];
}

std::optional<Geometry> geometry(std::uint32_t window) {
    Conn conn;
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(conn.c, xcb_get_geometry(conn.c, window), nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
        xcb_translate_coordinates_reply(conn.c, xcb_translate_coordinates(conn.c, window, conn.root, 0, 0), nullptr),
        &std::free);
    if (!g || !t) return std::nullopt;
    return Geometry{t->dst_x, t->dst_y, g->width, g->height};
}

std::optional<std::uint32_t> topLevelOf(std::uint32_t window) {
    Conn conn;
    xcb_window_t w = window;
    for (int depth = 0; depth < 16; ++depth) {
        const auto t = conn.tree(w);
        if (!t) return std::nullopt;
        if (t->first == conn.root) return w;
        w = t->first;
    }
    return std::nullopt;
}

}  // namespace wintest
