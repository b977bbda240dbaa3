// sign-package KEY CERT [CHAIN] FILE
// sign-package verify FILE [--trusted PEM...]
//
// Appends a detached PKCS#7 signature to a setup package, in the layout the
// downloader reads before it runs a package: content, DER signature, 12-byte
// trailer, "~Module signature appended~\n". KEY is the publisher's private
// key, CERT its code-signing certificate and CHAIN the PEM file of the
// intermediate certificates to carry along (all PEM).
//
// verify runs the downloader's own check on a package and says who signed
// it and why it is or is not trusted: against the PEM files after
// --trusted, or else against the setting trusted_publishers of the settings
// files the downloader would read (downloader.conf beside this tool, then
// $DOWNLOADER_CONF).
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuntionImpl/package_signature/signature_check.h"
#include "platform/openssl_handles.h"
#include "platform/settings.h"
#include "platform/signature.h"

namespace {

using platform::openssl::BioPtr;
using platform::openssl::CertPtr;
using platform::openssl::KeyPtr;
using platform::openssl::Pkcs7Ptr;
// Signs a file by appending a signature to it, or checks a file that already carries one. The
// signing path loads the key, certificate and optional chain, refuses a file that already ends in
// the marker, signs the untouched content in full and only then opens the file for appending, so
// the signature covers exactly the bytes in front of it. The verify path shares no state with
// signing: it picks a list of anchor files, hands it to the platform check and prints the outcome.
// OpenSSL objects sit in owning pointers, so each early return releases them.
struct CertStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// Prints the message and then drains OpenSSL's error queue to stderr, so the library's own reason
// follows ours. It returns 1 so that main can write "return Fail(...)" as its exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "sign-package: %s\n", message.c_str());
  ERR_print_errors_fp(stderr);
  return 1;
}

// Compares the last bytes of the file with the marker. A file shorter than the marker makes the
// backward seek fail and counts as unsigned. A file that cannot be opened also yields false here;
// main reports it when it opens the content for signing.
bool AlreadySigned(const std::string& path) {
  const auto marker = platform::kAppendedSignatureMarker;
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return false;
  std::string tail(marker.size(), '\0');
  const bool has = std::fseek(f, -static_cast<long>(marker.size()), SEEK_END) == 0 &&
                   std::fread(tail.data(), 1, tail.size(), f) == tail.size() && tail == marker;
  std::fclose(f);
  return has;
}

// write may accept fewer bytes than asked, so the loop advances by what was taken: of 1000 bytes
// with 600 written, the next call gets p + 600 and size 400. A size of zero succeeds without a
// call.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

constexpr const char* kUsage =
    "usage: sign-package KEY CERT [CHAIN] FILE\n"
    "       sign-package verify FILE [--trusted PEM...]\n";

// Where the trust anchors of a check come from, in words.
std::string AnchorsText(const std::vector<std::string>& files, bool from_settings) {
  // An empty list means the system's CA store is used, and from_settings selects the wording.
  // Verify rejects --trusted without a file, so from its call an empty list can only come from the
  // settings.
  const std::string sources = platform::SettingsSourcesInUse();
  if (files.empty()) {
    return from_settings && sources != platform::kNoSettingsSources
               ? "the system's CA store (trusted_publishers is unset in " + sources + ")"
               : "the system's CA store (no settings file sets trusted_publishers)";
  }
  std::string text = from_settings ? "trusted_publishers of " + sources + ":" : "--trusted:";
  for (const std::string& file : files) text += " " + file;
  return text;
}

