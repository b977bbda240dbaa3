#include "CDownloadTaskManager/CDownloadTaskManager.h"

#include <curl/curl.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "CLibcurlTool/CLibcurlTool.h"
#include "CLibcurlTool/ProbeAnswer.h"
#include "logging/log.h"
#include "platform/disk_space.h"
#include "platform/random_access_file.h"
#include "platform/safe_format.h"
#include "platform/text.h"

namespace {

constexpr int kProbeAttempts = 5;
constexpr auto kProbePause = std::chrono::milliseconds(100);

// The bytes free for this user on the volume of `path`'s folder; a relative
// path is taken from the working folder.
std::optional<uint64_t> FreeSpaceOf(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    absolute = (here / path).string();
  }
  const auto space = platform::DiskSpaceOf(absolute);
  if (!space) return std::nullopt;
  return space->available;
}

// Two decimals cut, not rounded.
double CutTwoDecimals(double value) { return std::floor(value * 100.0) / 100.0; }

}  // namespace

CDownloadTaskManager::CDownloadTaskManager(std::string remote_url, std::string local_path,
                                           std::string taskinfo_path)
    : taskinfo_path_(std::move(taskinfo_path)),
      address_(std::move(remote_url)),
      local_path_(std::move(local_path)) {}

int64_t CDownloadTaskManager::getContentLength(int& code) {
  CLibcurlTool own_tool;
  CLibcurlTool& tool = probe_tool_ != nullptr ? *probe_tool_ : own_tool;
  const std::string url = address_.get();
  ProbeAnswer answer;
  code = tool.probe(url, answer);
  last_probe_error_ = code;
  if (code == CURLE_TOO_MANY_REDIRECTS) LOGI << " [Error]: " << "Too many redirects while probing " << url;

  if (!answer.cdn_ray.empty()) {
    // The design's texts keep the blank that followed each header's colon.
    LOGI << " Cdn result:  " << answer.cdn_cache_status << ",  " << answer.cdn_ray;
    reports_.Event("Download", "3.CDNStatus", " " + answer.cdn_ray + "/ " + answer.cdn_cache_status);
  }
  if (code != CURLE_OK) return 0;
  // Later requests go where the redirects led, without following them again.
  if (answer.redirects > 0 && !answer.effective_url.empty()) address_.set(answer.effective_url);
  if (answer.length <= 0) return 0;
  LOGI << " Get Contentlength = " << answer.length;
  return answer.length;
}

int CDownloadTaskManager::generateDownloadTask(const std::string& label) {
  std::vector<std::string> records;
  int64_t length = 0;
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    int code = 0;
    const int64_t probed = getContentLength(code);
    if (probed > 0) {
      records.push_back("Success");
      length = probed;
      break;
    }
    records.push_back("error:" + std::to_string(code));
    std::this_thread::sleep_for(kProbePause);
  }
  while (records.size() < kProbeAttempts) records.push_back("Null");

  if (!label.empty()) {
    const std::string joined =
        records[0] + "/" + records[1] + "/" + records[2] + "/" + records[3] + "/" + records[4];
    reports_.Event("GetSize", label, joined);
    LOGI << " GetSize: " << label << ", " << joined;
  }
  if (length <= 0) {
    LOGI << " [Error]: " << "Get ContentLength Fail, tried 5 times";
    return EC_CONTENT_LENGTH_FAIL;
  }
  // The length is the server's claim: a task for each MiB of any claim could
  // exhaust the memory.
  if (length > kMaxContentLength) {
    LOGI << " [Error]: " << "Content length " << length << " is beyond the largest package (" << kMaxContentLength
         << ")";
    return EC_CONTENT_LENGTH_FAIL;
  }

  // The length is the server's claim too: the package must fit on its
  // volume before a task list and its file are made for it.
  const std::optional<uint64_t> available = free_space_ ? free_space_() : FreeSpaceOf(local_path_);
  if (available && *available < static_cast<uint64_t>(length)) {
    LOGI << " [Error]: " << "The package needs " << length << " bytes, the volume of its folder has " << *available
         << " bytes free";
    return EC_NO_ROOM;
  }
  if (!available) LOGI << " The free space of the package folder cannot be told; the download goes on";

  ContentLength = length;
  int64_t count = length / kSegmentSize;
  if (count == 0) count = 1;
  TasksCount = static_cast<int32_t>(count);
  for (int64_t k = 1; k <= count; ++k) {
    auto task = std::make_unique<DownloadTask>();
    task->StartPos = (k - 1) * kSegmentSize;
    task->DownloadedPos = task->StartPos;
    task->EndPos = k == count ? length : k * kSegmentSize - 1;
    task->status = TASK_NEW;
    task->TaskId = static_cast<int32_t>(k);
    task->RequestTimes = 0;
    task->TotalLength = length;
    addTask(std::move(task));
  }
  return EC_SUCCESS;
}

