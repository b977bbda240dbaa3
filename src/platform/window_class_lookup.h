// Finding a running window of a given class from another process and handing
// it the focus: the first program that shows a window of a class announces
// it; a later one asks that window to come to the front and then leaves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Asks the window of that class, if one is announced, to come to the front.
// True when such a window exists and took the request.
bool ActivateWindowOfClass(std::string_view class_name);

// Announces a window of a class for as long as the object lives. Requests to
// come to the front call `on_activate` on a thread of the announcement's own
// (the caller hands the work to its UI thread).
class WindowClassAnnouncement {
 public:
  // nullptr when the class is announced already (by another process) or the
  // announcement cannot be made.
  static std::unique_ptr<WindowClassAnnouncement> Announce(std::string_view class_name,
                                                           std::function<void()> on_activate);
  ~WindowClassAnnouncement();
  WindowClassAnnouncement(const WindowClassAnnouncement&) = delete;
  WindowClassAnnouncement& operator=(const WindowClassAnnouncement&) = delete;

 private:
  struct Impl;
  explicit WindowClassAnnouncement(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
