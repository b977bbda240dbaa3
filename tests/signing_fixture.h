// Test publishers: a root CA made at test time with certificates issued by
// it, written as PEM files into a test's folder, and signing a file with
// tools/sign-package. Every key made here is a throw-away test fixture.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

struct CertificateSpec {
  std::string common_name = "Test Publisher";
  // Validity relative to now, in days.
  int not_before_days = -1;
  int not_after_days = 30;
  // Extended key usage codeSigning; false gives serverAuth only.
  bool code_signing = true;
  // An intermediate CA instead of a publisher.
  bool ca = false;
  // The extended key usage written instead of the default one (codeSigning
  // or serverAuth for a publisher, none for a CA): "" leaves the extension
  // out, "serverAuth" restricts a CA to server authentication.
  std::optional<std::string> extended_key_usage;
  // A server certificate for this subjectAltName ("IP:127.0.0.1") instead
  // of a publisher; code_signing is then ignored.
  std::string server_name;
};

struct IssuedCertificate {
  std::string cert;  // PEM file
  std::string key;   // PEM file of its private key
};

class TestPki {
 public:
  // Makes "<name>-root.pem" (+ key) and a code-signing publisher certificate
  // "<name>-signer.pem" with "<name>-signer.key" issued by it, in `folder`.
  explicit TestPki(const std::string& folder, const std::string& name = "test");

  // The root certificate: the file to name in the setting trusted_publishers.
  const std::string& root_cert() const { return root_.cert; }
  const IssuedCertificate& signer() const { return signer_; }

  // Another certificate, files "<stem>.pem" and "<stem>.key" in the folder,
  // issued by `issuer` (the root when empty).
  IssuedCertificate Issue(const std::string& stem, const CertificateSpec& spec,
                          const IssuedCertificate* issuer = nullptr) const;

 private:
  std::string folder_;
  IssuedCertificate root_;
  IssuedCertificate signer_;
};

// Signs `file` in place with the sign-package tool at `tool`; `chain` is an
// optional PEM file of intermediates. True when the tool succeeded.
bool SignWithTool(const std::string& tool, const IssuedCertificate& signer, const std::string& file,
                  const std::string& chain = "");

}  // namespace testing_support