int CDownloadTaskManager::loadDownloadTask(const std::string& label) {
  std::ifstream in(taskinfo_path_, std::ios::binary | std::ios::ate);
  if (!in) return generateDownloadTask(label);
  // Read into one string of the file's size (no second copy of it).
  std::string content;
  const std::streamoff size = in.tellg();
  if (size > 0) {
    content.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(content.data(), size);
    content.resize(static_cast<size_t>(in.gcount()));
  }
  in.close();
  readTaskInfo(content);
  content = std::string();
  if (checkTaskInfo() == EC_SUCCESS) {
    LOGI << " Load tasks from file success!";
    return EC_SUCCESS;
  }
  LOGI << " taskinfo file error";
  clearTasks();
  ContentLength = 0;
  DownloadTime = 0;
  return generateDownloadTask(label);
}

void CDownloadTaskManager::readTaskInfo(const std::string& text) {
  // The document is read one element at a time: a tree of a whole file of
  // tens of thousands of tasks would take several times its size. The
  // root's start tag is passed over; what lies between it and the first
  // <Task> holds the head fields, and each <Task> element is read alone.
  // Anything else the file may hold makes its tasks fail the check.
  size_t root = text.find('<');
  while (root != std::string::npos && root + 1 < text.size() && (text[root + 1] == '?' || text[root + 1] == '!')) {
    root = text.find('<', root + 1);
  }
  if (root == std::string::npos) return;
  const size_t root_end = text.find('>', root);
  if (root_end == std::string::npos) return;
  constexpr std::string_view kTaskOpen = "<Task>";
  constexpr std::string_view kTaskClose = "</Task>";
  size_t first_task = text.find(kTaskOpen, root_end);
  if (first_task == std::string::npos) first_task = text.size();

  tinyxml2::XMLDocument doc;
  const std::string_view head = std::string_view(text).substr(root_end + 1, first_task - root_end - 1);
  if (doc.Parse(head.data(), head.size()) == tinyxml2::XML_SUCCESS) {
    for (const tinyxml2::XMLElement* child = doc.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      const std::string_view name = child->Name();
      if (name == "TasksCount") {
        child->QueryIntText(&TasksCount);
      } else if (name == "ContentLength") {
        child->QueryInt64Text(&ContentLength);
      } else if (name == "DownloadTime") {
        child->QueryInt64Text(&DownloadTime);
      }
    }
  }

  for (size_t at = first_task; at < text.size();) {
    const size_t end = text.find(kTaskClose, at);
    if (end == std::string::npos) break;
    const size_t next = end + kTaskClose.size();
    doc.Clear();
    if (doc.Parse(text.data() + at, next - at) != tinyxml2::XML_SUCCESS) break;
    const tinyxml2::XMLElement* child = doc.FirstChildElement("Task");
    if (child == nullptr) break;
    auto task = std::make_unique<DownloadTask>();
    int64_t downloaded = 0;
    int32_t status = 0;
    for (const tinyxml2::XMLElement* field = child->FirstChildElement(); field != nullptr;
         field = field->NextSiblingElement()) {
      const std::string_view field_name = field->Name();
      if (field_name == "StartPos") {
        field->QueryInt64Text(&task->StartPos);
      } else if (field_name == "EndPos") {
        field->QueryInt64Text(&task->EndPos);
      } else if (field_name == "DownloadedPos") {
        field->QueryInt64Text(&downloaded);
      } else if (field_name == "TaskStatus") {
        field->QueryIntText(&status);
      } else if (field_name == "TaskId") {
        field->QueryIntText(&task->TaskId);
      }
      // RequestTimes is not read: the count restarts with every load.
      // Nor is RemotePath: the address is the one asked for now (after
      // its redirects), not whatever a file on the disk names; nor
      // LocalPath: the package is the file this download was made for.
    }
    task->DownloadedPos = downloaded;
    task->status = status;
    if (task->TotalLength == 0 && ContentLength != 0) task->TotalLength = ContentLength;
    addTask(std::move(task));
    // The next element starts after blanks; anything else ends the list.
    at = text.find_first_not_of(" \t\r\n", next);
    if (at == std::string::npos || text.compare(at, kTaskOpen.size(), kTaskOpen) != 0) break;
  }
}

