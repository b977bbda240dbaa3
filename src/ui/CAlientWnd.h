// The waiting window shown while the installed product starts: a looping
// animation over the product's logo; once the product has started and the
// configured time has passed, it ends the downloader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "toolkit/window.h"
#include "toolkit/window_host.h"
#include "ui/skinned_window.h"

namespace toolkit {
class Archive;
class Control;
}  // namespace toolkit

class CAlientWnd {
 public:
  using HostFactory = ui::HostFactory;
  // Starts the product: 0 when its process was created (StartTargetMainExe).
  using Launcher = std::function<int(const std::string& command, int direct_launch)>;
  using EndHandler = std::function<void(int exit_code)>;

  static constexpr const char* kWindowClassName = "CALIENTWND_UI_Frame";
  static constexpr const char* kLayoutFile = "transWnd.xml";
  static constexpr uint32_t MSG_WAIT_DONE = toolkit::kMsgUser + 2;
  static constexpr int kFrameTimerId = 1000;
  static constexpr int kFramePeriodMs = 50;
  static constexpr int kFrameCount = 21;

  // Without a launcher the product is started with StartTargetMainExe.
  CAlientWnd(int direct_launch, std::string command, std::string product_name, int duration_seconds,
             int language_index, Launcher launcher = {});
  ~CAlientWnd();
  CAlientWnd(const CAlientWnd&) = delete;
  CAlientWnd& operator=(const CAlientWnd&) = delete;

  // Builds the window (UI thread); a headless host when `make_host` is empty.
  bool Create(const toolkit::Archive& skin, std::string* error, const HostFactory& make_host = {});
  // Shows the window centred, animates it and starts the product on the
  // launch thread; ends the process when the launch thread is done. Closing
  // the window early only cuts the waiting time short: the product's start
  // is let finish and the process still ends. Returns only when the end
  // handler returned.
  void Run();

  // What ends the process (EndProcessNow unless replaced, for tests).
  void SetEndHandler(EndHandler handler) { end_ = std::move(handler); }
  toolkit::WindowHost* host() const { return host_.get(); }
  // The animation's frame counter, shared by every waiting window.
  static int frame_counter();

 private:
  void OnTimer(int id);
  int64_t OnMessage(uint32_t msg);
  void OnNotify(const toolkit::Notification& n);
  void LaunchThread();

  const int direct_launch_;
  const std::string command_;
  const std::string product_name_;
  const int duration_seconds_;
  const int language_index_;
  Launcher launcher_;
  EndHandler end_;
  std::unique_ptr<toolkit::WindowHost> host_;
  toolkit::Control* closebtn_ = nullptr;
  toolkit::Control* minbtn_ = nullptr;
  toolkit::Control* fore_image_ = nullptr;
  toolkit::Control* version_ = nullptr;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool cut_short_ = false;  // under mutex_
  std::atomic<bool> launch_done_{false};
  std::thread launch_;
};
