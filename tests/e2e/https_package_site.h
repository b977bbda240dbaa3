// The package served over HTTPS by nginx on the loopback for the end-to-end
// tests that need a real download peer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "e2e_support.h"

namespace engine_test {
class NginxServer;
}

namespace e2e {

// The package served by nginx over HTTPS on the loopback, with a certificate
// of a test CA that only the run's settings trust.
class HttpsPackageSite {
 public:
  // Makes the certificates and adds the CA to the run's settings file; ok()
  // tells whether it could.
  explicit HttpsPackageSite(Installation& run);
  ~HttpsPackageSite();
  bool ok() const { return ok_; }
  // Serves `content` as the demo product's package and points the update
  // service's answer at it, with `md5`; false (and nginx's errors in
  // `error`) when nginx could not serve.
  bool Serve(const std::string& content, const std::string& md5, std::string* error);
  // Serves `content` at `path` (starting with "/"); its https address, or
  // empty (and why in `error`) when nginx could not serve.
  std::optional<std::string> Publish(const std::string& path, const std::string& content, std::string* error);

 private:
  Installation& run_;
  std::string certs_;
  std::string www_;
  bool ok_ = false;
  std::unique_ptr<engine_test::NginxServer> nginx_;
};

}  // namespace e2e
