// Fake remote services for tests and manual runs: one HTTP server on
// 127.0.0.1 and a free port that plays the web-log service (with its
// service-address file), the IP-geolocation service and the analytics
// collection endpoint. Each path's answer is configurable and every request
// is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"

namespace httplib {
class Server;
}

namespace fakes {

inline constexpr size_t kTrickleBytes = 100;

enum class Answer {
  kGood,      // status 200 and the path's body
  kEmpty,     // status 200 and no body
  kFailing,   // status 500
  kSlow,      // the good answer after the slow delay
  kNotImage,  // status 200 and an HTML page
  kTrickle,   // status 200 and kTrickleBytes of "x", one per 100 ms
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  std::string query;   // the text after "?", as sent
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string Header(const std::string& name) const;
};

class FakeServices {
 public:
  static constexpr const char* kAddressFilePath = "/downloads/service/softwarelog.txt";
  static constexpr const char* kGeolocationPath = "/csv";
  static constexpr const char* kCollectPath = "/collect";
  // The update service's downloader information query.
  static constexpr const char* kUpdateQueryPath = "/queryDownloader";
  static constexpr const char* kSampleDownloaderBlock =
      "<Downloader><Software_name>Sample</Software_name></Downloader>";
  // A geolocation answer in the service's CSV form.
  static constexpr const char* kGeolocationAnswer =
      "success,United States,US,CA,California,Mountain View,94043,37.4,-122.1,"
      "America/Los_Angeles,Example ISP,Example Org,AS64500 Example,203.0.113.7";

  // Starts serving plain HTTP; throws std::runtime_error when no port can
  // be bound.
  FakeServices();
  // Starts serving HTTPS with the given PEM certificate and key files.
  FakeServices(const std::string& certificate_file, const std::string& key_file);
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." when serving TLS).
  std::string origin() const;
  // Settings whose update, web-log, address-file, geolocation and analytics
  // addresses all point here (other fields as given).
  platform::Settings SettingsPointingHere(platform::Settings base = {}) const;

  // The downloader information both services answer: the update service
  // embeds the block in a web page, as a real one may; the web-log service
  // answers the block alone.
  void SetDownloaderBlock(const std::string& block);
  static std::string PageEmbedding(const std::string& block);

  // Serves `body` for `path` (both GET and POST) with the good answer.
  void SetBody(const std::string& path, std::string body,
               std::string content_type = "text/plain");
  void SetAnswer(const std::string& path, Answer answer);
  // Answers to use, in order, for the next requests to `path`; afterwards
  // the path's answer applies again.
  void SetAnswerSequence(const std::string& path, std::vector<Answer> answers);
  void SetSlowDelay(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& path) const;
  size_t Count(const std::string& path) const;
  // Waits until `path` has at least `count` requests; false on time-out.
  bool WaitForCount(const std::string& path, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void ClearRequests();

 private:
  struct Route {
    std::string body;
    std::string content_type = "text/plain";
    Answer answer = Answer::kGood;
    std::vector<Answer> sequence;
  };
  template <typename Request, typename Response>
  void Handle(const Request& request, Response& response);
  void SetDefaults();
  void Start();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::chrono::milliseconds slow_delay_{1500};
  std::map<std::string, Route> routes_;
  std::vector<RecordedRequest> requests_;
};

// The bytes of a 1x1 transparent GIF, the analytics service's answer.
std::string TransparentGif();

}  // namespace fakes