int Verify(int argc, char** argv) {
  // Accepts exactly three arguments, or --trusted in fourth place with at least one file after it;
  // argc == 4 is --trusted with nothing behind it. Usage errors return 2, keeping 1 for a package
  // that is not trusted.
  if (argc < 3 || (argc > 3 && (std::strcmp(argv[3], "--trusted") != 0 || argc == 4))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string path = argv[2];
  // The min keeps the range valid when no --trusted is given: with argc 3 it runs from argv + 3 to
  // argv + 3 and is empty, with argc 6 it holds argv[4] and argv[5].
  std::vector<std::string> trusted(argv + std::min(argc, 4), argv + argc);
  const bool from_settings = argc == 3;
  if (from_settings) trusted = TrustedPublisherFiles();

  const platform::SignatureCheck check = platform::CheckEmbeddedSignature(path, trusted);
  const bool ok = check.result == platform::kTrustSuccess;
  std::printf("%s: %s\n", path.c_str(), ok ? "trusted" : "NOT trusted");
  std::printf("signer: %s\n", check.signer.empty() ? "none" : check.signer.c_str());
  std::printf("trust anchors: %s\n", AnchorsText(trusted, from_settings).c_str());
  std::printf("%s\n", check.reason.c_str());
  std::printf("downloader log: VerifyEmbeddedSignature result is %d, %s\n",
              static_cast<int32_t>(check.result),
              SignatureMessage(check.result, check.last_error, path).c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the argument count test, because verify accepts counts that signing does not.
  if (argc >= 2 && std::strcmp(argv[1], "verify") == 0) return Verify(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string key_path = argv[1];
  const std::string cert_path = argv[2];
  // FILE is the last argument in both forms: argv[3] without a chain, argv[4] with one, where
  // argv[3] is then the chain.
  const std::string chain_path = argc == 5 ? argv[3] : "";
  const std::string file_path = argv[argc - 1];

  BioPtr key_in(BIO_new_file(key_path.c_str(), "r"));
  KeyPtr key(key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return Fail("cannot read the private key " + key_path);
  BioPtr cert_in(BIO_new_file(cert_path.c_str(), "r"));
  CertPtr cert(cert_in ? PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return Fail("cannot read the certificate " + cert_path);
  // Compares the certificate's public key with the private key, so a mismatched pair stops here,
  // before the package is touched.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return Fail("the key does not belong to the certificate");
  }
  // Stays an empty stack rather than null when no chain is given, so the count printed at the end
  // is 0; sk_X509_num returns -1 for null.
  CertStackPtr chain(sk_X509_new_null());
  if (!chain_path.empty()) {
    BioPtr chain_in(BIO_new_file(chain_path.c_str(), "r"));
    if (!chain_in) return Fail("cannot read the chain " + chain_path);
    while (X509* extra = PEM_read_bio_X509(chain_in.get(), nullptr, nullptr, nullptr)) {
      // The stack takes over the certificate just read; CertStackFree releases it together with
      // the stack.
      sk_X509_push(chain.get(), extra);
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (sk_X509_num(chain.get()) == 0) return Fail("no certificate in " + chain_path);
  }
  if (AlreadySigned(file_path)) return Fail(file_path + " already carries a signature");

  Pkcs7Ptr p7;
  {
    BioPtr content(BIO_new_file(file_path.c_str(), "rb"));
    if (!content) return Fail("cannot read " + file_path);
    // Detached leaves the content out of the signature, since the package itself holds it. Binary
    // signs the bytes as they are; without it OpenSSL would translate line endings for MIME text
    // and the digest would not match the file. The last flag omits the S/MIME capabilities
    // attribute.
    p7.reset(PKCS7_sign(cert.get(), key.get(), chain.get(), content.get(),
                        PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOSMIMECAP));
  }
  if (!p7) return Fail("signing failed");
  unsigned char* der = nullptr;
  // With der null, i2d_PKCS7 allocates the buffer itself and returns its length, so der_owner has
  // to release it with OPENSSL_free.
  const int der_size = i2d_PKCS7(p7.get(), &der);
  if (der_size <= 0) return Fail("cannot encode the signature");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
      der, [](unsigned char* p) { OPENSSL_free(p); });

  // The trailer is built from the length of the DER block, so it can only be made after encoding.
  const std::string trailer = platform::AppendedSignatureTrailer(static_cast<uint32_t>(der_size));
  const int fd = ::open(file_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open " + file_path + " for writing: " + std::strerror(errno));
  // The order is the file format: signature, trailer, marker. The marker has to be the very last
  // bytes, as AlreadySigned looks for it there. The && chain stops at the first failure, and fsync
  // is part of it, so success is reported only once the data has been flushed.
  const bool ok = WriteAll(fd, der, static_cast<size_t>(der_size)) &&
                  WriteAll(fd, trailer.data(), trailer.size()) &&
                  WriteAll(fd, platform::kAppendedSignatureMarker.data(),
                           platform::kAppendedSignatureMarker.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return Fail("writing the signature to " + file_path + " failed");
  const std::string signer = platform::openssl::CertificateSubject(cert.get());
  std::printf(
      "signed %s as %s: %d-byte PKCS#7 signature appended, %d intermediate certificate(s) "
      "carried\n",
      file_path.c_str(), signer.c_str(), der_size, sk_X509_num(chain.get()));
  // The flag test is needed first: for a certificate without the extension,
  // X509_get_extended_key_usage returns all bits set, which would look like permission to sign
  // code. This only warns; the signature is already appended and the exit status stays 0.
  if (!(X509_get_extension_flags(cert.get()) & EXFLAG_XKUSAGE) ||
      !(X509_get_extended_key_usage(cert.get()) & XKU_CODE_SIGN)) {
    std::fprintf(stderr,
                 "warning: %s lacks the extended key usage codeSigning: the downloader will refuse "
                 "this package\n",
                 signer.c_str());
  }
  return 0;
}
