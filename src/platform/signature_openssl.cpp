/*
 * Answers whether a file carries a code signature that leads to a trusted certificate, with a
 * result code and a sentence saying why. CheckEmbeddedSignature maps the file and picks a path:
 * CheckAppended when the marker ends the file, CheckPe when the headers are those of a PE file.
 * Each path first settles where the signature block lies and that no surplus bytes sit around it,
 * then hands the decoded PKCS#7 and the signed bytes to VerifySigner. That function checks in a
 * fixed order: digest strength, the signature itself, the chain, and last the usages, which need
 * the finished chain. The byte spans passed along point into the mapping and the certificates
 * belong to the decoded PKCS#7, so both must outlive the checks.
 */
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "platform/openssl_handles.h"
#include "platform/signature.h"
#include "platform/system_ca.h"

namespace platform {

// Leaves every byte zero but the id type and the length, since CheckAppended refuses a non-zero
// byte elsewhere in the first eight. A signature of 1500 bytes (0x05DC) gives 00 00 05 DC in bytes
// 8 to 11.
std::string AppendedSignatureTrailer(uint32_t signature_size) {
  std::string trailer(kAppendedSignatureTrailerSize, '\0');
  trailer[2] = 2;  // id type: PKCS#7
  trailer[8] = static_cast<char>((signature_size >> 24) & 0xff);
  trailer[9] = static_cast<char>((signature_size >> 16) & 0xff);
  trailer[10] = static_cast<char>((signature_size >> 8) & 0xff);
  trailer[11] = static_cast<char>(signature_size & 0xff);
  return trailer;
}

namespace {

// A certificate name in RFC 2253 order (CN first), control characters
// escaped, UTF-8 kept.
std::string NameText(const X509_NAME* name) {
  openssl::BioPtr out(BIO_new(BIO_s_mem()));
  // Clearing ASN1_STRFLGS_ESC_MSB is what keeps bytes above 0x7f from being written as escapes. A
  // null name or a failed print gives an empty string, which callers treat as no name.
  if (!out || name == nullptr || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return {};
  }
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before `out` is freed.
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

// Accepts null, so the result of SignerOf can be passed straight in; the name is then empty.
std::string openssl::CertificateSubject(const X509* cert) {
  return cert == nullptr ? std::string() : NameText(X509_get_subject_name(cert));
}

PemCertificates ReadPemCertificates(std::string_view text) {
  PemCertificates result;
  // BIO_new_mem_buf takes its length as an int, so longer text is refused instead of having its
  // size cut by the cast.
  if (text.size() > static_cast<size_t>(INT_MAX)) return result;
  openssl::BioPtr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  openssl::BioPtr out(BIO_new(BIO_s_mem()));
  if (!in || !out) return result;
  // PEM_read_bio_X509 skips text and blocks of other kinds. The loop ends at the first read that
  // gives no certificate, be it the end of the text or a damaged block; the certificates read
  // before it are kept.
  while (openssl::CertPtr cert{PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)}) {
    // Writing the parsed certificate, not copying the input, is what drops the surrounding text.
    // The subject is added after a successful write, so `subjects` follows the order of the blocks
    // in `pem`.
    if (PEM_write_bio_X509(out.get(), cert.get()) != 1) break;
    result.subjects.push_back(openssl::CertificateSubject(cert.get()));
  }
  ERR_clear_error();  // the end of the text reads as an error
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  if (size > 0) result.pem.assign(data, static_cast<size_t>(size));
  return result;
}

namespace {

using openssl::BioPtr;
using openssl::CertificateSubject;
using openssl::Deleter;
using openssl::Pkcs7Ptr;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
struct SignerStackFree {
  // Frees the stack but not its certificates: PKCS7_get0_signers lends certificates that the PKCS7
  // still owns, and freeing them here would free them twice.
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using SignerStackPtr = std::unique_ptr<STACK_OF(X509), SignerStackFree>;

// The file's bytes, mapped read-only (packages can be large).
class MappedFile {
 public:
  // Nullopt with `error` set (an errno value) when the file cannot be read.
  static std::optional<MappedFile> Open(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return std::nullopt;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so type, size and identity belong to the very file
    // that gets mapped, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      ::close(fd);
      return std::nullopt;
    }
    MappedFile file;
    file.size_ = static_cast<size_t>(st.st_size);
    // The modification time is joined into nanoseconds: 5 s and 7 ns become 5000000007.
    // CheckEmbeddedSignature holds this identity against the one its streamed digests were made
    // for.
    file.identity_ = FileIdentity{st.st_dev, st.st_ino, st.st_size,
                                  int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    // mmap refuses a length of zero, so an empty file keeps a null pointer and size 0, and the
    // destructor then has nothing to unmap.
    if (file.size_ > 0) {
      void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        error = errno;
        ::close(fd);
        return std::nullopt;
      }
      file.data_ = static_cast<const unsigned char*>(data);
    }
    ::close(fd);
    // The mapping stays valid after its descriptor is closed.
    return file;
  }
  // Empties the source, so that one object alone unmaps the memory. Open needs this move to place
  // its local object in the returned optional.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), identity_(other.identity_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  // Valid only while this object lives; every span cut from it shares that limit.
  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  // The file as it was opened.
  const FileIdentity& identity() const { return identity_; }

