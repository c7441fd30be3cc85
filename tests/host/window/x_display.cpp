// SPDX-License-Identifier: GPL-3.0-or-later
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

// Runs a private Xvfb server and drives windows on it as an X client. The constructor spawns the
// server, reads from a pipe the display number it picked and connects `dpy`; what goes wrong on
// the way is left as text in failure_. The waiting methods look at the server's state again and
// again until a deadline, and throw away queued events, which serve only to wake them. Input goes
// through XTest. Selections are answered on a second connection by a thread of its own, stopped by
// a byte in a pipe, and both connections are closed before the server is ended.
extern char **environ;

namespace zm_test {

namespace {

using steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Held at 0 once the deadline has passed, because poll takes a negative time-out as "wait for
// ever".
int ms_left(steady::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return ms > 0 ? int(ms) : 0;
}

// The last entry has no colon after it, so its end is set to the string's length and the next
// start lies past it: with "/usr/bin:/bin" (13 characters) start goes 0, 9, 14 and the loop ends.
bool on_path(const char *program) {
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= p.size();) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        if (access((p.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Takes `args` by value, as argv needs writable strings that live until the spawn. Gives the
// program's exit status, or -1 when it could not be started or a signal ended it.
int run_and_wait(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Xlib's own handler ends the process at an error (a window read back while
// it is partly off the screen, one that has gone): that would leave the
// window's programs running. The call fails instead, and the test with it.
int on_x_error(Display *, XErrorEvent *) { return 0; }

}  // namespace

x_display::x_display(const std::string &layout) {
    // The handler holds for the whole process, not for one connection.
    XSetErrorHandler(on_x_error);
    if (!on_path("Xvfb")) {
        failure_ = "Xvfb is not installed";
        return;
    }
    int fds[2];
    // Close-on-exec keeps the read end out of the server; the write end is let through by the file
    // actions below.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "pipe";
        return;
    }
    // -displayfd: the server picks a free display and tells its number.
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], fds[1]);  // clears close-on-exec for the child
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int r = posix_spawnp(&server_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (r != 0) {
        ::close(fds[0]);
        // The destructor signals any pid above 0, so a failed spawn must not leave one here.
        server_ = -1;
        failure_ = "cannot start Xvfb";
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = steady::now() + std::chrono::seconds(30);
    // The number may come in pieces, so only the line end shows that it is whole. This process has
    // closed its own write end by now: if the server dies, read returns 0 and the loop ends
    // without waiting out the 30 seconds.
    while (number.find('\n') == std::string::npos && poll(&p, 1, ms_left(deadline)) > 0) {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // server_ stays set, so the destructor still ends and reaps the process.
        failure_ = "Xvfb did not start";
        return;
    }
    // stoi stops at the line end: "99\n" gives 99, and name() then gives ":99".
    number_ = std::stoi(number);
    dpy = XOpenDisplay(name().c_str());
    if (!dpy) {
        failure_ = "cannot connect to Xvfb";
        return;
    }
    if (layout != "us" && run_and_wait({"setxkbmap", "-display", name(), layout}) != 0) failure_ = "setxkbmap failed";
    // Creation and mapping of top-level windows are reported on the root; these events wake
    // wait_window.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
}

x_display::~x_display() {
    disconnect();
    if (server_ > 0) {
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
}

// The thread uses owner_, so it is joined before that connection is closed. Everything is reset on
// the way, so a second call, as from the destructor after kill_server, does nothing.
void x_display::disconnect() {
    if (owner_thread_.joinable()) {
        char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_pipe_[1], &b, 1);
        owner_thread_.join();
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }
    if (owner_) XCloseDisplay(owner_);
    owner_ = nullptr;
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
}

// The connections go first because Xlib ends the process when it finds a connection broken.
// Clearing server_ keeps the destructor from signalling a pid that has been reaped and may belong
// to another process.
void x_display::kill_server() {
    disconnect();
    if (server_ > 0) {
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
        server_ = -1;
    }
}

Window x_display::wait_window(pid_t pid, std::chrono::milliseconds limit) {
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    auto deadline = steady::now() + limit;
    for (;;) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        // With no window manager to put frames around them, top-level windows are direct children
        // of the root, so one level is enough.
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char *data = nullptr;
                if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                       &after, &data) == Success && data && count == 1) {
                    XWindowAttributes wa;
                    // Xlib hands out 32-bit property items as longs, also where a long has 64
                    // bits, hence the cast. A window that is created but not yet viewable is
                    // passed over and looked at again in the next round.
                    if (*reinterpret_cast<unsigned long *>(data) == unsigned(pid) && XGetWindowAttributes(dpy, children[i], &wa) &&
                        wa.map_state == IsViewable)
                        found = children[i];
                }
                if (data) XFree(data);
            }
            if (children) XFree(children);
        }
        if (found) {
            // Later waits on this window depend on this mask: wait_title is woken by property
            // changes, wait_pixels by exposures and size changes.
            XSelectInput(dpy, found, ExposureMask | PropertyChangeMask | StructureNotifyMask);
            // Keys go to the window under the pointer, as there is no window manager.
            XWindowAttributes wa;
            XGetWindowAttributes(dpy, found, &wa);
            // The parent is the root, so wa.x and wa.y are screen coordinates: a 640x400 window at
            // 100,50 gets the pointer at 420,250.
            XTestFakeMotionEvent(dpy, -1, wa.x + wa.width / 2, wa.y + wa.height / 2, CurrentTime);
            XSetInputFocus(dpy, found, RevertToParent, CurrentTime);
            XSync(dpy, False);
            return found;
        }
        if (steady::now() > deadline) return 0;
        // Woken by any window created or mapped.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        // The limit of 50 ms matters: a _NET_WM_PID set after the window was mapped raises no
        // event on the root.
        poll(&p, 1, 50);
    }
}

