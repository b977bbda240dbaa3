// The UI thread and its message loop (the GLib main context of the thread
// that first used the toolkit). Other threads never touch toolkit objects:
// they post work to the UI thread, which runs it in posting order, or run a
// call there and wait for its result (a message box shown for a worker).
#pragma once

#include <cstdint>
#include <functional>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace toolkit {

// Makes the calling thread the UI thread (once; later calls change nothing).
// The thread that runs the program's static initialisation binds itself, so
// the main thread is the UI thread unless the program says otherwise first.
void BindUiThread();
bool OnUiThread();
GMainContext* UiContext();

// Runs `work` on the UI thread, after everything posted before it. Any thread.
void PostToUiThread(std::function<void()> work);
// Runs `work` on the UI thread and returns its result; on the UI thread it
// runs at once. The calling thread waits meanwhile.
int64_t RunOnUiThread(std::function<int64_t()> work);

// Runs what is ready without blocking (UI thread).
void RunPending();
// Runs the loop until `done()` is true or `timeout_ms` passed; returns done().
bool RunUntil(const std::function<bool()>& done, int timeout_ms);

// The program's message loop: runs until QuitMessageLoop (UI thread).
void RunMessageLoop();
// Ends the message loop and every nested loop open inside it (modal boxes,
// dialogs), so that a quit asked for while a box is open ends the program;
// until the message loop has returned, nested loops started meanwhile
// return at once.
void QuitMessageLoop();
// Whether the message loop was told to quit and has not returned yet.
bool QuitRequested();

// A loop run inside the message loop (a modal window's or a dialog's): runs
// until Quit, or until the message loop is told to quit. UI thread.
class NestedLoop {
 public:
  NestedLoop();
  ~NestedLoop();
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;
  // Returns at once after Quit, or while the program is quitting.
  void Run();
  void Quit();

 private:
  GMainLoop* loop_;
  bool quit_ = false;
};

// A repeating timer of the UI thread that belongs to no window (an
// animation's steps). Stops when destroyed. UI thread.
class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // (Re)starts: `tick` runs every `period_ms` until Stop; it may stop or
  // restart the timer itself.
  void Start(int period_ms, std::function<void()> tick);
  void Stop();
  bool running() const { return source_ != nullptr; }

 private:
  static int Fired(void* data);
  GSource* source_ = nullptr;
  std::function<void()> tick_;
};

// Stops the program with a message when a toolkit object is used off the
// UI thread. The checks are compiled into every build but the release one.
void CheckUiThread(const char* what);

}  // namespace toolkit
