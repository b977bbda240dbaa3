/*
 * Starts a program as a child process and drives its windows from outside through X. The
 * constructor merges the environment and launches the child; its windows are then recognised by
 * the process id stored on them, and mouse and key input is injected through XTEST. Clicks, sizes
 * and screenshots build on Window(), which remembers the first window it finds, so callers wait
 * for the window before using them. WaitForExit is the one place that reaps the child, and Running
 * and Kill, and so the destructor, rest on the state it keeps.
 */
#include "downloader_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// The connection is GDK's own, opened on the first call and kept for the life of the process. A
// null result is kept as well, so a display that could not be opened is not tried again.
Display* XDisplay() {
  static Display* display = [] {
    gtk_init_check(nullptr, nullptr);
    GdkDisplay* gdk = gdk_display_get_default();
    return gdk ? gdk_x11_display_get_xdisplay(gdk) : nullptr;
  }();
  return display;
}

// Another program's window may be destroyed between any two requests about
// it; the errors that follow are expected here, not faults of this process.
class VanishedWindowsIgnored {
 public:
  // Without a trap GDK ends the whole test process on an X error, such as BadWindow for a window
  // that has just gone.
  VanishedWindowsIgnored() : display_(gdk_display_get_default()) {
    if (display_) gdk_x11_display_error_trap_push(display_);
  }
  // The ignoring pop makes no round trip: it marks the requests sent since the push, and errors
  // for them are dropped even when they arrive later.
  ~VanishedWindowsIgnored() {
    if (display_) gdk_x11_display_error_trap_pop_ignored(display_);
  }
  // A copy would pop the same trap a second time.
  VanishedWindowsIgnored(const VanishedWindowsIgnored&) = delete;
  VanishedWindowsIgnored& operator=(const VanishedWindowsIgnored&) = delete;

 private:
  GdkDisplay* display_;
};

std::optional<pid_t> PidOfWindow(Display* dpy, ::Window w) {
  static const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  // One item of format 32 is asked for. Xlib hands such items over as unsigned long, even where
  // that is 64 bits wide, hence the cast below. A window without the property gives a count of 0
  // and so an empty result.
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

}  // namespace

// Only direct children of the root window are looked at, so this relies on no window manager
// wrapping them in frames. XQueryTree lists them from the bottom of the stack to the top, and the
// result keeps that order.
std::vector<unsigned long> WindowsOfProcess(pid_t pid, bool mapped_only) {
  std::vector<unsigned long> found;
  Display* dpy = XDisplay();
  if (!dpy) return found;
  const VanishedWindowsIgnored vanished;
  XSync(dpy, False);
  ::Window root_return = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    // An empty optional equals no pid, so windows that carry no process id are passed over here
    // too.
    if (PidOfWindow(dpy, children[i]) != pid) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, children[i], &attributes)) continue;
    if (mapped_only && attributes.map_state != IsViewable) continue;
    // GTK's own helper windows are tiny and never shown.
    if (attributes.width < 100 || attributes.height < 100) continue;
    found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

// There are two ways to start: fork and exec when the user must change, which posix_spawn cannot
// do, and posix_spawn otherwise. In the first a failed exec shows only as exit status 127, or 126
// when the change of user fails; in the second an error from posix_spawn throws.
DownloaderProcess::DownloaderProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::string& output_file, std::optional<unsigned> run_as_user) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // The split is at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
    if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(k);
    else merged[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of env_text, so that vector must be complete before this
  // loop; growing it later could move them.
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  if (run_as_user) {
    // Close-on-exec applies to this descriptor alone. The copies dup2 makes on standard output and
    // error lose the flag and stay open in the program.
    const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot open " + output_file);
    fchown(out, *run_as_user, static_cast<gid_t>(-1));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      const passwd* pw = getpwuid(*run_as_user);
      const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(*run_as_user);
      // Groups go first and the user last: once setuid has given up root, the process may no
      // longer change its groups. _exit keeps the forked child from running the test's exit
      // handlers and flushing its buffers.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*run_as_user) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out);
    if (pid_ < 0) throw std::runtime_error("cannot start " + program);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so standard output must be opened before it is
  // copied to standard error. Appending keeps the output of earlier starts in the same file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

DownloaderProcess::~DownloaderProcess() { Kill(); }

// The pid check matters because kill takes -1 as every process it may signal. A reaped child is
// left alone, since its pid may belong to another process by then. The wait afterwards collects
// the child so that no zombie stays behind.
void DownloaderProcess::Kill() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(5));
  }
}