// Returns an empty vector when the image cannot be read, although width and height are already set
// by then.
std::vector<uint32_t> x_display::pixels(Window w, int &width, int &height) {
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w, &wa);
    width = wa.width;
    height = wa.height;
    std::vector<uint32_t> out(size_t(width) * size_t(height));
    XImage *img = XGetImage(dpy, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return {};
    // Rows follow each other without padding: in a window 320 wide, the pixel at x 5, y 2 is word
    // 645. The mask clears the top byte.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[size_t(y * width + x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
    XDestroyImage(img);
    return out;
}

// `ok` is asked before the deadline is checked, so it runs at least once even with a limit of 0.
// It must cope with an empty vector, which a failed read gives.
bool x_display::wait_pixels(Window w, const std::function<bool(const std::vector<uint32_t> &, int, int)> &ok,
                            std::chrono::milliseconds limit) {
    auto deadline = steady::now() + limit;
    for (;;) {
        int width = 0, height = 0;
        auto px = pixels(w, width, height);
        if (ok(px, width, height)) return true;
        if (steady::now() > deadline) return false;
        // Drawing into a window raises no event; the reported ones (expose,
        // resize) are taken as they come.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        poll(&p, 1, 5);
    }
}

// On return the server has handled the request, but the window's program draws its new content in
// its own time; wait_pixels is the way to wait for that.
void x_display::resize(Window w, int width, int height) {
    XMoveResizeWindow(dpy, w, 0, 0, unsigned(width), unsigned(height));  // all of it on the screen, for reading back
    XSync(dpy, False);
}