 private:
  MappedFile() = default;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  FileIdentity identity_;
};

// Builds any verdict whose last_error is 0. VerifySigner uses it for the successful one too, with
// kTrustSuccess.
SignatureCheck Fail(uint32_t result, std::string reason, std::string signer = {}) {
  return SignatureCheck{result, 0, std::move(signer), std::move(reason)};
}
SignatureCheck Unsigned(std::string reason) {
  return SignatureCheck{kTrustNoSignature, kTrustNoSignature, {}, std::move(reason)};
}
// The result still reads as "no signature"; last_error alone tells the log that a block was
// announced but lies outside the file.
SignatureCheck BlockOutsideFile(std::string reason) {
  return SignatureCheck{kTrustNoSignature, kCryptFileError, {}, std::move(reason)};
}
SignatureCheck BlockUnreadable(std::string reason) {
  return SignatureCheck{kTrustNoSignature, kCryptBadMessage, {}, std::move(reason)};
}

// The caller must have checked that four bytes exist at `at`. The top byte is widened to unsigned
// before its shift, as a value of 0x80 or more would otherwise reach the sign bit of an int. Bytes
// 80 00 00 00 give 128.
uint32_t Le32(std::span<const unsigned char> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Needs two bytes at `at`, checked by the caller. Bytes 0B 01 give 0x10b.
uint16_t Le16(std::span<const unsigned char> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// One DER element: single-byte tag, definite length.
struct Tlv {
  unsigned char tag = 0;
  // Both spans point into the input and copy nothing. `value` is the content alone; `whole`
  // includes tag and length, so its size is the distance to the next element.
  std::span<const unsigned char> value;
  std::span<const unsigned char> whole;
};

// Reads the element at the start of `in` and ignores what follows it. 30 03 has a two-byte header
// and a length of 3; 30 82 01 0A has two length bytes, so the header is 4 bytes and the length
// 0x010A = 266.
std::optional<Tlv> ReadTlv(std::span<const unsigned char> in) {
  // Low five bits all set announce a tag that goes on in further bytes, which this reader does not
  // take.
  if (in.size() < 2 || (in[0] & 0x1f) == 0x1f) return std::nullopt;
  size_t header = 2;
  size_t length = in[1];
  if (length & 0x80) {
    const size_t count = length & 0x7f;
    // A count of 0 means indefinite length, which DER forbids. At most four length bytes keep the
    // value within 32 bits, and the size check must come before the loop reads them.
    if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    header += count;
  }
  // The header is known to fit by now, so the subtraction cannot wrap.
  if (length > in.size() - header) return std::nullopt;
  return Tlv{in[0], in.subspan(header, length), in.subspan(0, header + length)};
}

// The trust anchors. Publisher files named in the settings replace the
// system's store: the publisher is pinned.
struct Anchors {
  // Null when the store could not be allocated; VerifySigner checks this before using it.
  StorePtr store;
  bool pinned = false;
  std::vector<std::string> unreadable;  // named files that gave no certificate
};

Anchors TrustAnchors(const std::vector<std::string>& trusted_files) {
  Anchors anchors;
  anchors.store.reset(X509_STORE_new());
  if (!anchors.store) return anchors;
  for (const std::string& file : trusted_files) {
    if (file.empty()) continue;
    // Set before the load is tried, so a named file that cannot be read still keeps the system's
    // store out. When none of the named files can be read, the store stays empty and no chain can
    // end in it.
    anchors.pinned = true;
    if (X509_STORE_load_file(anchors.store.get(), file.c_str()) != 1) {
      anchors.unreadable.push_back(file);
    }
  }
  // Failed loads leave entries in OpenSSL's error queue of this thread, where a later caller could
  // take them for its own.
  ERR_clear_error();
  // By default OpenSSL wants a chain to end in a self-signed certificate. The partial-chain flag
  // lets it end at any certificate in the store, which a pinned signer or intermediate without its
  // root depends on.
  if (anchors.pinned) {
    // A publisher certificate named in the settings is an anchor of its own.
    X509_STORE_set_flags(anchors.store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  } else {
    platform::LoadSystemCaCertificates(anchors.store.get());
  }
  return anchors;
}

// Completes a sentence that begins with the signer's name, and adds each unreadable file, since a
// mistyped path otherwise looks just like a foreign package.
std::string NoAnchorAdvice(const Anchors& anchors) {
  std::string advice =
      anchors.pinned ? "chains to no trusted publisher: the package is not the publisher's; the publisher signs"
                       " with its own certificate, under a root trusted_publishers names"
                     : "chains to no CA of the system's store: name its root in trusted_publishers";
  for (const std::string& file : anchors.unreadable) {
    advice += " (trusted_publishers file " + file + " holds no readable certificate)";
  }
  return advice;
}

// The issuer's name of a certificate, as CertificateSubject writes names.
std::string IssuerOf(const X509* cert) {
  const std::string name = cert == nullptr ? std::string() : NameText(X509_get_issuer_name(cert));
  return name.empty() ? "(unknown)" : name;
}

// A certificate of the signer's chain, named for a reason.
std::string InChain(const std::string& at, const std::string& signer) {
  // Compares subject texts, not certificates. With signer "CN=Acme", a stop at "CN=Mid" reads
  // "certificate CN=Mid above signer CN=Acme"; a stop at the signer, or at an unnamed certificate,
  // reads "signer CN=Acme".
  return at == signer || at.empty() ? "signer " + signer
                                    : "certificate " + at + " above signer " + signer;
}

// The failed chain's result and its reason.
SignatureCheck ChainFailure(X509_STORE_CTX* ctx, const std::string& signer,
                            const Anchors& anchors) {
  // The context keeps its own error code and the certificate where verification stopped, apart
  // from the error queue. That is why VerifySigner may clear the queue before it calls this.
  const int error = X509_STORE_CTX_get_error(ctx);
  const std::string at = CertificateSubject(X509_STORE_CTX_get_current_cert(ctx));
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return Fail(kCertExpired, InChain(at, signer) + " has expired", signer);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Fail(kCertExpired, InChain(at, signer) + " is not valid yet", signer);
    // All three codes mean that an issuer was not found. Where the chain stopped then decides
    // which hint helps the publisher.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: {
      std::string reason = "signer " + signer + " " + NoAnchorAdvice(anchors);
      const X509* stop = X509_STORE_CTX_get_current_cert(ctx);
      if (at != signer && !at.empty()) {
        // The chain reached a certificate the signature carries: the
        // intermediates were given, and the issuer above is not trusted.
        reason += "; the chain ends at " + at + ", whose issuer " + IssuerOf(stop) +
                  " is neither trusted nor carried in the signature";
      } else {
        // Nothing above the signer was carried: when its issuer is the
        // publisher's intermediate, the signature lacks it.
        const STACK_OF(X509)* carried = X509_STORE_CTX_get0_untrusted(ctx);
        // The carried stack is the signature's own certificate list, which includes the signer. A
        // count of 1 therefore means that no intermediate came along; with more, the hint about
        // missing ones would mislead and is left out.
        if (carried == nullptr || sk_X509_num(carried) <= 1) {
          reason += "; its issuer " + IssuerOf(stop) +
                    " is not carried in the signature (when that is an intermediate, give sign-package its "
                    "intermediates)";
        }
      }
      return Fail(kCertUntrustedRoot, reason, signer);
    }
    // The chain is complete here but ends in a self-signed certificate outside the store, so no
    // hint about missing intermediates is added.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return Fail(kCertUntrustedRoot, "signer " + signer + " " + NoAnchorAdvice(anchors), signer);
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_CERT_UNTRUSTED:
      return Fail(kTrustExplicitDistrust, InChain(at, signer) + " is marked as distrusted", signer);
    default:
      return Fail(kTrustSubjectNotTrusted,
                  InChain(at, signer) + " does not verify: " + X509_verify_cert_error_string(error),
                  signer);
  }
}

// The signer may sign code: its extended key usage names codeSigning, and
// no certificate above it restricts its usages to others.
std::optional<SignatureCheck> UsageFailure(X509* signer_cert, STACK_OF(X509) * chain,
                                           const std::string& signer) {
  const uint32_t flags = X509_get_extension_flags(signer_cert);
  // Must come before the next test: for a certificate without this extension,
  // X509_get_extended_key_usage returns all bits set, and the codeSigning bit would seem present.
  if (!(flags & EXFLAG_XKUSAGE)) {
    return Fail(
        kCertWrongUsage,
        "signer " + signer + " carries no extended key usage: a package signer needs codeSigning",
        signer);
  }
  // The signer has to name codeSigning itself; anyExtendedKeyUsage, accepted further up the chain,
  // does not do here.
  if (!(X509_get_extended_key_usage(signer_cert) & XKU_CODE_SIGN)) {
    return Fail(kCertWrongUsage,
                "signer " + signer + " may not sign code: its extended key usage lacks codeSigning",
                signer);
  }
  // Key usage is optional: a signer without the extension passes, while one that has it must
  // include digitalSignature.
  if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(signer_cert) & KU_DIGITAL_SIGNATURE)) {
    return Fail(kCertWrongUsage,
                "signer " + signer + " may not sign: its key usage lacks digitalSignature", signer);
  }
  // Index 0 is the signer, judged above. A certificate higher up that has no extended key usage
  // restricts nothing and passes; a chain of one certificate skips the loop.
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    X509* above = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(above) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(above) & (XKU_CODE_SIGN | XKU_ANYEKU))) {
      return Fail(kCertWrongUsage,
                  "certificate " + CertificateSubject(above) + " above signer " + signer +
                      " restricts its usages to others than code signing",
                  signer);
    }
  }
  return std::nullopt;
}

