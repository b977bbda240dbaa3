// The real downloader executable under the test's X server: started with its
// own environment (settings file, temporary folder, home), its top-level
// window found on the display, clicked through XTEST and photographed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "toolkit/geometry.h"

namespace e2e {

class DownloaderProcess {
 public:
  // Starts the program with `args`, the test's environment changed by `env`
  // (a value of "" removes the variable). Standard output and error go to
  // `output_file`.
  // With `run_as_user` (a user id) the program runs as that user.
  DownloaderProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& output_file,
                    std::optional<unsigned> run_as_user = std::nullopt);
  // Kills the process when it still runs.
  ~DownloaderProcess();
  DownloaderProcess(const DownloaderProcess&) = delete;
  DownloaderProcess& operator=(const DownloaderProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the process ended within `timeout`; empty when it
  // still runs or ended through a signal (then `signal` says which).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout, int* signal = nullptr);
  bool Running();
  void Kill();

  // The process's mapped top-level window; 0 until it has one.
  unsigned long Window() const;
  bool WaitForWindow(std::chrono::milliseconds timeout);
  toolkit::Point WindowOrigin() const;
  toolkit::Size WindowSize() const;
  bool WaitForWindowHeight(int height, std::chrono::milliseconds timeout) const;
  // The main window's title (WM_NAME).
  std::string Title() const;

  // A left click at a point of the window (window coordinates).
  void Click(toolkit::Point p) const;

  // Another mapped top-level window of the process (a message box over the
  // main window); 0 while there is none.
  unsigned long OtherWindow() const;
  unsigned long WaitForOtherWindow(std::chrono::milliseconds timeout) const;
  toolkit::Size SizeOf(unsigned long window) const;
  // A left click at a point of one of the process's windows.
  void ClickIn(unsigned long window, toolkit::Point p) const;
  // Real key presses: Ctrl+A (select all in the focused entry), then the
  // text (letters, digits and "/-_.").
  void SelectAllAndType(const std::string& text) const;
  // One real key press by its X keysym name ("Tab", "Return", "Escape",
  // "Down"), with Shift held when asked, to whichever window has the
  // keyboard; false when the display has no such key.
  bool PressKey(const std::string& keysym_name, bool shift = false) const;
  // Asks the window to close as a window manager's close button does.
  void SendCloseRequest() const;
  // Saves what the window shows now as PNG.
  bool Screenshot(const std::string& png_path) const;
  // How many pixels of a window row between x0 and x1 are darker than
  // light grey (text drawn there).
  int DarkPixelsInRow(int y, int x0, int x1) const;
  // The RGB value of a pixel of the window now.
  uint32_t PixelAt(toolkit::Point p) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  int exit_signal_ = 0;
  mutable unsigned long window_ = 0;
};

// Top-level windows of a process (mapped or not).
std::vector<unsigned long> WindowsOfProcess(pid_t pid, bool mapped_only);

using testing_support::WaitFor;

}  // namespace e2e
