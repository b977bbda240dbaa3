// downloader-services in the test process: a products file, a token, a
// store of the kind under test (a SQLite file, or a database of the test
// PostgreSQL cluster) and the real HTTP server on 127.0.0.1; an HTTP client
// for it; and the reports a downloader's run sends, as it sends them.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access.h"
#include "products.h"
#include "routes.h"
#include "store.h"
#include "test_support.h"

namespace services_test {

inline constexpr const char* kToken = "test-token-0123456789-abcdef";

// "sqlite" or "postgresql": a fresh store of that kind; null (and a skip
// reason) when PostgreSQL cannot run here.
std::unique_ptr<services::Store> NewStore(const std::string& kind, const testing_support::TempDir& dir,
                                          std::string* skip);

// The products file of the demo with the given package URL.
std::string DemoProducts(const std::string& url);

// An analytics hit body as the downloader builds it (not URL-encoded).
std::string HitBody(const std::string& category, const std::string& action, const std::string& label,
                    const std::string& client = "555.777", const std::string& product = "MorvenneClipforge");

// The hits of one run: launch, Install, verified, installed, started (with
// the reports between them).
std::vector<std::string> InstalledAndStartedRun(const std::string& client);

class ServicesTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the server (again) with `limits`.
  void StartServer(services::Limits limits = {});
  void StopServer();

  httplib::Client Client() const;
  httplib::Result Post(const std::string& path, const std::string& body,
                       const std::string& type = "application/x-www-form-urlencoded") const;
  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) const;
  // The funnel JSON (through the bearer token) and one number of it.
  std::string FunnelJson(const std::string& query = "") const;
  int64_t StoredEvents() const;

  testing_support::TempDir dir_;
  std::unique_ptr<services::Store> store_;
  std::unique_ptr<services::Products> products_;
  std::unique_ptr<services::Access> access_;
  std::unique_ptr<services::ServicesServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// One number of a funnel JSON; -1 when the key is missing.
int64_t JsonNumber(const std::string& json, const std::string& key);

std::string StoreName(const ::testing::TestParamInfo<std::string>& info);

}  // namespace services_test
