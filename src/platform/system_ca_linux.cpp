/*
 * Finds the system's CA bundle and certificate folder, each on its own: an environment variable
 * wins, otherwise the known places under `root` are probed. A field stays empty when neither gives
 * a result.
 */
#include "platform/system_ca.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform {

namespace {

// stat follows symbolic links, so a link to a bundle counts as a file.
bool IsFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

CaLocations SystemCaLocations(const std::string& root) {
  static const char* const kBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  CaLocations found;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // An empty variable counts as unset. A set one is taken as it stands, without `root` and without
  // a check that it exists.
  if (file != nullptr && *file != '\0') {
    found.file = file;
  } else {
    for (const char* bundle : kBundles) {
      if (IsFile(root + bundle)) {
        found.file = root + bundle;
        break;
      }
    }
  }
  if (dir != nullptr && *dir != '\0') {
    found.dir = dir;
  } else if (IsFolder(root + "/etc/ssl/certs")) {
    found.dir = root + "/etc/ssl/certs";
  }
  return found;
}

}  // namespace platform
