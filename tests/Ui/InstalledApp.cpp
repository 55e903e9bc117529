/*
 * Runs the installed application and inspects its X display for the UI tests. `XClient` holds one
 * xcb connection and answers questions about the screen: top-level windows, managed clients,
 * titles, geometry and screenshots. It can also act on the screen by sending a close request or an
 * XDND file drop, or by creating a dock panel. `WindowManager` starts openbox and waits until the
 * root window advertises a running manager. `InstalledApp` installs the build once into a
 * temporary prefix, then starts its `bin/ombry` with a private home, XDG directories, display and
 * one stderr log per launch, reaping, killing and collecting logs and core backtraces afterwards.
 * `waitFor` is the polling loop that every wait here goes through.
 */
#include "InstalledApp.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <thread>

#include "support/Processes.hpp"
#include "support/TestEnv.hpp"

namespace ombry::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls every 20 ms until a deadline of seconds × `sanitizerSlowdown`, e.g. 10 s with a factor of
// 2 gives 20000 ms. A last call after the loop catches a condition that turned true during the
// final sleep, and still gives a result when `seconds` is 0.
bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(int(seconds * sanitizerSlowdown * 1000));
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Runs the command through `popen` and returns only its standard output; stderr must be redirected
// by the caller (as `coreBacktrace` does with `2>&1`). The exit status is discarded, and a failed
// `popen` gives an empty string.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The comparison is strict per channel: with tolerance 24 a channel may differ by at most 23, so
// 255 vs 232 passes and 255 vs 231 fails.
bool near(QRgb px, int r, int g, int b, int tolerance) {
    return std::abs(qRed(px) - r) < tolerance && std::abs(qGreen(px) - g) < tolerance &&
           std::abs(qBlue(px) - b) < tolerance;
}

XClient::XClient(const std::string& display) {
    int screen = 0;
    // The screen number parsed from the display string selects which root of the setup is walked
    // to below.
    c_ = xcb_connect(display.c_str(), &screen);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;
}

XClient::~XClient() { xcb_disconnect(c_); }

// Lists the root's direct children that are viewable, optionally only those with exactly this
// title (empty means all). The result is sorted by area, largest first, and the stable sort keeps
// X stacking order (bottom first) among equal sizes.
std::vector<XClient::Window> XClient::windows(const std::string& title) {
    std::vector<Window> out;
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr);
    if (!tree) return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attrs = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attrs);
        if (!viewable) continue;
        const std::string named = name(kids[i]);
        if (!title.empty() && named != title) continue;
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[i]), nullptr);
        if (!g) continue;
        // Positions from `get_geometry` are relative to the parent, which for these children is
        // the root.
        out.push_back({kids[i], QRect(g->x, g->y, g->width, g->height), named});
        std::free(g);
    }
    std::free(tree);
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) {
        return a.geometry.width() * a.geometry.height() > b.geometry.width() * b.geometry.height();
    });
    return out;
}

// Matches "Ombry" itself or any longer title ending in " — Ombry", e.g. "Board — Ombry"; a bare "
// — Ombry" fails because the size must be strictly greater.
bool XClient::mainTitle(const std::string& title) {
    static const std::string app = "Ombry", joined = " \u2014 Ombry";
    return title == app ||
           (title.size() > joined.size() && title.compare(title.size() - joined.size(), joined.size(), joined) == 0);
}

std::vector<XClient::Window> XClient::mainWindows() {
    auto all = windows("");
    std::erase_if(all, [](const Window& w) { return !mainTitle(w.title); });
    return all;
}

// Grabs the whole root as a Z pixmap with every plane and reads its bytes as RGB32; returns a null
// image if the request fails.
QImage XClient::screenshot() {
    const int w = screen_->width_in_pixels, h = screen_->height_in_pixels;
    auto* r = xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, w, h, ~0u),
                                  nullptr);
    if (!r) return {};
    QImage img(xcb_get_image_data(r), w, h, QImage::Format_RGB32);
    // The `QImage` above only borrows the reply's buffer, so it is deep-copied before the reply is
    // freed.
    QImage copy = img.copy();
    std::free(r);
    return copy;
}

// Sends the `WM_DELETE_WINDOW` protocol message a window manager sends for a close button, so the
// application handles it as a user's close rather than being destroyed.
void XClient::requestClose(xcb_window_t window) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
}