// The certificate the signature names as its signer; null when it names
// none the block carries.
X509* SignerOf(PKCS7* p7) {
  // The stack is freed on return, but the certificate in it belongs to `p7` and stays valid as
  // long as that does. Callers must neither free it nor keep it longer.
  SignerStackPtr signers(PKCS7_get0_signers(p7, nullptr, 0));
  ERR_clear_error();
  if (!signers || sk_X509_num(signers.get()) < 1) return nullptr;
  return sk_X509_value(signers.get(), 0);
}

// The name of a digest too weak to sign a package with (collisions can be
// made for MD5 and SHA-1, and the older ones are weaker still); nullopt for
// one that is accepted.
std::optional<std::string> WeakDigest(int nid) {
  // Lists what is refused, so SHA-256 and its longer relatives reach the default. It serves both
  // the digest each signer names and the file digest inside a PE signature.
  switch (nid) {
    case NID_md2:
      return "MD2";
    case NID_md4:
      return "MD4";
    case NID_md5:
      return "MD5";
    case NID_md5_sha1:
      return "MD5-SHA1";
    case NID_sha:
      return "SHA-0";
    case NID_sha1:
      return "SHA-1";
    case NID_mdc2:
      return "MDC2";
    default:
      return std::nullopt;
  }
}

SignatureCheck WeakDigestFailure(const std::string& where, const std::string& digest,
                                 const std::string& signer) {
  // `where` opens the sentence, as in "the signature of CN=Acme uses the digest SHA-1, which is
  // refused".
  return Fail(kTrustBadDigest,
              where + " uses the digest " + digest +
                  ", which is refused: a package must be signed with SHA-256 or a stronger digest",
              signer);
}

using ChainedBioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// The signers' signatures checked against the content's digest in
// `content_digest` (its state over the whole content), as PKCS7_verify would
// check them after reading the content: OpenSSL finds the digest in a
// digest BIO of the chain it is given. False when a signature does not match
// or a signer names another digest.
bool SignaturesMatchDigest(PKCS7* p7, const EVP_MD_CTX* content_digest) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) < 1) return false;
  SignerStackPtr signers(PKCS7_get0_signers(p7, nullptr, 0));
  ERR_clear_error();
  // The loop below pairs signer infos with certificates by index, which holds only when both lists
  // have the same length.
  if (!signers || sk_X509_num(signers.get()) != sk_PKCS7_SIGNER_INFO_num(infos)) return false;
  ChainedBioPtr chain(BIO_new(BIO_f_md()));
  BIO* sink = BIO_new(BIO_s_null());
  // Until BIO_push joins them, the sink has no owner and must be freed by hand; afterwards `chain`
  // frees both.
  if (!chain || sink == nullptr) {
    BIO_free(sink);
    return false;
  }
  BIO_push(chain.get(), sink);
  EVP_MD_CTX* state = nullptr;
  // BIO_set_md gives the BIO the digest type by which OpenSSL will look it up, and the copy then
  // replaces its fresh state with the finished one. Nothing is ever written through the chain.
  // `state` belongs to the BIO and must not be freed.
  if (BIO_set_md(chain.get(), EVP_MD_CTX_get0_md(content_digest)) != 1 || BIO_get_md_ctx(chain.get(), &state) != 1 ||
      state == nullptr || EVP_MD_CTX_copy_ex(state, content_digest) != 1) {
    ERR_clear_error();
    return false;
  }
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    // OpenSSL finishes a copy of the state, so the same chain serves every signer in turn. One
    // mismatch fails the whole signature.
    if (PKCS7_signatureVerify(chain.get(), p7, sk_PKCS7_SIGNER_INFO_value(infos, i), sk_X509_value(signers.get(), i)) !=
        1) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

