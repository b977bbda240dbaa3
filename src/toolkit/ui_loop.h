// The UI thread and its message loop (the GLib main context of the thread
// that first used the toolkit). Other threads never touch toolkit objects:
// they post work to the UI thread, which runs it in posting order, or run a
// call there and wait for its result (a message box shown for a worker).
#pragma once

#include <cstdint>
#include <functional>

typedef struct _GMainContext GMainContext;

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
void QuitMessageLoop();

}  // namespace toolkit
