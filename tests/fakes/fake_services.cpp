/*
 * Runs an HTTP or HTTPS server on a background thread and answers from a table of routes keyed by
 * path. Both constructors end in Start, which binds a port, fills in the default routes and begins
 * listening; every GET or POST then goes through Handle, which records it, picks the answer and
 * shapes the response. Tests change routes and read the recorded requests while the server runs,
 * so that state is guarded by mutex_. The one condition variable, changed_, wakes tests waiting
 * for a request as well as handlers that are delaying an answer.
 */
#include "fake_services.h"

#include <httplib.h>

#include <stdexcept>

#include "platform/text.h"

namespace fakes {

// Scans instead of using find, because the map orders its keys by exact letter case. A missing
// header and an empty one both give "".
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (platform::EqualsNoCase(key, name)) return value;
  }
  return {};
}

std::string TransparentGif() {
  static const unsigned char kGif[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff,
      0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c,
      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  // The length is passed because the data contains zero bytes, at the first of which a C string
  // would end.
  return std::string(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

FakeServices::FakeServices() : server_(std::make_unique<httplib::Server>()) { Start(); }

FakeServices::FakeServices(const std::string& certificate_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(certificate_file.c_str(), key_file.c_str())),
      tls_(true) {
  // Checked before Start, so no thread exists yet when the constructor throws.
  if (!server_->is_valid()) throw std::runtime_error("fake services: unusable certificate or key");
  Start();
}

void FakeServices::Start() {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  // One pattern catches all paths and Handle looks up the route, so routes can be added while the
  // server runs.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake services: cannot bind a port on 127.0.0.1");
  // Has to come after the bind, since origin() needs port_, and before the thread starts, since it
  // writes routes_ without the lock.
  SetDefaults();
  // The loop below holds the constructor back until the server is running, so a test can connect
  // at once.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServices::~FakeServices() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a handler about to wait can't miss it. Without the wake-up, the
    // join below would last until slow and trickled answers ran out.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServices::SetDefaults() {
  // The address file names this same server, so a client that follows it comes back here.
  routes_[kAddressFilePath].body = origin();
  routes_["/QueryUser"].body = "20001";
  routes_["/AddUserLog"].body = "1";
  routes_["/ReportLog"].body = "1";
  routes_["/QueryTools"].body = "<Tools><Tool id=\"1\"/></Tools>";
  routes_["/QueryDownloader"].body = kSampleDownloaderBlock;
  routes_[kUpdateQueryPath].body = PageEmbedding(kSampleDownloaderBlock);
  routes_[kUpdateQueryPath].content_type = "text/html";
  routes_[kGeolocationPath].body = kGeolocationAnswer;
  routes_[kCollectPath].body = TransparentGif();
  routes_[kCollectPath].content_type = "image/gif";
}

std::string FakeServices::origin() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string FakeServices::PageEmbedding(const std::string& block) {
  return "<!DOCTYPE html><html><head><title>Downloader</title></head><body>\n<p>Product "
         "information follows.</p>\n" +
         block + "\n<p>End.</p></body></html>\n";
}

void FakeServices::SetDownloaderBlock(const std::string& block) {
  SetBody(kUpdateQueryPath, PageEmbedding(block), "text/html");
  SetBody("/QueryDownloader", block);
}

platform::Settings FakeServices::SettingsPointingHere(platform::Settings base) const {
  base.update_service = origin();
  base.weblog_service = origin();
  base.weblog_address_file = origin() + kAddressFilePath;
  base.geolocation_service = origin();
  base.analytics_endpoint = origin();
  return base;
}

void FakeServices::SetBody(const std::string& path, std::string body, std::string content_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  Route& route = routes_[path];
  route.body = std::move(body);
  route.content_type = std::move(content_type);
  // A new body cancels an earlier SetAnswer, so call SetAnswer after SetBody. Answers still queued
  // in the sequence stay and are used first.
  route.answer = Answer::kGood;
}

void FakeServices::SetAnswer(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A path not seen before gets a route here, so it stops answering 404 and has an empty body
  // until SetBody is called.
  routes_[path].answer = answer;
}

void FakeServices::SetAnswerSequence(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces whatever is left of an earlier sequence. With {kFailing, kEmpty} the next request
  // gets 500, the one after it an empty 200, and later ones the route's own answer.
  routes_[path].sequence = std::move(answers);
}

void FakeServices::SetSlowDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  slow_delay_ = delay;
}

// As a template it can be declared in the header without httplib's request and response types.
template <typename Request, typename Response>
void FakeServices::Handle(const Request& request, Response& response) {
  RecordedRequest record;
  record.method = request.method;
  record.path = request.path;
  record.target = request.target;
  // "/csv?a=1" gives "a=1"; without a "?" the query stays empty.
  if (const size_t q = request.target.find('?'); q != std::string::npos) {
    record.query = request.target.substr(q + 1);
  }
  record.body = request.body;
  for (const auto& [key, value] : request.headers) record.headers.emplace(key, value);

  std::unique_lock<std::mutex> lock(mutex_);
  // Recorded before the route lookup and any delay, so requests answered 404 are counted too, and
  // WaitForCount can return while a slow answer is still pending.
  requests_.push_back(record);
  changed_.notify_all();
  auto found = routes_.find(request.path);
  if (found == routes_.end()) {
    response.status = 404;
    return;
  }
  Route& route = found->second;
  Answer answer = route.answer;
  if (!route.sequence.empty()) {
    answer = route.sequence.front();
    route.sequence.erase(route.sequence.begin());
  }
  // Copied under the lock, because a test may change the route during the slow wait, which
  // releases the mutex, or after the unlock.
  const std::string body = route.body;
  const std::string content_type = route.content_type;
  if (answer == Answer::kSlow) {
    // New requests also signal changed_, but the predicate sends this wait back to sleep until the
    // delay ends or the server stops.
    changed_.wait_for(lock, slow_delay_, [this] { return stopping_; });
    if (stopping_) {
      response.status = 503;
      return;
    }
  }
  lock.unlock();
  switch (answer) {
    case Answer::kGood:
    case Answer::kSlow:
      response.status = 200;
      response.set_content(body, content_type.c_str());
      break;
    case Answer::kEmpty:
      response.status = 200;
      break;
    case Answer::kFailing:
      response.status = 500;
      response.set_content("failure", "text/plain");
      break;
    case Answer::kNotImage:
      response.status = 200;
      response.set_content("<html><body>not an image</body></html>", "text/html");
      break;
    case Answer::kTrickle:
      response.status = 200;
      // httplib calls this repeatedly, with offset as the number of bytes written so far. One byte
      // per 100 ms up to 100 bytes makes about 10 seconds in all.
      response.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= kTrickleBytes) {
          sink.done();
          return true;
        }
        {
          std::unique_lock<std::mutex> wait(mutex_);
          // True only when stopping, and returning false then breaks off the response. A time-out
          // is the normal case and goes on to send the next byte.
          if (changed_.wait_for(wait, std::chrono::milliseconds(100), [this] { return stopping_; })) return false;
        }
        return sink.write("x", 1);
      });
      break;
  }
}

std::vector<RecordedRequest> FakeServices::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeServices::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    // The path excludes the query, so "/csv?a=1" matches "/csv".
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Requests takes the mutex, so this can't be called with it held.
size_t FakeServices::Count(const std::string& path) const { return Requests(path).size(); }

bool FakeServices::WaitForCount(const std::string& path, size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait, so requests that have already arrived count and
  // may satisfy it at once.
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& r : requests_) n += r.path == path ? 1 : 0;
    return n >= count;
  });
}

void FakeServices::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts start again from zero, while routes and queued answers are kept.
  requests_.clear();
}

}  // namespace fakes
