/*
 * Keeps an animated window on the UI thread while a second thread starts the product and waits out
 * the configured time. Run starts the frame timer and the launch thread, then stays in the
 * window's modal loop; the launch thread finishes by sending MSG_WAIT_DONE, whose handler calls
 * the end handler. The threads share cut_short_, guarded by mutex_ and signalled through wake_,
 * and the atomic launch_done_. Create must have succeeded before Run, which works on the window it
 * built.
 */
#include "ui/CAlientWnd.h"

#include <chrono>
#include <cstdio>

#include "FuntionImpl/installed_product/product_launch.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/process_end.h"
#include "toolkit/system_message_box.h"
#include "toolkit/ui_loop.h"
#include "ui/language_table.h"
#include "ui/skinned_window.h"

namespace {
std::atomic<int> g_frame_counter{0};
}  // namespace

CAlientWnd::CAlientWnd(int direct_launch, std::string command, std::string product_name, int duration_seconds,
                       int language_index, Launcher launcher)
    : direct_launch_(direct_launch),
      command_(std::move(command)),
      product_name_(std::move(product_name)),
      duration_seconds_(duration_seconds),
      language_index_(language_index),
      launcher_(launcher ? std::move(launcher) : Launcher(&StartTargetMainExe)),
      end_([](int code) { toolkit::EndProcessNow(code); }) {}

CAlientWnd::~CAlientWnd() {
  {
    // Set under the lock, so the launch thread cannot test the flag and then fall asleep just
    // after the notification.
    std::lock_guard lock(mutex_);
    cut_short_ = true;
  }
  wake_.notify_all();
  if (launch_.joinable()) launch_.join();
}

int CAlientWnd::frame_counter() { return g_frame_counter.load(); }

bool CAlientWnd::Create(const toolkit::Archive& skin, std::string* error, const HostFactory& make_host) {
  host_ = ui::HostSkinnedWindow(
      skin, {kLayoutFile, product_name_, language_index_, [this](const toolkit::Notification& n) { OnNotify(n); }},
      make_host, error);
  if (!host_) return false;
  toolkit::Window& w = host_->window();
  closebtn_ = w.FindControl("closebtn");
  minbtn_ = w.FindControl("minbtn");
  fore_image_ = w.FindControl("foreImage");
  version_ = w.FindControl("version");
  host_->SetTimerHandler([this](int id) { OnTimer(id); });
  host_->SetMessageHandler([this](uint32_t msg, int64_t, int64_t) { return OnMessage(msg); });
  return true;
}

void CAlientWnd::Run() {
  host_->SetTimer(kFrameTimerId, kFramePeriodMs);
  launch_ = std::thread([this] { LaunchThread(); });
  host_->CentreOn(nullptr);
  host_->RunModal(nullptr);
  // Closed before the launch thread was done: no more waiting, but the
  // product's start is let finish; its MSG_WAIT_DONE ends the process.
  {
    std::lock_guard lock(mutex_);
    cut_short_ = true;
  }
  // The loop below keeps serving the UI thread, because the launch thread's SendMessage waits for
  // its handler to run here; a plain join would leave both threads waiting for each other.
  wake_.notify_all();
  while (!launch_done_) toolkit::RunUntil([this] { return launch_done_.load(); }, 100);
  host_->KillTimer(kFrameTimerId);
}

void CAlientWnd::OnTimer(int id) {
  if (id != kFrameTimerId || !fore_image_) return;
  char image[40];
  // Counter 7 gives bg07.png, 20 gives bg20.png and 21 starts again at bg00.png, so one round
  // takes 21 * 50 ms, about a second.
  std::snprintf(image, sizeof image, "skin/gif/bg%.2d.png", g_frame_counter.load() % kFrameCount);
  fore_image_->SetBkImage(image);
  ++g_frame_counter;
}

int64_t CAlientWnd::OnMessage(uint32_t msg) {
  if (msg != MSG_WAIT_DONE) return 0;
  end_(0);
  host_->Close(0);  // reached only when the end handler returned
  return 1;
}

void CAlientWnd::OnNotify(const toolkit::Notification& n) {
  if (n.type != "click") return;
  // The null test keeps a notification without a sender from matching a button the layout lacks.
  if (n.sender == closebtn_ && closebtn_) host_->Close(2);
  if (n.sender == minbtn_ && minbtn_) host_->Minimise();
}

void CAlientWnd::LaunchThread() {
  const int started = launcher_ ? launcher_(command_, direct_launch_) : -1;
  if (started == 0) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(duration_seconds_), [this] { return cut_short_; });
  } else {
    toolkit::ShowSystemMessage(ui::GetLanguageText("message_page", "ClickShortcutToLaunchText", language_index_));
  }
  GetReporter()->TrackEvent("CrashRate", "Close", "", true);
  host_->SendMessage(MSG_WAIT_DONE);
  // Set only after SendMessage has returned, so Run cannot leave its loop while the handler still
  // uses host_.
  launch_done_ = true;
}