// Polls waitpid without blocking until the child is reaped or the time is up. The outcome is kept,
// as a child can be reaped only once, so later calls answer from the fields. An exit with 3
// returns 3; a death by SIGKILL returns empty and sets `signal` to 9; a child still running
// returns empty with 0.
std::optional<int> DownloaderProcess::WaitForExit(std::chrono::milliseconds timeout, int* signal) {
  if (!reaped_) {
    WaitFor(
        [&] {
          int status = 0;
          const pid_t r = waitpid(pid_, &status, WNOHANG);
          if (r != pid_) return false;
          reaped_ = true;
          if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
          if (WIFSIGNALED(status)) exit_signal_ = WTERMSIG(status);
          return true;
        },
        timeout);
  }
  if (signal) *signal = exit_signal_;
  if (!reaped_ || exit_signal_ != 0) return std::nullopt;
  return exit_status_;
}

// An empty result alone may also mean death by a signal; reaped_, which the call before it brings
// up to date, tells the two apart.
bool DownloaderProcess::Running() { return !WaitForExit(std::chrono::milliseconds(0)) && !reaped_; }

// Once found, the id is kept, so a box that opens later cannot take the main window's place. A
// miss is not kept, and the next call searches again.
unsigned long DownloaderProcess::Window() const {
  if (!window_) {
    const auto windows = WindowsOfProcess(pid_, true);
    if (!windows.empty()) window_ = windows.front();
  }
  return window_;
}

bool DownloaderProcess::WaitForWindow(std::chrono::milliseconds timeout) {
  return WaitFor([&] { return Window() != 0; }, timeout);
}

namespace {

// Translates the window's own (0,0) to root coordinates; the result stays (0,0) when the request
// fails.
toolkit::Point OriginOf(unsigned long window) {
  Display* dpy = XDisplay();
  const VanishedWindowsIgnored vanished;
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x, y};
}

}  // namespace

toolkit::Point DownloaderProcess::WindowOrigin() const { return OriginOf(Window()); }

toolkit::Size DownloaderProcess::WindowSize() const { return SizeOf(Window()); }

toolkit::Size DownloaderProcess::SizeOf(unsigned long window) const {
  Display* dpy = XDisplay();
  const VanishedWindowsIgnored vanished;
  // Zeroed first, so a window that has gone reports a size of 0 by 0.
  XWindowAttributes attributes{};
  XGetWindowAttributes(dpy, window, &attributes);
  return {attributes.width, attributes.height};
}

std::string DownloaderProcess::Title() const {
  Display* dpy = XDisplay();
  const VanishedWindowsIgnored vanished;
  char* name = nullptr;
  std::string title;
  if (XFetchName(dpy, Window(), &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// If the main window is not known yet, Window() takes the first one listed as the main window. It
// should therefore have been found before a box can open.
unsigned long DownloaderProcess::OtherWindow() const {
  const unsigned long main = Window();
  for (unsigned long w : WindowsOfProcess(pid_, true)) {
    if (w != main) return w;
  }
  return 0;
}

unsigned long DownloaderProcess::WaitForOtherWindow(std::chrono::milliseconds timeout) const {
  unsigned long found = 0;
  WaitFor([&] { return (found = OtherWindow()) != 0; }, timeout);
  return found;
}

bool DownloaderProcess::WaitForWindowHeight(int height, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return WindowSize().height == height; }, timeout);
}

void DownloaderProcess::Click(toolkit::Point p) const { ClickIn(Window(), p); }

void DownloaderProcess::ClickIn(unsigned long window, toolkit::Point p) const {
  Display* dpy = XDisplay();
  const VanishedWindowsIgnored vanished;
  // XTEST moves the pointer in root coordinates: with the window at (100,50), the point (20,10)
  // becomes (120,60).
  const toolkit::Point origin = OriginOf(window);
  XTestFakeMotionEvent(dpy, -1, origin.x + p.x, origin.y + p.y, CurrentTime);
  // Sends the motion out now; left in the buffer, it would reach the server together with the
  // click, after the pause.
  XSync(dpy, False);
  // A hover first, as a person's pointer makes one.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
}

namespace {

// One key press and release, with Shift and Control held when asked.
void PressCode(Display* dpy, KeyCode code, bool with_shift, bool with_control) {
  const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  // Modifiers go down before the key and come up after it. One left down would alter all later
  // input.
  if (with_control) XTestFakeKeyEvent(dpy, control, True, CurrentTime);
  if (with_shift) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  if (with_shift) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
  if (with_control) XTestFakeKeyEvent(dpy, control, False, CurrentTime);
  XSync(dpy, False);
}

}  // namespace

// Ctrl+A selects what the entry holds, so the first character typed replaces it. Characters
// outside the supported set, or without a key on this display, are skipped silently.
void DownloaderProcess::SelectAllAndType(const std::string& text) const {
  Display* dpy = XDisplay();
  const VanishedWindowsIgnored vanished;
  // No window manager gives the window the keyboard: take it there.
  XSetInputFocus(dpy, Window(), RevertToParent, CurrentTime);
  XSync(dpy, False);
  // Gives the program time to handle the focus change before keys arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  PressCode(dpy, XKeysymToKeycode(dpy, XK_a), false, true);
  for (const char c : text) {
    KeySym sym = NoSymbol;
    bool with_shift = false;
    if (c == '/') sym = XK_slash;
    else if (c == '-') sym = XK_minus;
    else if (c == '.') sym = XK_period;
    else if (c == '_') sym = XK_minus, with_shift = true;
    else if (std::isalnum(static_cast<unsigned char>(c))) {
      // The keysym name of a letter or digit is the character itself. "A_1" is thus typed as
      // Shift+a, Shift+minus and 1.
      const char lower[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(c))), 0};
      sym = XStringToKeysym(lower);
      with_shift = std::isupper(static_cast<unsigned char>(c));
    }
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code) PressCode(dpy, code, with_shift, false);
  }
}