std::string x_display::title(Window w) {
    XTextProperty prop;
    std::string out;
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    if (XGetTextProperty(dpy, w, &prop, net_name) && prop.value) {
        out.assign(reinterpret_cast<char *>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    return out;
}

// Relies on wait_window having selected property changes on `w`; without that a new title would
// not end the poll. After a time-out the title is read once more before giving up.
bool x_display::wait_title(Window w, const std::string &part, std::chrono::milliseconds limit) {
    auto deadline = steady::now() + limit;
    for (;;) {
        if (title(w).find(part) != std::string::npos) return true;
        if (steady::now() > deadline) return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        // Reading the title may already have moved events from the socket into Xlib's queue, where
        // poll does not see them, so the queue is asked first.
        if (!XPending(dpy)) poll(&p, 1, ms_left(deadline));
        while (XPending(dpy)) {  // a property change: look again
            XEvent e;
            XNextEvent(dpy, &e);
        }
    }
}

// Only key codes are sent, so a symbol that needs Shift must have it in `mods`. With Control and
// Shift the order is Control, Shift, key down, key up, Shift, Control, which holds both modifiers
// for the whole stroke.
void x_display::key(const std::vector<unsigned long> &mods, unsigned long keysym) {
    for (auto m : mods) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, m), True, CurrentTime);
    KeyCode k = XKeysymToKeycode(dpy, keysym);
    XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy, k, False, CurrentTime);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, *it), False, CurrentTime);
    XSync(dpy, False);
}

void x_display::middle_click(Window w) {
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w, &wa);
    // Button events go to the window under the pointer, so it is moved there first.
    XTestFakeMotionEvent(dpy, -1, wa.x + wa.width / 2, wa.y + wa.height / 2, CurrentTime);
    XTestFakeButtonEvent(dpy, 2, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 2, False, CurrentTime);
    XSync(dpy, False);
}

// Must not be called again while the thread runs, as assigning to a running std::thread ends the
// process. The texts are set before the thread starts and not changed after, so it reads them
// without a lock.
void x_display::own_selections(const std::string &clipboard, const std::string &primary) {
    clipboard_ = clipboard;
    primary_ = primary;
    owner_ = XOpenDisplay(name().c_str());
    if (!owner_ || pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    owner_window_ = XCreateSimpleWindow(owner_, DefaultRootWindow(owner_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(owner_, XInternAtom(owner_, "CLIPBOARD", False), owner_window_, CurrentTime);
    XSetSelectionOwner(owner_, XA_PRIMARY, owner_window_, CurrentTime);
    // Ownership is settled before the thread starts; from then on the thread alone uses this
    // connection until it is joined.
    XSync(owner_, False);
    owner_thread_ = std::thread([this] { serve_selections(); });
}

void x_display::serve_selections() {
    Atom clipboard = XInternAtom(owner_, "CLIPBOARD", False), targets = XInternAtom(owner_, "TARGETS", False),
         utf8 = XInternAtom(owner_, "UTF8_STRING", False);
    pollfd p[2] = {{ConnectionNumber(owner_), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        // Emptied before each poll, since a request already in Xlib's queue would not make the
        // socket readable.
        while (XPending(owner_)) {
            XEvent e;
            XNextEvent(owner_, &e);
            if (e.type != SelectionRequest) continue;
            const XSelectionRequestEvent &r = e.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = r.requestor;
            reply.selection = r.selection;
            reply.target = r.target;
            reply.time = r.time;
            // Old clients may leave the property unset; the convention is then to use the target's
            // name for it.
            reply.property = r.property ? r.property : r.target;
            const std::string &text = r.selection == clipboard ? clipboard_ : primary_;
            if (r.target == targets) {
                Atom list[] = {targets, utf8, XA_STRING};
                XChangeProperty(owner_, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char *>(list), 3);
            } else if (r.target == utf8 || r.target == XA_STRING) {
                XChangeProperty(owner_, r.requestor, reply.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
            } else {
                // No property in the reply tells the requestor that this format is not offered.
                reply.property = None;
            }
            // Sent after the property is written, because the requestor reads it as soon as this
            // event arrives.
            XSendEvent(owner_, r.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
            XFlush(owner_);
        }
        if (poll(p, 2, -1) < 0) continue;
        // The stop byte is never read; its arrival is enough.
        if (p[1].revents) return;
    }
}

// Only asks: the server passes the message to the client that created the window, and that program
// decides when to go.
void x_display::close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XSync(dpy, False);
}

}  // namespace zm_test