// Checks the signature over `content` (the bytes the signer's digest
// covers), then the signer's chain and its permission to sign code. With
// `content_digest` (the digest's state over the content, of the digest the
// signature names), the content is not read again.
SignatureCheck VerifySigner(PKCS7* p7, std::span<const unsigned char> content,
                            const std::vector<std::string>& trusted_files,
                            const EVP_MD_CTX* content_digest = nullptr) {
  // The content goes to BIO_new_mem_buf, whose length is an int; this check makes the cast below
  // lossless.
  if (content.size() > static_cast<size_t>(INT_MAX)) {
    return BlockOutsideFile("the signed content is too large");
  }
  X509* signer_cert = SignerOf(p7);
  if (signer_cert == nullptr) {
    return Fail(kTrustBadDigest, "the signature carries no certificate of its signer");
  }
  const std::string signer = CertificateSubject(signer_cert);
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  // Looks at every signer info before any signature is checked, so a weak digest is reported as
  // such even when the signature would match.
  for (int i = 0; infos != nullptr && i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    const PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, i);
    if (info == nullptr || info->digest_alg == nullptr) continue;
    if (auto weak = WeakDigest(OBJ_obj2nid(info->digest_alg->algorithm))) {
      return WeakDigestFailure("the signature of " + signer, *weak, signer);
    }
  }
  Anchors anchors = TrustAnchors(trusted_files);
  if (!anchors.store) return Fail(kTrustSubjectNotTrusted, "out of memory", signer);
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) return Fail(kTrustSubjectNotTrusted, "out of memory", signer);
  // PKCS7_NOVERIFY leaves out the chain check but not the signature check; the chain is verified
  // separately below, so that a changed file and an untrusted signer get different results.
  // PKCS7_BINARY keeps the bytes from being treated as text.
  const bool matches = content_digest != nullptr
                           ? SignaturesMatchDigest(p7, content_digest)
                           : PKCS7_verify(p7, nullptr, anchors.store.get(), data.get(), nullptr,
                                          PKCS7_NOVERIFY | PKCS7_BINARY) == 1;
  if (!matches) {
    ERR_clear_error();
    return Fail(
        kTrustBadDigest,
        "the signature of " + signer +
            " does not match the file: it was changed after signing, or the signature is damaged",
        signer);
  }

  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx ||
      X509_STORE_CTX_init(ctx.get(), anchors.store.get(), signer_cert, p7->d.sign->cert) != 1) {
    return Fail(kTrustSubjectNotTrusted, "out of memory", signer);
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    ERR_clear_error();
    return ChainFailure(ctx.get(), signer, anchors);
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  if (auto failure = UsageFailure(signer_cert, chain, signer)) return *failure;
  // A verified chain runs from the signer to its anchor, so the last entry is what made it
  // trusted. The signer can be that entry itself when its own certificate is in the store.
  const std::string anchor = CertificateSubject(sk_X509_value(chain, sk_X509_num(chain) - 1));
  std::string reason = "signer " + signer;
  if (anchor == signer && sk_X509_num(chain) == 1) {
    reason += " is itself a trusted publisher";
  } else if (anchors.pinned) {
    reason += " chains to the trusted publisher " + anchor;
  } else {
    reason += " chains to " + anchor + " of the system's CA store";
  }
  SignatureCheck verified = Fail(kTrustSuccess, reason, signer);
  // True when the caller supplied a digest state, whichever way the content was first read.
  verified.streamed_digest = content_digest != nullptr;
  return verified;
}

// The PKCS#7 signed data at the start of `der` and how many bytes it spans.
struct Decoded {
  Pkcs7Ptr p7;
  // Bytes the decoder consumed. Callers compare this with the block's length to find data behind
  // the signature.
  size_t size = 0;
};

Decoded DecodeSignedData(std::span<const unsigned char> der) {
  if (der.size() > static_cast<size_t>(LONG_MAX)) return {};
  const unsigned char* p = der.data();
  // d2i_PKCS7 moves `p` past what it decoded, which gives the size; trailing bytes are no error
  // here and are left to the callers.
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  // `d` is a union, so the type is tested before d.sign is read. Callers rely on d.sign and its
  // contents being non-null whenever `p7` is set.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr ||
      p7->d.sign->contents == nullptr) {
    return {};
  }
  return {std::move(p7), static_cast<size_t>(p - der.data())};
}

std::string Bytes(size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The state of the digest the signature names over the first `content_size`
// bytes of the file, carried on from the streamed state nearest before
// them; null when the signers use another digest or no state is kept there.
MdCtxPtr StreamedContentDigest(PKCS7* p7, std::span<const unsigned char> file, size_t content_size,
                               const FileDigests& digests) {
  // SHA-256 is the digest whose streamed states are used; without them the result is null, and
  // VerifySigner reads the content instead of failing.
  const DigestStream* stream = digests.sha256.get();
  if (stream == nullptr) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) < 1) return nullptr;
  // One state can serve only signers that all use its digest, so a single different one sends the
  // check back to reading the content.
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    const PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, i);
    if (info == nullptr || info->digest_alg == nullptr ||
        OBJ_obj2nid(info->digest_alg->algorithm) != EVP_MD_get_type(stream->md())) {
      return nullptr;
    }
  }
  int64_t at = 0;
  // With 1000 bytes of content and a state kept at 768, for example, only the last 232 bytes are
  // hashed from the mapping.
  const EVP_MD_CTX* saved = stream->StateAtOrBefore(static_cast<int64_t>(content_size), &at);
  if (saved == nullptr || at < 0 || static_cast<size_t>(at) > content_size) return nullptr;
  MdCtxPtr state(EVP_MD_CTX_new());
  // Works on a copy, because the saved state belongs to the stream and further updates would spoil
  // it.
  if (!state || EVP_MD_CTX_copy_ex(state.get(), saved) != 1 ||
      EVP_DigestUpdate(state.get(), file.data() + at, content_size - static_cast<size_t>(at)) != 1) {
    return nullptr;
  }
  return state;
}