bool DownloaderProcess::PressKey(const std::string& keysym_name, bool shift) const {
  Display* dpy = XDisplay();
  const VanishedWindowsIgnored vanished;
  // An unknown name becomes NoSymbol, which has no keycode, so it ends in the same 0 as a key this
  // keyboard lacks.
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name.c_str()));
  if (!code) return false;
  PressCode(dpy, code, shift, false);
  return true;
}

// Only a request: the program gets WM_DELETE_WINDOW as an ordinary message and decides itself what
// to do, so callers wait for the exit separately. With an empty event mask the server delivers it
// to the client that created the window.
void DownloaderProcess::SendCloseRequest() const {
  Display* dpy = XDisplay();
  const VanishedWindowsIgnored vanished;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Window();
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, Window(), False, NoEventMask, &event);
  XSync(dpy, False);
}

namespace {

// Part of the screen, read from the root window: a foreign window's size is
// not followed by GDK once it was first seen, the root's always is.
GdkPixbuf* ScreenArea(toolkit::Point origin, toolkit::Size size) {
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin.x, origin.y, size.width, size.height);
}

}  // namespace

bool DownloaderProcess::Screenshot(const std::string& png_path) const {
  // The screen is read at the window's place, so a box lying over the window is in the picture
  // too.
  GdkPixbuf* shot = ScreenArea(WindowOrigin(), WindowSize());
  if (!shot) return false;
  const bool saved = gdk_pixbuf_save(shot, png_path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

int DownloaderProcess::DarkPixelsInRow(int y, int x0, int x1) const {
  const toolkit::Point origin = WindowOrigin();
  GdkPixbuf* row = ScreenArea({origin.x + x0, origin.y + y}, {x1 - x0, 1});
  if (!row) return 0;
  int dark = 0;
  const guchar* px = gdk_pixbuf_get_pixels(row);
  const int step = gdk_pixbuf_get_n_channels(row);
  for (int x = 0; x < x1 - x0; ++x, px += step) {
    // Dark means a channel sum below 480, an average under 160: grey 150 gives 450 and counts,
    // grey 170 gives 510 and does not. The picture is one row high, so stepping by channels never
    // meets row padding.
    if (px[0] + px[1] + px[2] < 3 * 160) ++dark;
  }
  g_object_unref(row);
  return dark;
}

// Packs the channels as 0xRRGGBB, so 0x12, 0x34, 0x56 give 0x123456. A failed capture returns 0,
// the same value as black.
uint32_t DownloaderProcess::PixelAt(toolkit::Point p) const {
  const toolkit::Point origin = WindowOrigin();
  GdkPixbuf* shot = ScreenArea({origin.x + p.x, origin.y + p.y}, {1, 1});
  if (!shot) return 0;
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  const uint32_t rgb = (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];
  g_object_unref(shot);
  return rgb;
}

}  // namespace e2e
