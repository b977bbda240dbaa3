// Signatures carried inside a file: the Authenticode signature of a PE file,
// or a detached PKCS#7 signature appended to any other file (the layout of
// Linux kernel module signatures). A file is accepted only when its digest,
// its signature and its signer's certificate chain up to a trusted root all
// check out, the signer may sign code, and the signature block holds no byte
// that nothing signs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_digests.h"

namespace platform {

// Results, numbered as Windows numbers them so the log lines read the same.
inline constexpr uint32_t kTrustSuccess = 0;
inline constexpr uint32_t kTrustNoSignature = 0x800B0100;         // TRUST_E_NOSIGNATURE
inline constexpr uint32_t kTrustSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr uint32_t kTrustProviderUnknown = 0x800B0001;     // TRUST_E_PROVIDER_UNKNOWN
inline constexpr uint32_t kTrustBadDigest = 0x80096010;           // TRUST_E_BAD_DIGEST
inline constexpr uint32_t kTrustSubjectNotTrusted = 0x800B0004;   // TRUST_E_SUBJECT_NOT_TRUSTED
inline constexpr uint32_t kTrustExplicitDistrust = 0x800B0111;    // TRUST_E_EXPLICIT_DISTRUST
inline constexpr uint32_t kCertUntrustedRoot = 0x800B0109;        // CERT_E_UNTRUSTEDROOT
inline constexpr uint32_t kCertExpired = 0x800B0101;              // CERT_E_EXPIRED
inline constexpr uint32_t kCertWrongUsage = 0x800B0110;           // CERT_E_WRONG_USAGE
inline constexpr uint32_t kCryptSecuritySettings = 0x80092026;    // CRYPT_E_SECURITY_SETTINGS
inline constexpr uint32_t kCryptFileError = 0x80092003;           // CRYPT_E_FILE_ERROR
inline constexpr uint32_t kCryptBadMessage = 0x8009310B;          // CRYPT_E_ASN1_BADTAG

struct SignatureCheck {
  uint32_t result = kTrustNoSignature;
  // What Windows leaves as the thread's last error beside the result: for
  // kTrustNoSignature, kTrustNoSignature when the file carries none,
  // kTrustSubjectFormUnknown when it cannot be read, kCryptFileError when
  // its signature block lies outside the file, kCryptBadMessage when the
  // block cannot be decoded. 0 otherwise.
  uint32_t last_error = 0;
  // The signer's certificate subject ("CN=...,O=..."), as the signature
  // names it; empty when there is none.
  std::string signer;
  // In words, for publishers and the log: who signed the file and why the
  // signature is or is not trusted.
  std::string reason;
  // The signed content's digest was taken from digests computed while the
  // file was written, not from reading the whole content.
  bool streamed_digest = false;
};

// Checks the signature inside the file at `path`. When `trusted_files` names
// PEM files, their certificates are the only trust anchors (each file may
// hold several; a publisher certificate listed there is trusted as it
// stands, without its root). Only when it names none does the system's
// certificate store serve. `digests`, when they describe the file as it is
// opened, spare the appended form's reading of its content: the signed
// content's digest goes on from their state nearest its end. The PE form
// leaves fields out of its digest and reads the file.
SignatureCheck CheckEmbeddedSignature(const std::string& path,
                                      const std::vector<std::string>& trusted_files,
                                      const FileDigests* digests = nullptr);

// The certificates of PEM text: each written again as a clean PEM block
// (text between blocks dropped), with its subject ("CN=...,O=...").
struct PemCertificates {
  std::string pem;
  std::vector<std::string> subjects;
};
PemCertificates ReadPemCertificates(std::string_view text);

// The appended form: content, DER PKCS#7, a 12-byte trailer (id type 2,
// big-endian signature length) and this marker.
inline constexpr std::string_view kAppendedSignatureMarker = "~Module signature appended~\n";
inline constexpr size_t kAppendedSignatureTrailerSize = 12;

// The trailer for a signature of `signature_size` bytes.
std::string AppendedSignatureTrailer(uint32_t signature_size);

}  // namespace platform
