/*
 * Tasks are owned by tasks_, while plain pointers to them move between the waiting and active
 * lists. An unfinished task waits, is marked running and made active when handed out, and returns
 * to waiting once recycleTasks finds its status new or returned. Done tasks stay active, so a task
 * should be in one list at a time.
 */
#include "CDownloadTaskManager/CTaskManager.h"

#include <algorithm>
#include <chrono>
#include <limits>

int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DownloadTask* CTaskManager::getTask() {
  if (waiting_.empty()) return nullptr;
  DownloadTask* task = waiting_.back();
  waiting_.pop_back();
  task->status = TASK_RUNNING;
  addActiveTask(task);
  return task;
}

DownloadTask* CTaskManager::getReadyTask(int64_t now_ms) {
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    DownloadTask* task = *it;
    if (task->NotBefore.load() > now_ms) continue;
    // The base() of a reverse iterator points one past its element, so the base of the following
    // one is this task. The erase invalidates the iterator, hence the return without another step.
    waiting_.erase(std::next(it).base());
    task->status = TASK_RUNNING;
    addActiveTask(task);
    return task;
  }
  return nullptr;
}

int64_t CTaskManager::nextReadyTime() const {
  int64_t next = std::numeric_limits<int64_t>::max();
  for (const DownloadTask* task : waiting_) next = std::min(next, task->NotBefore.load());
  return next;
}

int CTaskManager::addWaitingTask(DownloadTask* task) {
  if (task == nullptr) return 0;
  waiting_.push_back(task);
  return 1;
}

int CTaskManager::addActiveTask(DownloadTask* task) {
  if (task == nullptr) return 0;
  active_.push_back(task);
  return 1;
}

void CTaskManager::addTask(std::unique_ptr<DownloadTask> task) {
  if (!task) return;
  DownloadTask* raw = task.get();
  tasks_.push_back(std::move(task));
  if (raw->status == TASK_DONE) {
    addActiveTask(raw);
  } else {
    addWaitingTask(raw);
  }
}

void CTaskManager::clearTasks() {
  // The borrowed pointers go before their owner, so neither list ever holds a dangling one.
  active_.clear();
  waiting_.clear();
  tasks_.clear();
  TasksCount = 0;
}

bool CTaskManager::hasWaitingTasks() const { return !waiting_.empty(); }

bool CTaskManager::hasUnfinishedTasks() const {
  if (!waiting_.empty()) return true;
  return std::any_of(active_.begin(), active_.end(),
                     [](const DownloadTask* task) { return task->status != TASK_DONE; });
}

void CTaskManager::waitInFileOrder() {
  // Starts 0, 1048576 and 2097152 are ordered 2097152, 1048576, 0, so the back yields 0 first.
  std::stable_sort(waiting_.begin(), waiting_.end(),
                   [](const DownloadTask* a, const DownloadTask* b) { return a->StartPos > b->StartPos; });
}

void CTaskManager::recycleTasks() {
  std::vector<DownloadTask*> keep;
  keep.reserve(active_.size());
  for (DownloadTask* task : active_) {
    // A worker may change the status meanwhile; a single read keeps both comparisons on the same
    // value.
    const int32_t status = task->status;
    if (status == TASK_NEW || status == TASK_RETURNED) {
      // Pushed to the back, a recycled task comes before those already waiting.
      waiting_.push_back(task);
    } else {
      keep.push_back(task);
    }
  }
  active_.swap(keep);
}

bool CTaskManager::isAllFinished() const {
  return std::all_of(tasks_.begin(), tasks_.end(),
                     [](const std::unique_ptr<DownloadTask>& task) { return task->status == TASK_DONE; });
}