SignatureCheck CheckAppended(std::span<const unsigned char> file,
                             const std::vector<std::string>& trusted_files, const FileDigests* digests) {
  // The tail is 28 marker bytes plus 12 trailer bytes, 40 in all. The caller has already matched
  // the marker and made sure the file is at least that long, so the subtraction cannot wrap.
  const size_t tail = kAppendedSignatureMarker.size() + kAppendedSignatureTrailerSize;
  const auto trailer = file.subspan(file.size() - tail, kAppendedSignatureTrailerSize);
  if (trailer[2] != 2) {
    return BlockUnreadable("the signature trailer names no PKCS#7 signature (id type " +
                           std::to_string(trailer[2]) + ")");
  }
  // The signature does not cover the trailer, so its fixed bytes are held to their exact values;
  // otherwise they could change without the digest noticing.
  for (size_t i = 0; i < 8; ++i) {
    if (i != 2 && trailer[i] != 0) {
      return Fail(kTrustBadDigest,
                  "the signature trailer carries a non-zero byte where its format has zeros");
    }
  }
  const size_t length = (static_cast<size_t>(trailer[8]) << 24) | (trailer[9] << 16) |
                        (trailer[10] << 8) | trailer[11];
  if (length == 0 || length > file.size() - tail) {
    return BlockOutsideFile("the signature length in the trailer (" + Bytes(length) +
                            ") does not fit in the file");
  }
  // In a file of 10000 bytes with a 1500-byte signature, the content is 10000 - 40 - 1500 = 8460
  // bytes, and the block starts right there.
  const size_t content_size = file.size() - tail - length;
  Decoded signature = DecodeSignedData(file.subspan(content_size, length));
  if (!signature.p7) return BlockUnreadable("the signature block is no PKCS#7 signed data");
  const std::string signer = CertificateSubject(SignerOf(signature.p7.get()));
  // The decoder is given `length` bytes and cannot consume more, so the difference in the message
  // does not wrap.
  if (signature.size != length) {
    return Fail(kTrustBadDigest,
                "the signature block holds " + Bytes(length - signature.size) +
                    " after its signature that nothing signs",
                signer);
  }
  // With content of its own, a signature could be valid and yet say nothing about the bytes of
  // this file.
  if (!PKCS7_get_detached(signature.p7.get())) {
    return Fail(kTrustBadDigest,
                "the signature carries content of its own instead of signing the file", signer);
  }
  const MdCtxPtr streamed =
      digests != nullptr ? StreamedContentDigest(signature.p7.get(), file, content_size, *digests) : nullptr;
  return VerifySigner(signature.p7.get(), file.first(content_size), trusted_files, streamed.get());
}

// Where the PE headers put the checksum, the certificate table's directory
// entry and the table itself; nullopt when the file is no PE file.
struct PeLayout {
  // All four are offsets or sizes in the file, not memory addresses. The table's two come straight
  // from the header and are not checked until CheckPe.
  size_t checksum = 0;
  size_t security_entry = 0;
  size_t table_offset = 0;
  size_t table_size = 0;
};

std::optional<PeLayout> ReadPeLayout(std::span<const unsigned char> f) {
  // The DOS header takes 64 bytes, and its field at 0x3c, read next, gives the offset of the PE
  // header.
  if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') return std::nullopt;
  const size_t pe = Le32(f, 0x3c);
  // Testing `pe` against the size first keeps the subtraction from wrapping. The 24 bytes are the
  // 4-byte "PE" mark and the 20-byte COFF header.
  if (pe > f.size() || f.size() - pe < 24 || std::memcmp(&f[pe], "PE\0\0", 4) != 0) {
    return std::nullopt;
  }
  const size_t optional_size = Le16(f, pe + 20);
  const size_t opt = pe + 24;
  if (opt + 2 > f.size()) return std::nullopt;
  size_t directories;
  // The magic tells PE32 (0x10b) from PE32+ (0x20b), whose wider fields move the directories from
  // 96 to 112 bytes into the optional header.
  switch (Le16(f, opt)) {
    case 0x10b:
      directories = opt + 96;
      break;
    case 0x20b:
      directories = opt + 112;
      break;
    default:
      return std::nullopt;
  }
  // The certificate table is directory 4, each entry being 8 bytes: for PE32+ that is 112 + 32 =
  // 144 bytes into the optional header.
  const size_t entry = directories + 4 * 8;
  // The count of directories sits just before them and must be at least 5 for index 4 to exist. It
  // is read last, after the bounds tests have shown that it lies inside the file.
  if (entry + 8 > opt + optional_size || entry + 8 > f.size() || Le32(f, directories - 4) < 5) {
    return std::nullopt;
  }
  // The checksum lies 64 bytes into the optional header in both formats.
  return PeLayout{opt + 64, entry, Le32(f, entry), Le32(f, entry + 4)};
}