bool CDownloadTaskManager::checkTasks() const {
  if (tasks_.empty() || ContentLength <= 0 || ContentLength > kMaxContentLength) return false;
  // The count decides how many requests a segment may take (the CDN rule):
  // it must be the row's own.
  if (TasksCount < 1 || static_cast<size_t>(TasksCount) != tasks_.size()) return false;
  int64_t expected = 0;
  for (const auto& task : tasks_) {
    if (task->TaskId < 1) return false;
    if (task->StartPos != (int64_t{task->TaskId} - 1) * kSegmentSize) return false;
    if (task->StartPos != expected) return false;
    // Beyond the row itself: a segment must lie inside the file, its progress
    // inside the segment, and a done segment must be complete; anything else
    // would make writes land outside the segment or count missing bytes.
    if (task->EndPos < task->StartPos || task->EndPos > ContentLength) return false;
    const int64_t downloaded = task->DownloadedPos;
    if (downloaded < task->StartPos || downloaded > task->EndPos) return false;
    const int32_t status = task->status;
    if (status < TASK_NEW || status > TASK_RUNNING) return false;
    if (status == TASK_DONE && downloaded != task->EndPos) return false;
    expected = task->EndPos + 1;
  }
  return expected == ContentLength + 1;
}

int CDownloadTaskManager::checkTaskInfo() {
  int code = 0;
  // Logs, may report the CDN status and follow a redirect. No answer says
  // nothing about the file: the tasks are then judged by themselves.
  const int64_t probed = getContentLength(code);
  if (probed > 0 && probed != ContentLength) {
    LOGI << " [Error]: " << "The file on the server is " << probed << " bytes, the task file counts " << ContentLength
         << ": task file and partial package discarded";
    std::remove(taskinfo_path_.c_str());
    if (data_discard_ && !data_discard_()) LOGI << " [Error]: " << "The partial package cannot be emptied";
    return EC_TASKINFO_INVALID;
  }
  if (!checkTasks()) return EC_TASKINFO_INVALID;
  for (const auto& task : tasks_) {
    if (task->TotalLength == 0) task->TotalLength = ContentLength;
  }
  return EC_SUCCESS;
}

std::string CDownloadTaskManager::taskInfoText() const { return TaskInfoDocument(snapshotTaskInfo().content); }

int CDownloadTaskManager::saveTaskInfo() { return writeTaskInfo(snapshotTaskInfo()); }

CDownloadTaskManager::TaskInfoSnapshot CDownloadTaskManager::snapshotTaskInfo() const {
  TaskInfoSnapshot snapshot;
  TaskInfoContent& content = snapshot.content;
  content.tasks_count = TasksCount;
  content.content_length = ContentLength;
  content.download_time = DownloadTime;
  content.remote_path = address_.get();
  content.local_path = local_path_;
  content.tasks.reserve(tasks_.size());
  for (const auto& task : tasks_) {
    TaskRecord record;
    record.start = task->StartPos;
    record.end = task->EndPos;
    record.downloaded = task->DownloadedPos.load();
    record.status = task->status.load();
    record.id = task->TaskId;
    record.request_times = task->RequestTimes.load();
    snapshot.marks_progress = snapshot.marks_progress || record.downloaded != record.start;
    content.tasks.push_back(record);
  }
  return snapshot;
}

int CDownloadTaskManager::writeTaskInfo(const TaskInfoSnapshot& snapshot) {
  if (snapshot.marks_progress && data_sync_ && !data_sync_()) {
    LOGI << " [Error]: " << "Package data could not be made durable; task file left as it was";
    return 1;
  }
  TaskInfoPieces pieces(snapshot.content);
  platform::ReplaceFileContent(taskinfo_path_, [&pieces] { return pieces.Next(); });  // a failed save is ignored
  return 1;
}

int64_t CDownloadTaskManager::getDownloadedSize() const {
  int64_t sum = 0;
  for (const auto& task : tasks_) sum += task->DownloadedPos.load() - task->StartPos + 1;
  return sum;
}

int32_t CDownloadTaskManager::getRequestTimes() const {
  int32_t sum = 0;
  for (const auto& task : tasks_) sum += task->RequestTimes.load();
  return sum;
}

int64_t CDownloadTaskManager::addDownloadTime(int64_t milliseconds) {
  DownloadTime += milliseconds;
  return DownloadTime;
}

std::string CDownloadTaskManager::formatSize(int64_t bytes) {
  if (bytes <= 0) return "0.00B";
  constexpr int64_t kG = 1073741824, kM = 1048576, kK = 1024;
  int64_t rest = bytes;
  int64_t parts[4] = {-1, -1, -1, -1};  // G, M, K, B; -1 when absent
  const int64_t units[3] = {kG, kM, kK};
  for (int i = 0; i < 3; ++i) {
    if (rest > units[i]) {
      parts[i] = rest / units[i];
      rest %= units[i];
    }
  }
  if (rest > 0) parts[3] = rest;
  static const char* const kLetters[4] = {"G", "M", "K", "B"};
  for (int i = 0; i < 3; ++i) {
    if (parts[i] < 0) continue;
    const double fraction = parts[i + 1] >= 0 ? CutTwoDecimals(static_cast<double>(parts[i + 1]) / 1024.0) : 0.0;
    // "%g": at most six significant digits, no trailing zeros.
    return platform::FormatNumber("%g", static_cast<double>(parts[i]) + fraction) + kLetters[i];
  }
  return std::to_string(parts[3]) + "B";
}
