// The task-information file: read, checked, and for a sound row the sums and
// a write-and-read-back that must stay sound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CDownloadTaskManager/CDownloadTaskManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CDownloadTaskManager manager("http://127.0.0.1:1/p", "/nonexistent/p", "/nonexistent/p.xml");
  manager.readTaskInfo(text);
  if (!manager.checkTasks()) return 0;
  // What the driver and the download watch compute from a loaded row.
  (void)manager.getDownloadedSize();
  (void)manager.getRequestTimes();
  (void)manager.hasUnfinishedTasks();
  CDownloadTaskManager again("http://127.0.0.1:1/p", "/nonexistent/p", "/nonexistent/p.xml");
  again.readTaskInfo(manager.taskInfoText());
  if (!again.checkTasks()) __builtin_trap();  // a sound row written out must read back sound
  return 0;
}
