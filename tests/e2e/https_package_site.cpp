/*
 * Gives one run a package server that speaks real HTTPS, with a private CA, a web folder and an
 * nginx started only at the first published file. The object must be built before the downloader
 * starts, so that the CA is already in its settings file. Serve builds on Publish, then announces
 * the address it returned.
 */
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
  fs::create_directories(www_);
  // Leaves ok_ false and the settings file untouched.
  if (!engine_test::MakeTestCertificates(certs_)) return;
  std::ofstream(run_.root() + "/downloader.conf", std::ios::app) << "ca_bundle = " << certs_ << "/ca.crt\n";
  ::chmod(certs_.c_str(), 0755);
  ::chmod((certs_ + "/ca.crt").c_str(), 0644);
  ok_ = true;
}

// Defined here because unique_ptr needs the complete NginxServer, which the header only declares.
HttpsPackageSite::~HttpsPackageSite() = default;

bool HttpsPackageSite::Serve(const std::string& content, const std::string& md5, std::string* error) {
  const std::optional<std::string> url = Publish(Installation::kPackagePath, content, error);
  if (!url) return false;
  run_.services().SetDownloaderBlock(DownloaderBlockFor(*url, md5, content.size()));
  return true;
}

std::optional<std::string> HttpsPackageSite::Publish(const std::string& path, const std::string& content,
                                                     std::string* error) {
  fs::create_directories(fs::path(www_ + path).parent_path());
  testing_support::WriteFile(www_ + path, content);
  ::chmod((www_ + path).c_str(), 0644);
  // nginx reads the files as they are at each request: one start serves
  // every file published later.
  if (!nginx_) {
    nginx_ = std::make_unique<engine_test::NginxServer>(run_.root() + "/nginx", www_, certs_ + "/server.crt",
                                                        certs_ + "/server.key");
  }
  // A server that failed is kept, so later calls do not start another.
  if (!nginx_->ok()) {
    if (error) *error = nginx_->ErrorLog();
    return std::nullopt;
  }
  const std::string url = nginx_->Url(path);
  // With position 0, rfind is a plain prefix test.
  if (url.rfind("https://127.0.0.1", 0) != 0) {
    if (error) *error = "not an HTTPS loopback address: " + url;
    return std::nullopt;
  }
  return url;
}

}  // namespace e2e