// The certificate table holds one WIN_CERTIFICATE whose signature ends at
// `signature_end` (from the table's start), then nothing but zero padding
// to 8 bytes. The reason when it holds more; nullopt when it is exact.
std::optional<std::string> PeTableSurplus(std::span<const unsigned char> table, size_t entry_length,
                                          size_t signature_end) {
  // Rounds up to a multiple of 8: a signature ending at 1501 allows an entry and a table of up to
  // 1504 bytes.
  const size_t padded = (signature_end + 7) & ~size_t{7};
  if (entry_length > padded) {
    return "the WIN_CERTIFICATE's length covers " + Bytes(entry_length - padded) +
           " beyond its signature and padding";
  }
  if (table.size() > padded) {
    const auto rest = table.subspan(padded);
    // Recognizing a second entry only makes the message clearer; surplus of any kind is refused.
    // The size test keeps the two reads within `rest`.
    if (rest.size() >= 8 && Le32(rest, 0) >= 8 && Le16(rest, 6) == 2) {
      return std::string("the certificate table holds a second WIN_CERTIFICATE");
    }
    return "the certificate table holds " + Bytes(rest.size()) +
           " after its WIN_CERTIFICATE and padding";
  }
  // The table ends at `padded` at the latest by now, so this looks at seven bytes at most.
  for (size_t i = signature_end; i < table.size(); ++i) {
    if (table[i] != 0) return std::string("the padding after the signature holds non-zero bytes");
  }
  return std::nullopt;
}

