#include "toolkit/ui_loop.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace toolkit {
namespace {

std::once_flag g_bind_once;
std::thread::id g_ui_thread;

// The thread that starts the program is the UI thread unless another one
// binds itself first; a worker asking OnUiThread never becomes it.
const bool g_bound_at_start = (BindUiThread(), true);

// Posted work, run one item per idle source so that a modal loop started by
// one item still lets the later ones run; only one source is pending at a
// time, which keeps the order.
struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

PostQueue& Queue() {
  static PostQueue* queue = new PostQueue();  // lives as long as the process
  return *queue;
}

gboolean DispatchOne(gpointer);

void ScheduleLocked(PostQueue& q) {
  q.scheduled = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, DispatchOne, nullptr, nullptr);
  g_source_attach(source, UiContext());
  g_source_unref(source);
}

gboolean DispatchOne(gpointer) {
  PostQueue& q = Queue();
  std::function<void()> work;
  {
    std::lock_guard lock(q.mutex);
    if (q.items.empty()) {
      q.scheduled = false;
      return G_SOURCE_REMOVE;
    }
    work = std::move(q.items.front());
    q.items.pop_front();
    if (q.items.empty()) {
      q.scheduled = false;
    } else {
      ScheduleLocked(q);
    }
  }
  work();
  return G_SOURCE_REMOVE;
}

GMainLoop* g_main_loop = nullptr;
bool g_quit_requested = false;
// Nested loops now running, innermost last (UI thread only).
std::vector<NestedLoop*> g_nested;

}  // namespace

void BindUiThread() {
  std::call_once(g_bind_once, [] { g_ui_thread = std::this_thread::get_id(); });
}

bool OnUiThread() { return std::this_thread::get_id() == g_ui_thread; }

GMainContext* UiContext() { return g_main_context_default(); }

void PostToUiThread(std::function<void()> work) {
  PostQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(work));
  if (!q.scheduled) ScheduleLocked(q);
  g_main_context_wakeup(UiContext());
}

int64_t RunOnUiThread(std::function<int64_t()> work) {
  if (OnUiThread()) return work();
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int64_t result = 0;
  };
  auto wait = std::make_shared<Wait>();
  PostToUiThread([wait, work = std::move(work)] {
    const int64_t result = work();
    std::lock_guard lock(wait->mutex);
    wait->result = result;
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->result;
}

void RunPending() {
  while (g_main_context_iteration(UiContext(), FALSE)) {
  }
}

bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  while (!done()) {
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) return done();
    // Wake up at the deadline at the latest.
    GSource* timer = g_timeout_source_new(static_cast<guint>(left / 1000 + 1));
    g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, UiContext());
    g_main_context_iteration(UiContext(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

void RunMessageLoop() {
  GMainLoop* loop = g_main_loop_new(UiContext(), FALSE);
  GMainLoop* outer = g_main_loop;
  g_main_loop = loop;
  g_main_loop_run(loop);
  g_main_loop = outer;
  g_main_loop_unref(loop);
  if (!g_main_loop) g_quit_requested = false;
}

void QuitMessageLoop() {
  // Copied: a loop told to quit may be unregistered while the others are told.
  const std::vector<NestedLoop*> nested = g_nested;
  for (auto it = nested.rbegin(); it != nested.rend(); ++it) (*it)->Quit();
  if (g_main_loop) {
    g_quit_requested = true;
    g_main_loop_quit(g_main_loop);
  }
}

bool QuitRequested() { return g_quit_requested; }

NestedLoop::NestedLoop() : loop_(g_main_loop_new(UiContext(), FALSE)) {}

NestedLoop::~NestedLoop() {
  Quit();
  g_main_loop_unref(loop_);
}

void NestedLoop::Run() {
  if (quit_ || g_quit_requested) return;
  g_nested.push_back(this);
  g_main_loop_run(loop_);
  g_nested.erase(std::find(g_nested.begin(), g_nested.end(), this));
}

void NestedLoop::Quit() {
  quit_ = true;
  g_main_loop_quit(loop_);
}

Timer::~Timer() { Stop(); }

void Timer::Start(int period_ms, std::function<void()> tick) {
  Stop();
  tick_ = std::move(tick);
  source_ = g_timeout_source_new(static_cast<guint>(std::max(1, period_ms)));
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(&Timer::Fired), this, nullptr);
  g_source_attach(source_, UiContext());
}

void Timer::Stop() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

int Timer::Fired(void* data) {
  // The tick may stop, restart or even destroy this timer: it runs from a
  // copy, and the timer is not touched afterwards (a stopped source is gone).
  std::function<void()> tick = static_cast<Timer*>(data)->tick_;
  tick();
  return G_SOURCE_CONTINUE;
}

void CheckUiThread(const char* what) {
#ifdef TOOLKIT_THREAD_CHECKS
  if (OnUiThread()) return;
  std::fprintf(stderr, "toolkit: %s called off the UI thread\n", what);
  std::abort();
#else
  (void)what;
#endif
}

}  // namespace toolkit
