/*
 * Builds signed packages and PE images in a temporary folder, damages them in one chosen way, and
 * checks the result code, last error and wording the signature checker answers with. Certificates
 * come from two authorities shared by the fixture's tests: `pki_`, usually the pinned one, and
 * `stranger_`. The builders write a file and return its path, and the byte editors then patch that
 * file in place, so they have to run after signing and before the check. Later tests cover the
 * message text by itself and the lines that reach the log. The signing helpers start `openssl` and
 * `osslsigncode` from the search path, so both tools must be installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FuntionImpl/package_signature/signature_check.h"
#include "engine_test_support.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "signing_fixture.h"
#include "test_support.h"

namespace {

using namespace platform;
using testing_support::IssuedCertificate;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestPki;
using testing_support::WriteFile;

// Writes `v` low byte first, as PE headers store numbers: 0x400000 becomes 00 00 40 00. It
// overwrites four existing bytes and never grows the string, so `at + 4` must not pass the end of
// `b`.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// The two-byte counterpart of Put32, also low byte first: 0x14c becomes 4c 01.
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

// The smallest PE32 image with one section, enough to carry an
// Authenticode signature.
std::string MinimalPe() {
  // The headers take the first 0x200 bytes and the section's data the other 0x200. Fields that are
  // not written below stay zero.
  std::string b(0x400, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // The DOS header's pointer to the PE header, which must match the offset used on the next line.
  // The COFF header follows those four signature bytes, hence 0x44.
  Put32(b, 0x3c, 0x40);
  // The explicit length keeps the two NUL bytes; a plain C string would end after "PE" and
  // `replace` would then shrink the image by two bytes, shifting every later offset.
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t coff = 0x44;
  Put16(b, coff, 0x14c);
  Put16(b, coff + 2, 1);
  // The optional header's size, which has to agree with the position of the section header further
  // down: both use 0xe0.
  Put16(b, coff + 16, 0xe0);
  Put16(b, coff + 18, 0x0102);
  const size_t opt = coff + 20;
  Put16(b, opt, 0x10b);
  Put32(b, opt + 4, 0x200);
  Put32(b, opt + 16, 0x1000);
  Put32(b, opt + 20, 0x1000);
  Put32(b, opt + 24, 0x1000);
  Put32(b, opt + 28, 0x400000);
  Put32(b, opt + 32, 0x1000);
  Put32(b, opt + 36, 0x200);
  Put16(b, opt + 40, 4);
  Put16(b, opt + 48, 4);
  // The image's size in memory, in steps of the 0x1000 section alignment: one step for the headers
  // and one for the section loaded at 0x1000, although its data is just 0x200 bytes long.
  Put32(b, opt + 56, 0x2000);
  Put32(b, opt + 60, 0x200);
  Put16(b, opt + 68, 2);
  Put32(b, opt + 72, 0x100000);
  Put32(b, opt + 76, 0x1000);
  Put32(b, opt + 80, 0x100000);
  Put32(b, opt + 84, 0x1000);
  // Sixteen directory entries of 8 bytes follow the 96 fixed bytes, and 96 + 16 * 8 = 224 = 0xe0.
  // The entry with index 4 describes the certificate table; it is still zero here, which is why
  // this image counts as an unsigned PE until SignPe has run.
  Put32(b, opt + 92, 16);
  // With `opt` at 0x58 this is 0x138. The 40-byte section header ends at 0x160, well inside the
  // 0x200 bytes declared for the headers.
  const size_t section = opt + 0xe0;
  b.replace(section, 5, ".text");
  Put32(b, section + 8, 0x200);
  Put32(b, section + 12, 0x1000);
  Put32(b, section + 16, 0x200);
  // The section's data starts at file offset 0x200, directly after the headers, and its 0x200
  // bytes run to the end of the string.
  Put32(b, section + 20, 0x200);
  Put32(b, section + 36, 0x60000020);
  b[0x200] = static_cast<char>(0xc3);
  // Recognizable content inside the section's data, so that the signature's digest covers it. The
  // tampering case flips the byte at 0x212, the third letter here, which turns "setup" into
  // "seuup".
  b.replace(0x210, 22, "setup package payload!");
  return b;
}

// Signs `in` into a separate file `out` with `osslsigncode`, passing `digest` to its -h option. It
// returns false when the tool cannot be started or ends with a non-zero code; callers turn that
// into a test failure themselves.
bool SignPe(const IssuedCertificate& signer, const std::string& in, const std::string& out,
            const std::string& digest = "sha256") {
  SpawnRequest request;
  request.application = "osslsigncode";
  request.search_path = true;
  request.arguments = {"sign", "-certs", signer.cert, "-key", signer.key, "-h", digest,
                       "-in", in, "-out", out};
  auto started = Spawn(request);
  if (!started.process) return false;
  started.process->Wait(std::chrono::seconds(30));
  return started.process->ExitCode() == 0;
}

// Holds the certificates and the folder as static members, so they are created once per test suite
// and not once per test. Tests in a suite therefore share one folder, and a file name reused by
// two of them would refer to the same file.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because both authorities are given its path. Their names, "trusted"
    // and "stranger", come back in the certificate subjects that the expected reasons quote, such
    // as "CN=trusted Root CA".
    dir_ = std::make_unique<TempDir>();
    pki_ = std::make_unique<TestPki>(dir_->path(), "trusted");
    stranger_ = std::make_unique<TestPki>(dir_->path(), "stranger");
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the authorities go before the folder they were built in.
    // Resetting the pointers also lets the next suite that uses this fixture start from fresh
    // ones.
    stranger_.reset();
    pki_.reset();
    dir_.reset();
  }

  // A package file of its own for one case.
  std::string Package(const std::string& name, const std::string& content = "package bytes\n") {
    const std::string path = dir_->File(name);
    WriteFile(path, content);
    return path;
  }
  // Signs in place with the project's own sign tool, optionally handing it a `chain` file of
  // intermediates. The content is 100014 bytes long, so offset 5000, which a tampering case
  // changes, lies well inside the signed content. A signing failure is recorded, but the path is
  // still returned and the calling test goes on.
  std::string Appended(const std::string& name, const IssuedCertificate& signer,
                       const std::string& chain = "") {
    const std::string path = Package(name, std::string(100000, 'x') + "end of package");
    EXPECT_TRUE(testing_support::SignWithTool(SIGN_PACKAGE, signer, path, chain));
    return path;
  }
  // Writes the unsigned image to `name` with ".in" added and has the signed copy written to
  // `name`, since SignPe works from one file to another.
  std::string SignedPe(const std::string& name, const IssuedCertificate& signer,
                       const std::string& digest = "sha256") {
    const std::string unsigned_pe = Package(name + ".in", MinimalPe());
    const std::string path = dir_->File(name);
    EXPECT_TRUE(SignPe(signer, unsigned_pe, path, digest));
    return path;
  }
  // The appended form with a detached signature made by `openssl smime`
  // with the digest `digest` (the sign tool always uses its default).
  std::string AppendedWithDigest(const std::string& name, const IssuedCertificate& signer,
                                 const std::string& digest) {
    const std::string content = std::string(100000, 'x') + "end of package";
    // The file first holds the bare content, because `openssl` signs exactly what is on disk. The
    // signature is added afterwards and so does not cover itself.
    const std::string path = Package(name, content);
    const std::string der = dir_->File(name + ".p7");
    SpawnRequest request;
    request.application = "openssl";
    request.search_path = true;
    // `-binary` stops `openssl` from converting line ends before it hashes, so the signature is
    // over the file's exact bytes.
    request.arguments = {"smime", "-sign", "-binary", "-nosmimecap", "-md", digest,
                         "-signer", signer.cert, "-inkey", signer.key, "-in", path,
                         "-outform", "DER", "-out", der};
    auto started = Spawn(request);
    EXPECT_TRUE(started.process) << name;
    // Without a process there is nothing to wait for, and the EXPECT above does not leave the
    // function. The file that is returned is then still unsigned.
    if (!started.process) return path;
    started.process->Wait(std::chrono::seconds(30));
    EXPECT_EQ(started.process->ExitCode(), 0) << name;
    const std::string signature = ReadFile(der);
    // The appended layout, in order: content, DER signature, trailer with the signature's length,
    // marker. The marker has to come last, as the editing helpers below find the trailer by
    // counting back from the end of the file.
    WriteFile(path, content + signature +
                        AppendedSignatureTrailer(static_cast<uint32_t>(signature.size())) +
                        std::string(kAppendedSignatureMarker));
    return path;
  }
  // Checks against the fixture's own root as the single pinned publisher. Tests that need other
  // pins, or none, call CheckEmbeddedSignature directly.
  SignatureCheck Check(const std::string& path) {
    return CheckEmbeddedSignature(path, {pki_->root_cert()});
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<TestPki> pki_;
  static std::unique_ptr<TestPki> stranger_;
};

std::unique_ptr<TempDir> SignatureTest::dir_;
std::unique_ptr<TestPki> SignatureTest::pki_;
std::unique_ptr<TestPki> SignatureTest::stranger_;

// The cases of the local-attack suite (ctest label safety).
class SignatureSafety : public SignatureTest {};

// Changes the lowest bit of one byte in place and returns the path, so it can wrap a builder call.
// Counted from the end, 1 is the last byte; counted from the start, 0 is the first. The position
// must lie inside the file, as no bounds are checked.
std::string Flip(const std::string& path, long from_end_or_start, bool from_end) {
  std::string bytes = ReadFile(path);
  const size_t at = from_end ? bytes.size() - static_cast<size_t>(from_end_or_start)
                             : static_cast<size_t>(from_end_or_start);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteFile(path, bytes);
  return path;
}

// Sets the appended form's signature length field.
void SetAppendedLength(const std::string& path, uint32_t length) {
  std::string bytes = ReadFile(path);
  // The length is in the trailer's last four bytes, directly before the marker.
  const size_t field = bytes.size() - kAppendedSignatureMarker.size() - 4;
  // High byte first, unlike the PE fields: for `i` = 0 the shift is 24, so 0x7fffffff is stored as
  // 7f ff ff ff.
  for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
  WriteFile(path, bytes);
}

// Reads back the field that SetAppendedLength writes, high byte first. The file must already be in
// the appended form, or the bytes before its end are not a length.
uint32_t AppendedLength(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const size_t field = bytes.size() - kAppendedSignatureMarker.size() - 4;
  uint32_t v = 0;
  // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended and spilling
  // ones over the bytes already read.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[field + i]);
  return v;
}

// Runs one row for each form or fault. The certificates are issued up front, while the files are
// made by the lambdas when the loop reaches their row.
TEST_F(SignatureTest, EachFormAndFaultGivesItsResult) {
  testing_support::CertificateSpec expired;
  expired.not_before_days = -30;
  // The validity period ended a day ago, whereas `not_yet` starts two days from now. Both are
  // expected to give kCertExpired: the result does not tell "too late" from "too early".
  expired.not_after_days = -1;
  testing_support::CertificateSpec not_yet;
  not_yet.not_before_days = 2;
  not_yet.not_after_days = 30;
  testing_support::CertificateSpec server_only;
  server_only.code_signing = false;
  testing_support::CertificateSpec intermediate;
  intermediate.ca = true;
  intermediate.common_name = "Test Intermediate";
  const IssuedCertificate expired_signer = pki_->Issue("expired", expired);
  const IssuedCertificate future_signer = pki_->Issue("future", not_yet);
  const IssuedCertificate server_signer = pki_->Issue("server", server_only);
  const IssuedCertificate middle = pki_->Issue("middle", intermediate);
  // Issued by `middle` and not by the root, so a check can link it to the pinned root only if the
  // file carries `middle` too. One row gives that certificate to the sign tool and succeeds;
  // another leaves it out and ends in kCertUntrustedRoot.
  const IssuedCertificate leaf = pki_->Issue("leaf", {}, &middle);

  struct Case {
    const char* name;
    std::function<std::string()> make;
    uint32_t result;
    // Compared just for rows that expect kTrustNoSignature, where it separates a file without a
    // signature from one whose signature cannot be read.
    uint32_t last_error;
  };
  const Case cases[] = {
      {"valid appended", [&] { return Appended("ok.bin", pki_->signer()); }, kTrustSuccess, 0},
      {"valid PE", [&] { return SignedPe("ok.exe", pki_->signer()); }, kTrustSuccess, 0},
      {"valid appended through an intermediate",
       [&] { return Appended("chain.bin", leaf, middle.cert); }, kTrustSuccess, 0},
      {"appended content byte changed",
       [&] { return Flip(Appended("tampered.bin", pki_->signer()), 5000, false); },
       kTrustBadDigest, 0},
      {"PE content byte changed",
       [&] { return Flip(SignedPe("tampered.exe", pki_->signer()), 0x212, false); },
       kTrustBadDigest, 0},
      {"unsigned file", [&] { return Package("plain.bin"); }, kTrustNoSignature, kTrustNoSignature},
      {"unsigned PE", [&] { return Package("plain.exe", MinimalPe()); }, kTrustNoSignature,
       kTrustNoSignature},
      {"empty file", [&] { return Package("empty.bin", ""); }, kTrustNoSignature, kTrustNoSignature},
      {"missing file", [&] { return dir_->File("missing.bin"); }, kTrustNoSignature,
       kTrustSubjectFormUnknown},
      {"a folder", [&] { return dir_->path(); }, kTrustNoSignature, kTrustSubjectFormUnknown},
      {"untrusted root", [&] { return Appended("stranger.bin", stranger_->signer()); },
       kCertUntrustedRoot, 0},
      {"untrusted root PE", [&] { return SignedPe("stranger.exe", stranger_->signer()); },
       kCertUntrustedRoot, 0},
      {"expired signer", [&] { return Appended("expired.bin", expired_signer); }, kCertExpired, 0},
      {"not yet valid signer", [&] { return Appended("future.bin", future_signer); },
       kCertExpired, 0},
      {"signer without code signing", [&] { return Appended("server.bin", server_signer); },
       kCertWrongUsage, 0},
      {"intermediate missing from the file", [&] { return Appended("nochain.bin", leaf); },
       kCertUntrustedRoot, 0},
      {"truncated signature block",
       [&] {
         const std::string path = Appended("truncated.bin", pki_->signer());
         const uint32_t length = AppendedLength(path);
         std::string bytes = ReadFile(path);
         const size_t tail = kAppendedSignatureMarker.size() + kAppendedSignatureTrailerSize;
         // Cut the last 40 bytes of the DER signature, keeping the trailer.
         bytes.erase(bytes.size() - tail - 40, 40);
         WriteFile(path, bytes);
         // The length is lowered by the same 40 bytes, so it still fits the block. The block's own
         // DER length is now too large for it, which gives kCryptBadMessage and not the
         // kCryptFileError of a wrong length field.
         SetAppendedLength(path, length - 40);
         return path;
       },
       kTrustNoSignature, kCryptBadMessage},
      {"signature length beyond the file",
       [&] {
         const std::string path = Appended("outside.bin", pki_->signer());
         // Far larger than the file, so a block of this length would have to start before the
         // file's first byte.
         SetAppendedLength(path, 0x7fffffff);
         return path;
       },
       kTrustNoSignature, kCryptFileError},
      {"signature length of zero",
       [&] {
         const std::string path = Appended("zero.bin", pki_->signer());
         SetAppendedLength(path, 0);
         return path;
       },
       kTrustNoSignature, kCryptFileError},
      {"signature bytes changed",
       [&] {
         const std::string path = Appended("badsig.bin", pki_->signer());
         // The trailer and marker together lead back to the trailer's first byte, and 10 more
         // reach the tenth byte from the end of the DER signature. The content itself stays
         // untouched, yet the expected result is the same as for changed content.
         return Flip(path, kAppendedSignatureMarker.size() + kAppendedSignatureTrailerSize + 10,
                     true);
       },
       kTrustBadDigest, 0},
      {"marker alone", [&] { return Package("marker.bin", std::string(kAppendedSignatureMarker)); },
       kTrustNoSignature, kTrustNoSignature},
      {"PE signature block that is no PKCS#7",
       [&] {
         const std::string path = SignedPe("garbled.exe", pki_->signer());
         std::string bytes = ReadFile(path);
         // The certificate table's directory entry: 68 + 20 + 96 + 32 = 216 = 0xd8. Its first four
         // bytes give the table's position as an offset in the file.
         const size_t entry = 0x44 + 20 + 96 + 4 * 8;
         const uint32_t table = static_cast<unsigned char>(bytes[entry]) |
                                static_cast<unsigned char>(bytes[entry + 1]) << 8 |
                                static_cast<unsigned char>(bytes[entry + 2]) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(bytes[entry + 3])) << 24;
         // The first 8 bytes of the table are the WIN_CERTIFICATE header, so this is the first
         // byte of the DER signature, its type tag.
         bytes[table + 8] = 0x04;  // an OCTET STRING where the SEQUENCE starts
         WriteFile(path, bytes);
         return path;
       },
       kTrustNoSignature, kCryptBadMessage},
      {"PE certificate table outside the file",
       [&] {
         const std::string path = SignedPe("table.exe", pki_->signer());
         std::string bytes = ReadFile(path);
         // The entry's second half holds the table's size. The start stays valid, but start plus
         // size now runs far past the end of the file.
         Put32(bytes, 0x44 + 20 + 96 + 4 * 8 + 4, 0x7ffffff0);
         WriteFile(path, bytes);
         return path;
       },
       kTrustNoSignature, kCryptFileError},
  };
  for (const Case& c : cases) {
    const std::string path = c.make();
    const SignatureCheck check = Check(path);
    EXPECT_EQ(check.result, c.result) << c.name << std::hex << " got 0x" << check.result;
    // Other results are fully told by their code, so the zero in those rows' `last_error` column
    // is not compared.
    if (c.result == kTrustNoSignature) {
      EXPECT_EQ(check.last_error, c.last_error) << c.name;
    }
  }
}

// The PE certificate table of a signed MinimalPe(): where it starts and its
// size, from the security directory entry.
constexpr size_t kPeSecurityEntry = 0x44 + 20 + 96 + 4 * 8;

// Reverses Put32 by starting from the highest byte: 00 02 00 00 reads as 0x200. The cast to
// unsigned char prevents sign extension.
uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The DER signature's size inside the WIN_CERTIFICATE at `table`.
size_t PeSignatureSize(const std::string& b, size_t table) {
  const auto* der = reinterpret_cast<const unsigned char*>(b.data()) + table + 8;
  // In DER a length below 0x80 is its own single byte. Otherwise the low seven bits tell how many
  // length bytes follow: 30 82 05 10 has two of them, the length is 0x510 = 1296, and the whole
  // signature takes 2 + 2 + 1296 = 1300 bytes. Padding after it is not counted.
  if (der[1] < 0x80) return 2 + der[1];
  const size_t count = der[1] & 0x7f;
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length = (length << 8) | der[2 + i];
  return 2 + count + length;
}

// Grows the certificate table by `extra` bytes inserted at its end; the
// WIN_CERTIFICATE's own length grows too when `grow_entry` is set.
void GrowPeTable(const std::string& path, const std::string& extra, bool grow_entry) {
  std::string b = ReadFile(path);
  const uint32_t table = Get32(b, kPeSecurityEntry);
  const uint32_t size = Get32(b, kPeSecurityEntry + 4);
  // The bytes go in behind the existing table, so neither the table's start nor the directory
  // entry moves and the offsets read above remain valid for the writes that follow.
  b.insert(table + size, extra);
  Put32(b, kPeSecurityEntry + 4, size + static_cast<uint32_t>(extra.size()));
  // Decides where the added bytes belong: with the entry's length grown they are part of the
  // WIN_CERTIFICATE; without it they are inside the table but after that certificate. The checker
  // is expected to give a different reason for each.
  if (grow_entry) Put32(b, table, Get32(b, table) + static_cast<uint32_t>(extra.size()));
  WriteFile(path, b);
}

// Puts `extra` between the appended form's DER signature and its trailer,
// with the trailer's length covering both.
void StuffAppendedBlock(const std::string& path, const std::string& extra) {
  const uint32_t length = AppendedLength(path);
  std::string bytes = ReadFile(path);
  // Inserted right in front of the trailer, so the content and the DER signature keep their bytes
  // and the signature itself would still verify. What changes is the block around it.
  bytes.insert(bytes.size() - kAppendedSignatureMarker.size() - kAppendedSignatureTrailerSize,
               extra);
  WriteFile(path, bytes);
  SetAppendedLength(path, length + static_cast<uint32_t>(extra.size()));
}

// What another local user could try against a pinned publisher and an exact
// signature block. The stranger's root is trusted through SSL_CERT_FILE
// only, the way a CA added for TLS would be.
TEST_F(SignatureSafety, PinnedPublisherAndExactBlock) {
  testing_support::ScopedEnv ssl_cert_file("SSL_CERT_FILE", stranger_->root_cert());
  testing_support::CertificateSpec no_usage;
  no_usage.common_name = "No Usage Publisher";
  // The signer itself must name code signing; the row that uses this certificate expects
  // kCertWrongUsage although its chain ends at the pinned root.
  no_usage.extended_key_usage = "";
  testing_support::CertificateSpec server_ca;
  server_ca.ca = true;
  server_ca.common_name = "Server Only Intermediate";
  // A limit on an intermediate also binds the certificates below it. The leaf issued under this
  // one has the default specification, the same as the leaf under `code_ca`, so the two rows
  // differ just in the intermediate's usage.
  server_ca.extended_key_usage = "serverAuth";
  testing_support::CertificateSpec code_ca;
  code_ca.ca = true;
  code_ca.common_name = "Code Signing Intermediate";
  code_ca.extended_key_usage = "codeSigning";
  const IssuedCertificate no_usage_signer = pki_->Issue("no-usage", no_usage);
  const IssuedCertificate server_middle = pki_->Issue("server-middle", server_ca);
  const IssuedCertificate under_server = pki_->Issue("under-server", {}, &server_middle);
  const IssuedCertificate code_middle = pki_->Issue("code-middle", code_ca);
  const IssuedCertificate under_code = pki_->Issue("under-code", {}, &code_middle);
  const std::vector<std::string> pinned = {pki_->root_cert()};

  struct Case {
    const char* name;
    std::function<std::string()> make;
    // The pinned certificates given to the check. An empty list makes the system's store decide,
    // which here is the stranger's root named by SSL_CERT_FILE.
    std::vector<std::string> trusted;
    uint32_t result;
    std::string reason;  // a part of it
  };
  const std::string trusted_root =
      " chains to the trusted publisher CN=trusted Root CA,O=Downloader Tests";
  const std::string exact = ": only zero padding to 8 bytes may follow the signature";
  const Case cases[] = {
      {"good: appended, pinned root", [&] { return Appended("s-ok.bin", pki_->signer()); }, pinned,
       kTrustSuccess, "signer CN=trusted Publisher,O=Downloader Tests" + trusted_root},
      {"good: PE, pinned root", [&] { return SignedPe("s-ok.exe", pki_->signer()); }, pinned,
       kTrustSuccess, "signer CN=trusted Publisher,O=Downloader Tests" + trusted_root},
      {"good: intermediate restricted to code signing",
       [&] { return Appended("s-code-middle.bin", under_code, code_middle.cert); }, pinned,
       kTrustSuccess, "signer CN=Test Publisher,O=Downloader Tests" + trusted_root},
      {"good: nothing pinned, the system store (SSL_CERT_FILE) serves",
       [&] { return Appended("s-system.bin", stranger_->signer()); },
       {},
       kTrustSuccess,
       "signer CN=stranger Publisher,O=Downloader Tests chains to CN=stranger Root CA,O=Downloader "
       "Tests of the system's CA store"},
      {"pinned publisher vs a CA trusted through SSL_CERT_FILE",
       [&] { return Appended("s-stranger.bin", stranger_->signer()); }, pinned, kCertUntrustedRoot,
       "signer CN=stranger Publisher,O=Downloader Tests chains to no trusted publisher: the package is "
       "not the publisher's"},
      {"pinned publisher vs a CA trusted through SSL_CERT_FILE, PE",
       [&] { return SignedPe("s-stranger.exe", stranger_->signer()); }, pinned, kCertUntrustedRoot,
       "signer CN=stranger Publisher,O=Downloader Tests chains to no trusted publisher"},
      {"leaf without extended key usage",
       [&] { return Appended("s-no-usage.bin", no_usage_signer); }, pinned, kCertWrongUsage,
       "signer CN=No Usage Publisher,O=Downloader Tests carries no extended key usage: a package "
       "signer needs codeSigning"},
      {"code-signing leaf under a server-auth-only intermediate",
       [&] { return Appended("s-server-middle.bin", under_server, server_middle.cert); }, pinned,
       kCertWrongUsage,
       "certificate CN=Server Only Intermediate,O=Downloader Tests above signer CN=Test "
       "Publisher,O=Downloader Tests restricts its usages to others than code signing"},
      {"26 KB inside the appended block",
       [&] {
         const std::string path = Appended("s-stuffed.bin", pki_->signer());
         // 26 * 1024 = 26624, the number the expected reason quotes. The next case adds a single
         // zero byte, so even one byte that looks like padding is refused in the appended form.
         StuffAppendedBlock(path, std::string(26 * 1024, 'A'));
         return path;
       },
       pinned, kTrustBadDigest,
       "the signature block holds 26624 bytes after its signature that nothing signs"},
      {"one zero byte inside the appended block",
       [&] {
         const std::string path = Appended("s-stuffed-zero.bin", pki_->signer());
         StuffAppendedBlock(path, std::string(1, '\0'));
         return path;
       },
       pinned, kTrustBadDigest,
       "the signature block holds 1 byte after its signature that nothing signs"},
      {"non-zero byte in the appended trailer",
       [&] {
         const std::string path = Appended("s-trailer.bin", pki_->signer());
         // Counting back over the marker and the whole trailer lands on the trailer's first byte,
         // at the opposite end from the length field. The signature and its length stay intact.
         return Flip(path, kAppendedSignatureMarker.size() + kAppendedSignatureTrailerSize, true);
       },
       pinned, kTrustBadDigest,
       "the signature trailer carries a non-zero byte where its format has zeros"},
      {"PE padding with a non-zero byte",
       [&] {
         // Signatures vary in length: sign until one needs padding.
         for (int attempt = 0; attempt < 32; ++attempt) {
           const std::string path =
               SignedPe("s-padding-" + std::to_string(attempt) + ".exe", pki_->signer());
           std::string b = ReadFile(path);
           const uint32_t table = Get32(b, kPeSecurityEntry);
           const uint32_t size = Get32(b, kPeSecurityEntry + 4);
           // True when bytes remain between the signature and the table's end. A signature of 1301
           // bytes plus the 8-byte header makes 1309, padded to 1312, which leaves 3 bytes.
           // Without padding, the last byte would belong to the signature and changing it would
           // test something else.
           if (8 + PeSignatureSize(b, table) < size) {
             b[table + size - 1] = 0x5a;
             WriteFile(path, b);
             return path;
           }
         }
         // Recorded as a failure so that the case cannot go untested unnoticed. The empty path
         // returned next makes the loop's checks run on no real file.
         ADD_FAILURE() << "no signature needed padding";
         return std::string();
       },
       pinned, kTrustBadDigest, "the padding after the signature holds non-zero bytes" + exact},
      {"PE WIN_CERTIFICATE length grown over 16 zero bytes",
       [&] {
         const std::string path = SignedPe("s-grown.exe", pki_->signer());
         // Both lengths grow by 16, so table and certificate still agree with each other and the
         // added zeros can be noticed only by comparing them with the DER signature's own length.
         GrowPeTable(path, std::string(16, '\0'), true);
         return path;
       },
       pinned, kTrustBadDigest,
       "the WIN_CERTIFICATE's length covers 16 bytes beyond its signature and padding" + exact},
      {"PE certificate table with 8 zero bytes after the padding",
       [&] {
         const std::string path = SignedPe("s-zeros.exe", pki_->signer());
         GrowPeTable(path, std::string(8, '\0'), false);
         return path;
       },
       pinned, kTrustBadDigest,
       "the certificate table holds 8 bytes after its WIN_CERTIFICATE and padding" + exact},
      {"PE second WIN_CERTIFICATE",
       [&] {
         const std::string path = SignedPe("s-second.exe", pki_->signer());
         const std::string b = ReadFile(path);
         const uint32_t table = Get32(b, kPeSecurityEntry);
         // The first word of a WIN_CERTIFICATE is its own length, so this copies the whole
         // certificate behind itself. The expected reason speaks of a second certificate, whereas
         // 8 zero bytes in the same place are reported as leftover bytes.
         GrowPeTable(path, b.substr(table, Get32(b, table)), false);
         return path;
       },
       pinned, kTrustBadDigest, "the certificate table holds a second WIN_CERTIFICATE" + exact},
  };
  for (const Case& c : cases) {
    const std::string path = c.make();
    // `c.trusted` is used in place of the fixture's Check, as one row needs an empty list. The
    // reason is searched for a part of the text, so wording before or after that part may change
    // freely.
    const SignatureCheck check = CheckEmbeddedSignature(path, c.trusted);
    EXPECT_EQ(check.result, c.result) << c.name << std::hex << ": got 0x" << check.result;
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << c.name << ": " << check.reason;
  }
}

// A chain that stops short of the trusted publishers: the reason asks for
// the intermediates only when the signature carries none, and names the
// issuer it stopped at.
TEST_F(SignatureSafety, AChainThatStopsShortAsksForIntermediatesOnlyWhenNoneWereGiven) {
  testing_support::CertificateSpec middle_spec;
  middle_spec.ca = true;
  middle_spec.common_name = "Stranger Intermediate";
  const IssuedCertificate stranger_middle = stranger_->Issue("stranger-middle", middle_spec);
  const IssuedCertificate stranger_leaf = stranger_->Issue("stranger-leaf", {}, &stranger_middle);
  // The same specification is renamed before each further authority is issued, so that every
  // intermediate has its own name for the expected reasons to quote.
  middle_spec.common_name = "Own Intermediate";
  const IssuedCertificate own_middle = pki_->Issue("own-middle", middle_spec);
  const IssuedCertificate own_leaf = pki_->Issue("own-leaf", {}, &own_middle);
  middle_spec.common_name = "Own Lower Intermediate";
  const IssuedCertificate own_lower = pki_->Issue("own-lower", middle_spec, &own_middle);
  // This chain has two intermediates: leaf, "Own Lower Intermediate", "Own Intermediate", root.
  // Its row supplies the lower one, so the search stops at the upper one, the issuer the reason
  // has to name.
  const IssuedCertificate own_lower_leaf = pki_->Issue("own-lower-leaf", {}, &own_lower);
  const std::vector<std::string> pinned = {pki_->root_cert()};
  struct Case {
    const char* name;
    std::string path;
    std::string stops_at;  // the issuer named
    bool asks_for_intermediates;
  };
  // Here the files are made while the table is filled and not inside the loop, so a signing
  // failure is reported before the first check runs.
  const Case cases[] = {
      {"another publisher's chain, its intermediate given",
       Appended("stranger-chain.bin", stranger_leaf, stranger_middle.cert), "CN=stranger Root CA,O=Downloader Tests",
       false},
      {"the publisher's own leaf without its intermediate", Appended("own-nochain.bin", own_leaf),
       "CN=Own Intermediate,O=Downloader Tests", true},
      {"the publisher's own leaf, only its lower intermediate given",
       Appended("own-short.bin", own_lower_leaf, own_lower.cert), "CN=Own Intermediate,O=Downloader Tests", false},
  };
  for (const Case& c : cases) {
    const SignatureCheck check = CheckEmbeddedSignature(c.path, pinned);
    EXPECT_EQ(check.result, kCertUntrustedRoot) << c.name;
    EXPECT_NE(check.reason.find("the package is not the publisher's"), std::string::npos) << c.name << ": " << check.reason;
    // The searched text ends in " is n" so that it fits more than one continuation. One of them,
    // "is not carried in the signature", is spelled out in the log test at the end.
    EXPECT_NE(check.reason.find("issuer " + c.stops_at + " is n"), std::string::npos) << c.name << ": " << check.reason;
    // Compares two truth values, so it also fails when the advice appears where it should not: a
    // signature that carries an intermediate must not be told to add some.
    EXPECT_EQ(check.reason.find("give sign-package its intermediates") != std::string::npos, c.asks_for_intermediates)
        << c.name << ": " << check.reason;
    EXPECT_EQ(check.reason.find("add its root"), std::string::npos) << c.name << ": " << check.reason;
  }
}

// The system's CA store is found where SSL_CERT_FILE / SSL_CERT_DIR point
// (and in the distributions' own places, platform/system_ca.h).
TEST_F(SignatureTest, TheSystemStoreIsWhereSslCertFileSays) {
  const std::string path = Appended("system-store.bin", pki_->signer());
  // Points at a folder that was never created, so certificates can be found through the file
  // variable but not through a folder set in the caller's environment.
  testing_support::ScopedEnv dir("SSL_CERT_DIR", dir_->File("no-such-folder"));
  {
    testing_support::ScopedEnv file("SSL_CERT_FILE", pki_->root_cert());
    EXPECT_EQ(CheckEmbeddedSignature(path, {}).result, kTrustSuccess);
  }
  // The inner scope has ended, and the same package is checked again in the same process. It must
  // now fail, so a store remembered from the first check would break this test.
  testing_support::ScopedEnv file("SSL_CERT_FILE", stranger_->root_cert());
  EXPECT_EQ(CheckEmbeddedSignature(path, {}).result, kCertUntrustedRoot);
}

// A signature is only as strong as its digest: MD5 and SHA-1 collisions can
// be made, so a package signed with either is refused, in both forms, with
// the digest named in the reason.
TEST_F(SignatureTest, WeakDigestsAreRefused) {
  // An RSA publisher (an EC key cannot sign with MD5), trusted on its own.
  const IssuedCertificate rsa{dir_->File("rsa-publisher.pem"), dir_->File("rsa-publisher.key")};
  {
    SpawnRequest request;
    request.application = "openssl";
    request.search_path = true;
    // Creates the key and a self-signed certificate in one step. The codeSigning usage is needed,
    // because a signer without it would be refused with kCertWrongUsage and the digest would not
    // be what decides.
    request.arguments = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", rsa.key, "-out", rsa.cert,
                         "-subj", "/CN=RSA Publisher", "-addext", "extendedKeyUsage=codeSigning", "-days", "2"};
    auto started = Spawn(request);
    // ASSERT and not EXPECT: every row below signs with this key, so going on without it would
    // only add misleading failures.
    ASSERT_TRUE(started.process);
    started.process->Wait(std::chrono::seconds(60));
    ASSERT_EQ(started.process->ExitCode(), 0);
  }
  struct Case {
    const char* name;
    std::function<std::string()> make;
    uint32_t result;
    const char* reason_part;
  };
  const Case cases[] = {
      {"appended SHA-256", [&] { return AppendedWithDigest("d-sha256.bin", rsa, "sha256"); }, kTrustSuccess,
       "signer"},
      {"appended SHA-512", [&] { return AppendedWithDigest("d-sha512.bin", rsa, "sha512"); }, kTrustSuccess,
       "signer"},
      {"appended MD5", [&] { return AppendedWithDigest("d-md5.bin", rsa, "md5"); }, kTrustBadDigest,
       "digest MD5, which is refused"},
      {"appended SHA-1", [&] { return AppendedWithDigest("d-sha1.bin", rsa, "sha1"); }, kTrustBadDigest,
       "digest SHA-1, which is refused"},
      {"PE SHA-256", [&] { return SignedPe("d-sha256.exe", rsa, "sha256"); }, kTrustSuccess, "signer"},
      {"PE MD5", [&] { return SignedPe("d-md5.exe", rsa, "md5"); }, kTrustBadDigest, "digest MD5, which is refused"},
      {"PE SHA-1", [&] { return SignedPe("d-sha1.exe", rsa, "sha1"); }, kTrustBadDigest,
       "digest SHA-1, which is refused"},
  };
  for (const Case& c : cases) {
    // The RSA certificate is its own pin, so trust is settled for each row and the digest is the
    // one thing that differs. The SHA-256 and SHA-512 rows prove that the set-up itself is
    // accepted.
    const SignatureCheck check = CheckEmbeddedSignature(c.make(), {rsa.cert});
    EXPECT_EQ(check.result, c.result) << c.name << " " << check.reason;
    EXPECT_NE(check.reason.find(c.reason_part), std::string::npos) << c.name << ": " << check.reason;
  }
}

// A pin may be the signer's own certificate, with no root given. The last check puts the right
// root second in the list, after a foreign one, so the search must not stop at the first entry
// that does not match.
TEST_F(SignatureTest, APublisherCertificateTrustedOnItsOwnIsEnough) {
  const std::string path = Appended("publisher.bin", pki_->signer());
  EXPECT_EQ(CheckEmbeddedSignature(path, {pki_->signer().cert}).result, kTrustSuccess);
  EXPECT_EQ(CheckEmbeddedSignature(path, {}).result, kCertUntrustedRoot);
  EXPECT_EQ(CheckEmbeddedSignature(path, {stranger_->root_cert(), pki_->root_cert()}).result,
            kTrustSuccess);
}

// The root as an OpenSSL trusted certificate that is rejected for every
// purpose: an administrator's explicit distrust.
std::string DistrustedCopy(const std::string& root, const std::string& out) {
  SpawnRequest request;
  request.application = "openssl";
  request.search_path = true;
  request.arguments = {"x509", "-in", root, "-addreject", "anyExtendedKeyUsage", "-trustout",
                       "-out", out};
  auto started = Spawn(request);
  if (!started.process) return {};
  started.process->Wait(std::chrono::seconds(30));
  return started.process->ExitCode() == 0 ? out : std::string();
}

TEST_F(SignatureTest, ChainsThatAreBrokenOrDistrusted) {
  const std::string path = Appended("distrusted.bin", pki_->signer());
  const std::string distrusted = DistrustedCopy(pki_->root_cert(), dir_->File("distrusted-root.pem"));
  // Without the copy the check would be run with an empty path as its pin, and its result would
  // say nothing about distrust.
  ASSERT_FALSE(distrusted.empty());
  const SignatureCheck rejected = CheckEmbeddedSignature(path, {distrusted});
  EXPECT_EQ(rejected.result, kTrustExplicitDistrust);
  EXPECT_EQ(SignatureMessage(rejected.result, rejected.last_error, path),
            "The signature is present, but specifically disallowed.");

  // A publisher certificate is no authority: what it issued is not trusted.
  const IssuedCertificate below_publisher = pki_->Issue("below-publisher", {}, &pki_->signer());
  // The publisher's certificate is carried along, so the chain does reach the pinned root. What
  // breaks it is a link that may not issue certificates, hence kTrustSubjectNotTrusted and not
  // kCertUntrustedRoot.
  const std::string chained = Appended("below-publisher.bin", below_publisher, pki_->signer().cert);
  const SignatureCheck not_trusted = Check(chained);
  EXPECT_EQ(not_trusted.result, kTrustSubjectNotTrusted);
  EXPECT_EQ(SignatureMessage(not_trusted.result, not_trusted.last_error, chained),
            "The signature is present, but not trusted.");
}

TEST_F(SignatureTest, SignToolRefusesASignedFileAndAForeignKey) {
  const std::string path = Appended("twice.bin", pki_->signer());
  // Kept so that the test can show a refused second signing leaves the file byte for byte as it
  // was, not merely that the tool reports failure.
  const std::string before = ReadFile(path);
  EXPECT_FALSE(testing_support::SignWithTool(SIGN_PACKAGE, pki_->signer(), path));
  EXPECT_EQ(ReadFile(path), before);
  const std::string other = Package("foreign.bin");
  // The certificate of one publisher with the key of another. A signature made from this pair
  // could not be verified with the certificate, so the tool has to refuse before it writes to the
  // file.
  const IssuedCertificate mixed{pki_->signer().cert, stranger_->signer().key};
  EXPECT_FALSE(testing_support::SignWithTool(SIGN_PACKAGE, mixed, other));
  EXPECT_EQ(ReadFile(other), "package bytes\n");
}

// Fixes the exact text for each result. With kTrustNoSignature the last error picks the sentence:
// three of the codes mean "not signed", while kCryptFileError gives the unknown-error text.
// Results without a sentence of their own are printed as a hexadecimal code.
TEST(SignatureMessage, FollowsTheResultTable) {
  const std::string p = "/tmp/p/setup.exe";
  struct Case {
    uint32_t result;
    uint32_t last_error;
    std::string message;
  };
  const Case cases[] = {
      {0, 0, "The file \"/tmp/p/setup.exe\" is signed and the signature was verified."},
      {kTrustNoSignature, kTrustNoSignature, "The file \"/tmp/p/setup.exe\" is not signed."},
      {kTrustNoSignature, kTrustSubjectFormUnknown, "The file \"/tmp/p/setup.exe\" is not signed."},
      {kTrustNoSignature, kTrustProviderUnknown, "The file \"/tmp/p/setup.exe\" is not signed."},
      {kTrustNoSignature, kCryptFileError,
       "An unknown error occurred trying to verify the signature of the \"/tmp/p/setup.exe\" file."},
      {kTrustExplicitDistrust, 0, "The signature is present, but specifically disallowed."},
      {kTrustSubjectNotTrusted, 0, "The signature is present, but not trusted."},
      {kCryptSecuritySettings, 0,
       "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't "
       "explicitly trusted by the admin and admin policy has disabled user trust. No signature, "
       "publisher or timestamp errors."},
      {kTrustBadDigest, 0, "Error is: 0x80096010."},
      {kCertUntrustedRoot, 0, "Error is: 0x800b0109."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignatureMessage(c.result, c.last_error, p), c.message) << std::hex << c.result;
  }
}

// Counts how many UTF-16 units a UTF-8 string would take, the unit in which the message limit is
// measured. The input must be valid UTF-8, since only the first byte of each character is looked
// at.
size_t Utf16Units(const std::string& s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes of the form 10xxxxxx continue a character and are skipped. A first byte of 0xf0 or
    // more starts a four-byte character, which needs two UTF-16 units. The second file name used
    // below has 20 bytes but counts as 4 + 2 + 4 = 10.
    if ((c & 0xc0) != 0x80) units += c >= 0xf0 ? 2 : 1;
  }
  return units;
}

TEST(SignatureMessage, ALongPathIsShortenedInItsMiddle) {
  const std::string folder = "/home/user/" + std::string(300, 'a') + "/";
  // The second name mixes three-byte and four-byte characters, so a limit counted in bytes or in
  // characters would miss the exact length expected below. With the first name the path has 312 +
  // 9 = 321 units.
  for (const std::string& name : {std::string("setup.exe"), std::string("安装程序😀.exe")}) {
    const std::string path = folder + name;
    for (uint32_t result : {0u, kTrustNoSignature}) {
      const std::string m = SignatureMessage(result, result == 0 ? 0 : kTrustNoSignature, path);
      // Exactly the limit, not merely below it: the shortened path must fill all the room the rest
      // of the sentence leaves.
      EXPECT_EQ(Utf16Units(m), kSignatureMessageLimit) << m;
      EXPECT_NE(m.find("\"/home/user/aaa"), std::string::npos) << m;
      EXPECT_NE(m.find("a..."), std::string::npos) << m;
      // The cut falls in the folder part. The file name survives whole, with the end of its folder
      // before it and the closing quote after it.
      EXPECT_NE(m.find("aaa/" + name + "\""), std::string::npos) << m;
    }
    const std::string unknown = SignatureMessage(kTrustNoSignature, kCryptFileError, path);
    // This sentence is held to the limit but need not reach it exactly, and the end of the path
    // must again survive.
    EXPECT_LE(Utf16Units(unknown), kSignatureMessageLimit);
    EXPECT_NE(unknown.find(name + "\" file."), std::string::npos);
  }
  // A path that fits is never cut.
  const std::string short_path = "/tmp/" + std::string(100, 'b');
  EXPECT_EQ(SignatureMessage(0, 0, short_path).find("..."), std::string::npos);
}

TEST_F(SignatureTest, VerifyEmbeddedSignatureLogsItsResultLine) {
  const std::string good = Appended("logged.bin", pki_->signer());
  const std::string plain = Package("logged-plain.bin");
  platform::Settings settings;
  // Several publishers are separated by a colon. The one that matters stands second, so the good
  // package verifies only if the whole list is read.
  settings.trusted_publishers = stranger_->root_cert() + ":" + pki_->root_cert();
  testing_support::ScopedSettings scoped(settings);
  engine_test::LogCapture log;
  EXPECT_TRUE(VerifyEmbeddedSignature(good));
  EXPECT_FALSE(VerifyEmbeddedSignature(plain));
  EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is 0, The file \"" + good +
                           "\" is signed and the signature was verified."));
  // The result is logged as a signed decimal: 0x800b0100 appears as -2146762496. The third check
  // below gives 0x800b0109, which is 9 higher and so appears as -2146762487.
  EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is -2146762496, The file \"" + plain +
                           "\" is not signed."));
  platform::Settings pinned_elsewhere;
  pinned_elsewhere.trusted_publishers = stranger_->root_cert();
  // Takes over from the settings above until the test ends. The package that just passed is now
  // refused, because the single publisher named is the stranger.
  testing_support::ScopedSettings untrusted(pinned_elsewhere);
  EXPECT_FALSE(VerifyEmbeddedSignature(good));

  // A failed check adds its reason in words on the line after the result.
  const std::string text = log.Text();
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    // On a last line without a newline `end` is npos, and `substr` then takes everything that is
    // left; the next step sets `start` to the text's size and ends the loop.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  // Finds the first line that ends with `result_line` and returns the one after it. Matching the
  // end ignores whatever the logger puts in front. If no such line exists, or nothing follows it,
  // the returned text says so and shows up in the failure output.
  const auto line_after = [&](const std::string& result_line) -> std::string {
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].ends_with(result_line)) return lines[i + 1];
    }
    return "(no line \"" + result_line + "\")";
  };
  EXPECT_TRUE(line_after(" VerifyEmbeddedSignature result is -2146762496, The file \"" + plain +
                         "\" is not signed.")
                  .ends_with(" VerifyEmbeddedSignature reason: the file carries no signature: sign "
                             "it with sign-package"))
      << text;
  EXPECT_TRUE(line_after(" VerifyEmbeddedSignature result is -2146762487, Error is: 0x800b0109.")
                  .ends_with(" VerifyEmbeddedSignature reason: signer CN=trusted Publisher,O=Downloader "
                             "Tests chains to no trusted publisher: the package is not the publisher's; the publisher "
                             "signs with its own certificate, under a root trusted_publishers names; its issuer "
                             "CN=trusted Root CA,O=Downloader Tests is not carried in the signature (when that is an "
                             "intermediate, give sign-package its intermediates)"))
      << text;
  // A verified file needs no reason.
  EXPECT_FALSE(line_after(" VerifyEmbeddedSignature result is 0, The file \"" + good +
                          "\" is signed and the signature was verified.")
                   .find("VerifyEmbeddedSignature reason") != std::string::npos)
      << text;
  // Three checks ran and two of them failed, so two reasons are expected. This also catches a
  // reason logged for the verified file somewhere other than on the next line.
  EXPECT_EQ(log.Count(" VerifyEmbeddedSignature reason: "), 2) << text;
}

}  // namespace