SignatureCheck CheckPe(std::span<const unsigned char> f, const PeLayout& pe,
                       const std::vector<std::string>& trusted_files) {
  if (pe.table_size == 0)
    return Unsigned("the PE file's certificate table is empty: it carries no signature");
  // The table must start behind its own directory entry, which keeps the digest ranges below in
  // rising order. The offset is compared with the file size before it is subtracted, and 8 bytes
  // are the WIN_CERTIFICATE header.
  if (pe.table_offset < pe.security_entry + 8 || pe.table_offset > f.size() ||
      pe.table_size > f.size() - pe.table_offset || pe.table_size < 8) {
    return BlockOutsideFile("the PE certificate table does not lie inside the file");
  }
  const auto table = f.subspan(pe.table_offset, pe.table_size);
  const size_t length = Le32(table, 0);
  // The entry's length counts its own 8-byte header, so anything smaller would make `length - 8`
  // wrap.
  if (length < 8 || length > table.size()) {
    return BlockOutsideFile("the WIN_CERTIFICATE's length does not fit in its certificate table");
  }
  if (Le16(table, 6) != 2) {  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
    return BlockUnreadable("the WIN_CERTIFICATE holds no PKCS#7 signed data");
  }
  Decoded signature = DecodeSignedData(table.subspan(8, length - 8));
  if (!signature.p7) return BlockUnreadable("the WIN_CERTIFICATE holds no PKCS#7 signed data");
  PKCS7* p7 = signature.p7.get();
  const std::string signer = CertificateSubject(SignerOf(p7));
  if (auto surplus = PeTableSurplus(table, length, 8 + signature.size)) {
    return Fail(kTrustBadDigest,
                *surplus + ": only zero padding to 8 bytes may follow the signature", signer);
  }
  // The signed content must be Authenticode's SpcIndirectDataContent.
  const auto not_authenticode = [] {
    return BlockUnreadable("the PE signature is no Authenticode signature");
  };
  char oid[64] = {};
  // The final 1 asks for the numeric form, so the comparison does not depend on whether OpenSSL
  // has a name for this type.
  OBJ_obj2txt(oid, sizeof oid, p7->d.sign->contents->type, 1);
  ASN1_TYPE* indirect = p7->d.sign->contents->d.other;
  if (std::strcmp(oid, "1.3.6.1.4.1.311.2.1.4") != 0 || indirect == nullptr ||
      indirect->type != V_ASN1_SEQUENCE || indirect->value.sequence == nullptr) {
    return not_authenticode();
  }
  // SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }
  const std::span<const unsigned char> encoded(
      indirect->value.sequence->data, static_cast<size_t>(indirect->value.sequence->length));
  const auto outer = ReadTlv(encoded);
  if (!outer || outer->tag != 0x30) return not_authenticode();
  // Steps through siblings by size: `data` is skipped unread, DigestInfo follows it, and inside
  // that the digest follows the algorithm. ReadTlv keeps each element within its parent, so the
  // subspans stay in range.
  const auto data = ReadTlv(outer->value);
  if (!data) return not_authenticode();
  const auto digest_info = ReadTlv(outer->value.subspan(data->whole.size()));
  if (!digest_info || digest_info->tag != 0x30) return not_authenticode();
  const auto algorithm = ReadTlv(digest_info->value);
  if (!algorithm || algorithm->tag != 0x30) return not_authenticode();
  const auto digest = ReadTlv(digest_info->value.subspan(algorithm->whole.size()));
  const auto oid_tlv = ReadTlv(algorithm->value);
  if (!digest || digest->tag != 0x04 || !oid_tlv || oid_tlv->tag != 0x06) return not_authenticode();
  // d2i_ASN1_OBJECT expects tag and length too, hence `whole` and not `value`. It moves the
  // pointer it is given, so a separate variable is passed.
  const unsigned char* oid_bytes = oid_tlv->whole.data();
  ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &oid_bytes, static_cast<long>(oid_tlv->whole.size())));
  const EVP_MD* md = object ? EVP_get_digestbynid(OBJ_obj2nid(object.get())) : nullptr;
  if (md == nullptr)
    return Fail(kTrustBadDigest, "the PE signature names an unknown digest", signer);
  // This digest covers the file and is named in the signed content; the one a signer uses over
  // that content is a separate choice, tested in VerifySigner.
  if (auto weak = WeakDigest(EVP_MD_type(md))) {
    return WeakDigestFailure("the PE file's digest signed by " + signer, *weak, signer);
  }

  // The file's digest leaves out the checksum, the certificate table's
  // directory entry and the table itself.
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // With the checksum at 216, the directory entry at 296 and a 1504-byte table at 4096 in a file
  // of 5600 bytes, the ranges are 0-216, 220-296, 304-4096 and an empty last one, which the loop
  // skips. Bytes behind the table would be hashed.
  const std::pair<size_t, size_t> ranges[] = {
      {0, pe.checksum},
      {pe.checksum + 4, pe.security_entry},
      {pe.security_entry + 8, pe.table_offset},
      {pe.table_offset + pe.table_size, f.size()},
  };
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  for (const auto& [from, to] : ranges) {
    if (ok && to > from) ok = EVP_DigestUpdate(ctx.get(), f.data() + from, to - from) == 1;
  }
  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computed_size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), computed, &computed_size) == 1;
  // The sizes are compared first because the length of the signed digest comes from the file and
  // may differ from what memcmp would read.
  if (!ok || computed_size != digest->value.size() ||
      std::memcmp(computed, digest->value.data(), computed_size) != 0) {
    return Fail(kTrustBadDigest,
                "the PE file's digest differs from the one signed by " + signer +
                    ": it was changed after signing",
                signer);
  }
  // The signer signed the content of the SpcIndirectDataContent sequence.
  return VerifySigner(p7, outer->value, trusted_files);
}

}  // namespace

SignatureCheck CheckEmbeddedSignature(const std::string& path,
                                      const std::vector<std::string>& trusted_files,
                                      const FileDigests* digests) {
  int error = 0;
  const auto file = MappedFile::Open(path, error);
  // `file` owns the mapping and stays in scope until every check below has returned.
  if (!file) {
    return SignatureCheck{kTrustNoSignature,
                          kTrustSubjectFormUnknown,
                          {},
                          std::string("the file cannot be read: ") + std::strerror(error)};
  }
  const auto bytes = file->bytes();
  const size_t tail = kAppendedSignatureMarker.size() + kAppendedSignatureTrailerSize;
  // The marker is looked for before the PE headers, so a PE file that ends in it is judged by its
  // appended signature. The size test guards the pointer arithmetic here and the offsets in
  // CheckAppended.
  if (bytes.size() >= tail &&
      std::memcmp(bytes.data() + bytes.size() - kAppendedSignatureMarker.size(),
                  kAppendedSignatureMarker.data(), kAppendedSignatureMarker.size()) == 0) {
    // Digests finished for another file, or before the file changed, are
    // not this file's.
    const bool streamed = digests != nullptr && digests->Describes(file->identity());
    return CheckAppended(bytes, trusted_files, streamed ? digests : nullptr);
  }
  if (const auto pe = ReadPeLayout(bytes)) return CheckPe(bytes, *pe, trusted_files);
  return Unsigned("the file carries no signature: sign it with sign-package");
}

}  // namespace platform