bool XClient::dropFiles(xcb_window_t target, QPoint at, const std::vector<fs::path>& files) {
    std::string uris;
    for (const auto& f : files) uris += "file://" + f.string() + "\r\n";
    const xcb_window_t source = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, source, screen_->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen_->root_visual, 0, nullptr);
    const xcb_atom_t selection = atom("XdndSelection"), uriList = atom("text/uri-list");
    xcb_set_selection_owner(c_, source, selection, XCB_CURRENT_TIME);
    auto send = [&](const char* type, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = target;
        e.type = atom(type);
        e.data.data32[0] = source;
        e.data.data32[1] = d1;
        e.data.data32[2] = d2;
        e.data.data32[3] = d3;
        e.data.data32[4] = d4;
        xcb_send_event(c_, false, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    };
    // Waits for a message of the target to the source, answering its requests for the data meanwhile.
    auto await = [&](const char* type) -> std::optional<xcb_client_message_event_t> {
        const xcb_atom_t wanted = atom(type);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            xcb_generic_event_t* ev = xcb_poll_for_event(c_);
            if (!ev) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // Masking with 0x7f clears the sent-event flag, so messages delivered through
            // `xcb_send_event` (as all XDND messages are) still match.
            const int kind = ev->response_type & 0x7f;
            std::optional<xcb_client_message_event_t> got;
            if (kind == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
                if (m->type == wanted) got = *m;
            } else if (kind == XCB_SELECTION_REQUEST) {
                auto* r = reinterpret_cast<xcb_selection_request_event_t*>(ev);
                xcb_selection_notify_event_t n{};
                n.response_type = XCB_SELECTION_NOTIFY;
                n.time = r->time;
                n.requestor = r->requestor;
                n.selection = r->selection;
                n.target = r->target;
                n.property = r->property;
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, r->property, r->target, 8,
                                    uint32_t(uris.size()), uris.data());
                xcb_send_event(c_, false, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
                xcb_flush(c_);
            }
            std::free(ev);
            if (got) return got;
        }
        return std::nullopt;
    };
    send("XdndEnter", 5u << 24, uriList, XCB_NONE, XCB_NONE);
    // Root coordinates are packed as x<<16 | y, e.g. (300, 200) becomes 0x012C00C8.
    send("XdndPosition", 0, uint32_t(at.x()) << 16 | uint32_t(at.y()), XCB_CURRENT_TIME, atom("XdndActionCopy"));
    const auto status = await("XdndStatus");
    bool accepted = status && (status->data.data32[1] & 1);
    if (accepted) {
        send("XdndDrop", 0, XCB_CURRENT_TIME, 0, 0);
        const auto finished = await("XdndFinished");
        accepted = finished.has_value();
    } else {
        send("XdndLeave", 0, 0, 0, 0);
    }
    xcb_destroy_window(c_, source);
    xcb_flush(c_);
    return accepted;
}

// Reads the manager's `_NET_CLIENT_LIST`, which names the application's own client windows rather
// than frames, and keeps those whose title passes the predicate. The length is in bytes, hence the
// division by 4 for 32-bit ids; the list is empty when no manager has set the property.
std::vector<xcb_window_t> XClient::managed(const std::function<bool(const std::string&)>& titled) {
    std::vector<xcb_window_t> out;
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    if (!r) return out;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
        if (titled(name(ids[i]))) out.push_back(ids[i]);
    std::free(r);
    return out;
}

std::vector<xcb_window_t> XClient::managed(const std::string& title) {
    return managed([&](const std::string& t) { return t == title; });
}

std::vector<xcb_window_t> XClient::managedMain() { return managed(mainTitle); }

// Climbs parents until the one just below the root, i.e. the manager's frame (or the window itself
// if unmanaged), and returns its geometry including borders: an 800×600 frame with a 1 px border
// gives 802×602.
QRect XClient::outerFrame(xcb_window_t window) {
    xcb_window_t w = window;
    for (;;) {
        auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        if (!t) return {};
        const xcb_window_t parent = t->parent;
        std::free(t);
        if (parent == screen_->root || parent == XCB_NONE) break;
        w = parent;
    }
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (!g) return {};
    const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    std::free(g);
    return r;
}

// Takes the size from the window itself but translates its origin to root coordinates, since its
// own geometry position is relative to the frame it is reparented into.
QRect XClient::clientArea(xcb_window_t window) {
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    if (!g) return {};
    const QSize size(g->width, g->height);
    std::free(g);
    auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr);
    if (!t) return {};
    const QRect r(QPoint(t->dst_x, t->dst_y), size);
    std::free(t);
    return r;
}

