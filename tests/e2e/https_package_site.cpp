#include "https_package_site.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine_test_support.h"
#include "nginx_server.h"

namespace e2e {

namespace fs = std::filesystem;

HttpsPackageSite::HttpsPackageSite(Installation& run)
    : run_(run), certs_(run.root() + "/certs"), www_(run.root() + "/www") {
  fs::create_directories(certs_);
  fs::create_directories(www_ + "/downloads/extra");
  if (!engine_test::MakeTestCertificates(certs_)) return;
  std::ofstream(run_.root() + "/downloader.conf", std::ios::app) << "ca_bundle = " << certs_ << "/ca.crt\n";
  ::chmod(certs_.c_str(), 0755);
  ::chmod((certs_ + "/ca.crt").c_str(), 0644);
  ok_ = true;
}

HttpsPackageSite::~HttpsPackageSite() = default;

bool HttpsPackageSite::Serve(const std::string& content, const std::string& md5, std::string* error) {
  testing_support::WriteFile(www_ + Installation::kPackagePath, content);
  ::chmod((www_ + Installation::kPackagePath).c_str(), 0644);
  nginx_ = std::make_unique<engine_test::NginxServer>(run_.root() + "/nginx", www_, certs_ + "/server.crt",
                                                      certs_ + "/server.key");
  if (!nginx_->ok()) {
    if (error) *error = nginx_->ErrorLog();
    return false;
  }
  const std::string url = nginx_->Url(Installation::kPackagePath);
  if (url.rfind("https://127.0.0.1", 0) != 0) {
    if (error) *error = "not an HTTPS loopback address: " + url;
    return false;
  }
  run_.services().SetDownloaderBlock(DownloaderBlockFor(url, md5, content.size()));
  return true;
}

}  // namespace e2e
