/*
 * Builds P-256 certificates with OpenSSL, writes them as PEM files and runs an external program to
 * sign a file with them. Make does all the issuing: it fills the certificate from the spec, adds
 * extensions, signs with the issuer's key or its own, and saves both files. Issuers travel as file
 * paths and are read back from disk, so the TestPki constructor has to make the root before the
 * signer. A failed key, extension, signature or write throws std::runtime_error, while
 * SignWithTool reports failure by returning false.
 */
#include "platform/openssl_handles.h"
#include "signing_fixture.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "platform/process.h"

namespace testing_support {

namespace {

using platform::openssl::CertPtr;
using platform::openssl::Deleter;
using platform::openssl::KeyPtr;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using FilePtr = std::unique_ptr<std::FILE, Deleter<std::fclose>>;

// Null stands both for a file that does not open and for one without a readable key, so Make tests
// a single result. The "e" in the mode keeps the descriptor out of spawned programs.
KeyPtr ReadKey(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "re"));
  return KeyPtr(f ? PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr) : nullptr);
}

CertPtr ReadCert(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "re"));
  return CertPtr(f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The context gives OpenSSL the two certificates from which "hash" and "keyid:always" are
// computed. X509_add_ext stores a copy, so ext still frees its own object; -1 appends at the end.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    throw std::runtime_error("test certificate extension failed");
  }
}

// Makes a key and a certificate; a null issuer makes a self-signed root.
IssuedCertificate Make(const std::string& stem, const CertificateSpec& spec,
                       const IssuedCertificate* issuer) {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr cert(X509_new());
  if (!key || !cert) throw std::runtime_error("test key failed");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit cleared the number fits 16 octets as a positive ASN.1 integer; a first byte
  // of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  // Offsets are seconds from now: the default -1 gives -86400, a certificate already valid since
  // yesterday.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(spec.not_before_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(spec.not_after_days) * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Downloader Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0);
  // The key has to be in place before the extensions, because the subject key identifier is a hash
  // of it.
  X509_set_pubkey(cert.get(), key.get());

  CertPtr issuer_cert;
  KeyPtr issuer_key;
  if (issuer != nullptr) {
    issuer_cert = ReadCert(issuer->cert);
    issuer_key = ReadKey(issuer->key);
    if (!issuer_cert || !issuer_key) throw std::runtime_error("test issuer unreadable");
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert.get()));
  } else {
    X509_set_issuer_name(cert.get(), name);
  }
  X509* signing_cert = issuer_cert ? issuer_cert.get() : cert.get();
  // This comes before the authority identifier: a self-signed root is its own issuer, and the
  // identifier is then copied from this extension.
  AddExtension(cert.get(), signing_cert, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signing_cert, NID_authority_key_identifier, "keyid:always");
  if (spec.ca) {
    AddExtension(cert.get(), signing_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signing_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (spec.extended_key_usage && !spec.extended_key_usage->empty()) {
      AddExtension(cert.get(), signing_cert, NID_ext_key_usage, spec.extended_key_usage->c_str());
    }
  } else if (!spec.server_name.empty()) {
    AddExtension(cert.get(), signing_cert, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signing_cert, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signing_cert, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signing_cert, NID_subject_alt_name, spec.server_name.c_str());
  } else {
    AddExtension(cert.get(), signing_cert, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signing_cert, NID_key_usage, "critical,digitalSignature");
    // An unset option takes the default usage, while a set but empty string survives value_or and
    // leaves the extension out below.
    const std::string usage =
        spec.extended_key_usage.value_or(spec.code_signing ? "codeSigning" : "serverAuth");
    if (!usage.empty()) AddExtension(cert.get(), signing_cert, NID_ext_key_usage, usage.c_str());
  }
  EVP_PKEY* signing_key = issuer_key ? issuer_key.get() : key.get();
  if (X509_sign(cert.get(), signing_key, EVP_sha256()) <= 0) {
    throw std::runtime_error("test certificate signing failed");
  }

  IssuedCertificate out{stem + ".pem", stem + ".key"};
  // Both streams are closed, and so flushed, when the function returns; a later Make can then read
  // these files as its issuer.
  FilePtr cert_file(std::fopen(out.cert.c_str(), "we"));
  FilePtr key_file(std::fopen(out.key.c_str(), "we"));
  if (!cert_file || !key_file || PEM_write_X509(cert_file.get(), cert.get()) != 1 ||
      PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("writing the test certificate failed");
  }
  return out;
}

}  // namespace

// The folder must already exist, since fopen creates none. The signer keeps the default 30 days,
// well inside the root's 365.
TestPki::TestPki(const std::string& folder, const std::string& name) : folder_(folder) {
  CertificateSpec root_spec;
  root_spec.common_name = name + " Root CA";
  root_spec.ca = true;
  root_spec.not_after_days = 365;
  root_ = Make(folder_ + "/" + name + "-root", root_spec, nullptr);
  CertificateSpec signer_spec;
  signer_spec.common_name = name + " Publisher";
  signer_ = Make(folder_ + "/" + name + "-signer", signer_spec, &root_);
}

IssuedCertificate TestPki::Issue(const std::string& stem, const CertificateSpec& spec,
                                 const IssuedCertificate* issuer) const {
  return Make(folder_ + "/" + stem, spec, issuer != nullptr ? issuer : &root_);
}

bool SignWithTool(const std::string& tool, const IssuedCertificate& signer, const std::string& file,
                  const std::string& chain) {
  platform::SpawnRequest request;
  request.application = tool;
  // The tool takes its arguments by position: key, certificate, the optional chain, and the file
  // last.
  request.arguments = {signer.key, signer.cert};
  if (!chain.empty()) request.arguments.push_back(chain);
  request.arguments.push_back(file);
  auto started = platform::Spawn(request);
  if (!started.process) return false;
  // A tool that has not finished after 30 seconds is killed and counts as a failure.
  if (started.process->Wait(std::chrono::seconds(30)) != platform::Process::WaitResult::Finished) {
    started.process->Kill();
    return false;
  }
  return started.process->ExitCode() == 0;
}

}  // namespace testing_support