// Maps a grey dock window across the top of the screen that reserves `height` pixels through both
// strut properties, shrinking the work area for managed windows.
void XClient::topPanel(int height) {
    const xcb_window_t panel = xcb_generate_id(c_);
    const int width = screen_->width_in_pixels;
    const uint32_t grey = 0x3a3a3a;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, panel, screen_->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, &grey);
    // Its place is its own (user-given position and size), not the manager's to choose.
    uint32_t hints[18] = {1 | 2, 0, 0, uint32_t(width), uint32_t(height)};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    const uint32_t strut[4] = {0, 0, uint32_t(height), 0};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    // Partial strut: top = height, and top_start_x..top_end_x (words 8 and 9) span 0 to width−1.
    const uint32_t partial[12] = {0, 0, uint32_t(height), 0, 0, 0, 0, 0, 0, uint32_t(width - 1), 0, 0};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        partial);
    xcb_map_window(c_, panel);
    xcb_flush(c_);
}

// The first four values of `_NET_WORKAREA` (16 bytes) give the first desktop's x, y, width and
// height; the rectangle is null if the property is missing or shorter.
QRect XClient::workArea() {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    QRect area;
    if (r && xcb_get_property_value_length(r) >= 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
        area = QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    }
    std::free(r);
    return area;
}

// A manager is taken as running when the root carries `_NET_SUPPORTING_WM_CHECK` holding exactly
// one window id.
bool XClient::windowManagerRunning() {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool found = r && xcb_get_property_value_length(r) == 4;
    std::free(r);
    return found;
}

xcb_atom_t XClient::atom(const char* name) {
    // `only_if_exists` is 0, so an unknown name is created rather than returned as none; each call
    // is one round trip.
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

std::string XClient::name(xcb_window_t w) {
    auto read = [&](xcb_atom_t property, xcb_atom_t* type) {
        // Reads at most 256 32-bit units, i.e. the first 1024 bytes of a property.
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                         nullptr);
        std::string s;
        if (r)
            s.assign(static_cast<const char*>(xcb_get_property_value(r)), std::size_t(xcb_get_property_value_length(r)));
        if (type) *type = r ? r->type : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return s;
    };
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string s = read(XCB_ATOM_WM_NAME, &type);
    // A title outside Latin-1 ("Show — Ombry") reaches WM_NAME as compound text; its UTF-8 is the EWMH name.
    if (type == atom("COMPOUND_TEXT")) s = read(atom("_NET_WM_NAME"), nullptr);
    return s;
}

WindowManager::WindowManager(const std::string& display, std::vector<std::string> options) {
    std::vector<std::string> args = {"openbox", "--sm-disable"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = spawnProcess(std::move(args), "/dev/null");
    if (pid_ <= 0) return;
    // `ready_` stays false when the spawn failed or no manager showed within 20 s (scaled by
    // `waitFor`).
    ready_ = waitFor([&] { return XClient(display).windowManagerRunning(); }, 20);
}

WindowManager::~WindowManager() { stopProcess(pid_); }

const fs::path& InstalledApp::prefix() {
    // Installed once per test process: later calls reuse the same prefix. On a failed `cmake
    // --install` the prefix is an empty path, which `start` turns into -1.
    static const fs::path dir = [] {
        const fs::path p = tempDir("prefix");
        const int rc = runProcess({OMBRY_CMAKE, "--install", OMBRY_BUILD_DIR, "--prefix", p.string()});
        if (rc == 0) return p;
        std::fprintf(stderr, "cmake --install %s failed (%d)\n", OMBRY_BUILD_DIR, rc);
        return fs::path();
    }();
    return dir;
}

fs::path InstalledApp::treeWith(const std::string& relative, const std::string& contents) {
    const fs::path tree = tempDir("tree");
    std::error_code ec;
    // Hard links make the copy cheap; if they fail (e.g. across file systems) the tree is rebuilt
    // as a plain copy.
    fs::copy(prefix(), tree, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    if (ec) {
        fs::remove_all(tree);
        fs::create_directories(tree);
        fs::copy(prefix(), tree, fs::copy_options::recursive);
    }
    // A new file, not a write through the link into the installed tree.
    fs::remove(tree / relative);
    writeFile(tree / relative, contents);
    return tree;
}

InstalledApp::InstalledApp(std::string display, std::vector<std::string> extraEnv, fs::path keepLogsIn)
    : display_(std::move(display)), extraEnv_(std::move(extraEnv)), home_(tempDir("home")),
      logDir_(keepLogsIn.empty() ? home_ : std::move(keepLogsIn)) {
    // A process that dies leaves its core in the home (the limit is inherited by what is started from here).
    rlimit core{};
    // Raises the soft core-size limit to the hard limit, so crashes can leave a core for
    // `coreBacktrace`.
    if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != core.rlim_max) {
        core.rlim_cur = core.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core);
    }
    for (const char* sub : {"data/Ombry", "config/Ombry", "runtime", "state"}) fs::create_directories(home_ / sub);
    // Restricts the runtime directory to its owner, as the XDG base directory rules ask of
    // `XDG_RUNTIME_DIR`.
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    std::error_code ec;
    fs::create_directories(logDir_, ec);
    // A kept folder holds only this run's logs.
    if (logDir_ != home_)
        for (const auto& e : fs::directory_iterator(logDir_, ec))
            if (e.path().extension() == ".log") fs::remove(e.path(), ec);
}

