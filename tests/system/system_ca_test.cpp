// The system's CA certificates are found in each distribution's layout, and
// SSL_CERT_FILE / SSL_CERT_DIR come first.
#include "platform/system_ca.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// One row of the table below. Paths are written as on a real system, with a leading slash, and the
// loop puts the test's root in front of them.
struct Layout {
  const char* name;
  std::vector<std::string> files;  // made under the test's root
  std::string expected_file;       // "" when none is found
};

TEST(SystemCaLocations, FindsEachDistributionsBundle) {
  // Both variables are cleared first, because a value set on the machine running the tests would
  // win over the files made here.
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  // The row with two files lists cert.pem first but expects ca-certificates.crt, so the answer
  // depends on the order of the known locations and not on the order in which the files are made.
  const Layout layouts[] = {
      {"Debian, Ubuntu, Arch", {"/etc/ssl/certs/ca-certificates.crt"},
       "/etc/ssl/certs/ca-certificates.crt"},
      {"Fedora, RHEL", {"/etc/pki/tls/certs/ca-bundle.crt"}, "/etc/pki/tls/certs/ca-bundle.crt"},
      {"RHEL extracted", {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
      {"openSUSE", {"/etc/ssl/ca-bundle.pem"}, "/etc/ssl/ca-bundle.pem"},
      {"Alpine", {"/etc/ssl/cert.pem"}, "/etc/ssl/cert.pem"},
      {"the first known wins", {"/etc/ssl/cert.pem", "/etc/ssl/certs/ca-certificates.crt"},
       "/etc/ssl/certs/ca-certificates.crt"},
      {"nothing there", {}, ""},
  };
  for (const Layout& layout : layouts) {
    // A new root for each row keeps the files of one layout from being found in the next.
    TempDir root;
    for (const std::string& path : layout.files) {
      // The strings are joined with + because the path operator / would drop the root when its
      // right side starts with a slash.
      std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
      testing_support::WriteFile(root.path() + path, "-----BEGIN CERTIFICATE-----\n");
    }
    const platform::CaLocations found = platform::SystemCaLocations(root.path());
    EXPECT_EQ(found.file, layout.expected_file.empty() ? "" : root.path() + layout.expected_file)
        << layout.name;
    // The expected folder is read from the disk, not from the table. Only rows with a bundle below
    // /etc/ssl/certs create it; for openSUSE just /etc/ssl exists, so dir must be empty.
    const bool has_certs_folder = std::filesystem::is_directory(root.path() + "/etc/ssl/certs");
    EXPECT_EQ(found.dir, has_certs_folder ? root.path() + "/etc/ssl/certs" : "") << layout.name;
  }
}

TEST(SystemCaLocations, TheEnvironmentComesFirst) {
  TempDir root;
  std::filesystem::create_directories(root.path() + "/etc/ssl/certs");
  testing_support::WriteFile(root.path() + "/etc/ssl/certs/ca-certificates.crt", "x");
  {
    // Neither path exists, so this also shows that values from the environment come back as given,
    // with no look at the disk and no root in front.
    ScopedEnv file("SSL_CERT_FILE", "/somewhere/bundle.pem");
    ScopedEnv dir("SSL_CERT_DIR", "/somewhere/certs");
    const platform::CaLocations found = platform::SystemCaLocations(root.path());
    EXPECT_EQ(found.file, "/somewhere/bundle.pem");
    EXPECT_EQ(found.dir, "/somewhere/certs");
  }
  // Set but empty counts as unset.
  ScopedEnv file("SSL_CERT_FILE", "");
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  const platform::CaLocations found = platform::SystemCaLocations(root.path());
  EXPECT_EQ(found.file, root.path() + "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(found.dir, root.path() + "/etc/ssl/certs");
}

}  // namespace