// Kills and reaps every launch that `exitOf` has not already reaped. When logs are kept elsewhere,
// it also copies the application's own log files there with an "app-" prefix.
InstalledApp::~InstalledApp() {
    for (pid_t p : running_) {
        ::kill(p, SIGKILL);
        int status;
        ::waitpid(p, &status, 0);
    }
    if (logDir_ == home_) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_ / "state/Ombry/logs", ec))
        fs::copy_file(e.path(), logDir_ / ("app-" + e.path().filename().string()),
                      fs::copy_options::overwrite_existing, ec);
}

// Starts from the inherited environment minus `XDG_*`, `QT_QPA_PLATFORM` and `DISPLAY`, replacing
// them with this instance's display, private home directories and the xcb platform; the
// constructor's extra entries come last.
std::vector<std::string> InstalledApp::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("DISPLAY=", 0) == 0) continue;
        env.push_back(v);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
    env.push_back("XDG_STATE_HOME=" + (home_ / "state").string());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    return env;
}

pid_t InstalledApp::start(std::vector<std::string> args, std::vector<std::string> extraEnv) {
    if (prefix().empty()) return -1;
    // The executable comes from `tree_` when it is set, otherwise from the shared prefix.
    args.insert(args.begin(), ((tree_.empty() ? prefix() : tree_) / "bin/ombry").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = environment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Without a session bus named, D-Bus forks from the application's D-Bus thread to start one; a child
    // forked from a process of many threads can hang before it runs anything (seen under AddressSanitizer),
    // and the application with it. A bus that is not there fails at once instead.
    const auto namesBus = [](const std::string& e) { return e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; };
    if (std::none_of(env.begin(), env.end(), namesBus))
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "runtime/no-session-bus").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // `started_` numbers each launch's stderr log (ombry-0.log, ombry-1.log, …), opened for append
    // on fd 2; stdout is not redirected.
    const std::string log = (logDir_ / ("ombry-" + std::to_string(started_++) + ".log")).string();
    posix_spawn_file_actions_addopen(&files, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // In its home, where a core it leaves lands.
    posix_spawn_file_actions_addchdir_np(&files, home_.c_str());
    pid_t pid = -1;
    // `posix_spawn` takes `argv[0]` as a path without searching `PATH`.
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    if (pid > 0) running_.push_back(pid);
    return pid;
}

// Polls with `WNOHANG` and reports the exit status, or 128 + signal when killed, e.g. SIGSEGV (11)
// gives 139. The pid is dropped from `running_` so the destructor does not kill it again; returns
// nullopt on timeout.
std::optional<int> InstalledApp::exitOf(pid_t pid, double seconds) {
    int status = 0;
    std::optional<int> code;
    waitFor([&] {
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::erase(running_, pid);
        return true;
    }, seconds);
    return code;
}

// Concatenates every ombry-*.log in the log folder, in directory-iteration order.
std::string InstalledApp::logs() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logDir_, ec))
        if (e.path().filename().string().rfind("ombry-", 0) == 0 && e.path().extension() == ".log")
            out += readFile(e.path());
    return out;
}

// Takes the last core or core.* found in the home; if `keepIn` is given it moves the core there,
// copying when the rename fails. Then it runs gdb in batch mode for every thread's backtrace of
// the binary that was started.
std::string InstalledApp::coreBacktrace(const fs::path& keepIn) const {
    std::error_code ec;
    fs::path core;
    for (const auto& e : fs::directory_iterator(home_, ec))
        if (e.path().filename() == "core" || e.path().filename().string().rfind("core.", 0) == 0) core = e.path();
    if (core.empty()) return {};
    if (!keepIn.empty()) {
        const fs::path kept = keepIn / "core";
        fs::rename(core, kept, ec);
        if (ec) fs::copy_file(core, kept, fs::copy_options::overwrite_existing, ec);
        if (!ec) core = kept;
    }
    const fs::path binary = (tree_.empty() ? prefix() : tree_) / "bin/ombry";
    return shell("gdb -batch -nx -ex 'set pagination off' -ex 'info threads' -ex 'thread apply all bt' '" +
                 binary.string() + "' '" + core.string() + "' 2>&1");
}

}  // namespace ombry::test
