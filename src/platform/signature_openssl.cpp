#include "platform/signature.h"
#include "platform/openssl_handles.h"
#include "platform/system_ca.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace platform {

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

using openssl::BioPtr;
using openssl::Deleter;
using openssl::Pkcs7Ptr;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
struct SignerStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using SignerStackPtr = std::unique_ptr<STACK_OF(X509), SignerStackFree>;

// The file's bytes, mapped read-only (packages can be large).
class MappedFile {
 public:
  static std::optional<MappedFile> Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    MappedFile file;
    file.size_ = static_cast<size_t>(st.st_size);
    if (file.size_ > 0) {
      void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        ::close(fd);
        return std::nullopt;
      }
      file.data_ = static_cast<const unsigned char*>(data);
    }
    ::close(fd);
    return file;
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

constexpr SignatureCheck Fail(uint32_t result, uint32_t last_error = 0) {
  return SignatureCheck{result, last_error};
}
constexpr SignatureCheck kUnsigned = Fail(kTrustNoSignature, kTrustNoSignature);
constexpr SignatureCheck kBlockOutsideFile = Fail(kTrustNoSignature, kCryptFileError);
constexpr SignatureCheck kBlockUnreadable = Fail(kTrustNoSignature, kCryptBadMessage);

uint32_t Le32(std::span<const unsigned char> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(std::span<const unsigned char> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// One DER element: single-byte tag, definite length.
struct Tlv {
  unsigned char tag = 0;
  std::span<const unsigned char> value;
  std::span<const unsigned char> whole;
};

std::optional<Tlv> ReadTlv(std::span<const unsigned char> in) {
  if (in.size() < 2 || (in[0] & 0x1f) == 0x1f) return std::nullopt;
  size_t header = 2;
  size_t length = in[1];
  if (length & 0x80) {
    const size_t count = length & 0x7f;
    if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    header += count;
  }
  if (length > in.size() - header) return std::nullopt;
  return Tlv{in[0], in.subspan(header, length), in.subspan(0, header + length)};
}

// The trust anchors: the system store and the configured publisher files.
StorePtr TrustStore(const std::vector<std::string>& trusted_files) {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  platform::LoadSystemCaCertificates(store.get());
  for (const std::string& file : trusted_files) {
    if (!file.empty()) X509_STORE_load_file(store.get(), file.c_str());
  }
  // A publisher certificate named in the settings is an anchor of its own.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

uint32_t ResultOfChainError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kCertExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return kCertUntrustedRoot;
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kTrustExplicitDistrust;
    default:
      return kTrustSubjectNotTrusted;
  }
}

// Checks the signature over `content` (the bytes the signer's digest
// covers), then the signer's chain and its permission to sign code.
SignatureCheck VerifySigner(PKCS7* p7, std::span<const unsigned char> content,
                            const std::vector<std::string>& trusted_files) {
  if (content.size() > static_cast<size_t>(INT_MAX)) return kBlockOutsideFile;
  StorePtr store = TrustStore(trusted_files);
  if (!store) return Fail(kTrustSubjectNotTrusted);
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) return Fail(kTrustSubjectNotTrusted);
  if (PKCS7_verify(p7, nullptr, store.get(), data.get(), nullptr,
                   PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    return Fail(kTrustBadDigest);
  }
  SignerStackPtr signers(PKCS7_get0_signers(p7, nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) < 1) return Fail(kTrustBadDigest);
  X509* signer = sk_X509_value(signers.get(), 0);

  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert) != 1) {
    return Fail(kTrustSubjectNotTrusted);
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    return Fail(ResultOfChainError(X509_STORE_CTX_get_error(ctx.get())));
  }
  const uint32_t flags = X509_get_extension_flags(signer);
  if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN)) {
    return Fail(kCertWrongUsage);
  }
  if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE)) {
    return Fail(kCertWrongUsage);
  }
  return Fail(kTrustSuccess);
}

Pkcs7Ptr DecodeSignedData(std::span<const unsigned char> der) {
  if (der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr ||
      p7->d.sign->contents == nullptr) {
    return nullptr;
  }
  return p7;
}

SignatureCheck CheckAppended(std::span<const unsigned char> file,
                             const std::vector<std::string>& trusted_files) {
  const size_t tail = kAppendedSignatureMarker.size() + kAppendedSignatureTrailerSize;
  const auto trailer = file.subspan(file.size() - tail, kAppendedSignatureTrailerSize);
  if (trailer[2] != 2) return kBlockUnreadable;
  const size_t length = (static_cast<size_t>(trailer[8]) << 24) | (trailer[9] << 16) |
                        (trailer[10] << 8) | trailer[11];
  if (length == 0 || length > file.size() - tail) return kBlockOutsideFile;
  const size_t content_size = file.size() - tail - length;
  Pkcs7Ptr p7 = DecodeSignedData(file.subspan(content_size, length));
  if (!p7) return kBlockUnreadable;
  return VerifySigner(p7.get(), file.first(content_size), trusted_files);
}

// Where the PE headers put the checksum, the certificate table's directory
// entry and the table itself; nullopt when the file is no PE file.
struct PeLayout {
  size_t checksum = 0;
  size_t security_entry = 0;
  size_t table_offset = 0;
  size_t table_size = 0;
};

std::optional<PeLayout> ReadPeLayout(std::span<const unsigned char> f) {
  if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') return std::nullopt;
  const size_t pe = Le32(f, 0x3c);
  if (pe > f.size() || f.size() - pe < 24 || std::memcmp(&f[pe], "PE\0\0", 4) != 0) {
    return std::nullopt;
  }
  const size_t optional_size = Le16(f, pe + 20);
  const size_t opt = pe + 24;
  if (opt + 2 > f.size()) return std::nullopt;
  size_t directories;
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
  const size_t entry = directories + 4 * 8;
  if (entry + 8 > opt + optional_size || entry + 8 > f.size() ||
      Le32(f, directories - 4) < 5) {
    return std::nullopt;
  }
  return PeLayout{opt + 64, entry, Le32(f, entry), Le32(f, entry + 4)};
}

SignatureCheck CheckPe(std::span<const unsigned char> f, const PeLayout& pe,
                       const std::vector<std::string>& trusted_files) {
  if (pe.table_size == 0) return kUnsigned;
  if (pe.table_offset < pe.security_entry + 8 || pe.table_offset > f.size() ||
      pe.table_size > f.size() - pe.table_offset || pe.table_size < 8) {
    return kBlockOutsideFile;
  }
  const size_t length = Le32(f, pe.table_offset);
  if (length < 8 || length > pe.table_size) return kBlockOutsideFile;
  if (Le16(f, pe.table_offset + 6) != 2) return kBlockUnreadable;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
  Pkcs7Ptr p7 = DecodeSignedData(f.subspan(pe.table_offset + 8, length - 8));
  if (!p7) return kBlockUnreadable;
  // The signed content must be Authenticode's SpcIndirectDataContent.
  char oid[64] = {};
  OBJ_obj2txt(oid, sizeof oid, p7->d.sign->contents->type, 1);
  ASN1_TYPE* indirect = p7->d.sign->contents->d.other;
  if (std::strcmp(oid, "1.3.6.1.4.1.311.2.1.4") != 0 || indirect == nullptr ||
      indirect->type != V_ASN1_SEQUENCE || indirect->value.sequence == nullptr) {
    return kBlockUnreadable;
  }
  // SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }
  const std::span<const unsigned char> encoded(indirect->value.sequence->data,
                                               static_cast<size_t>(indirect->value.sequence->length));
  const auto outer = ReadTlv(encoded);
  if (!outer || outer->tag != 0x30) return kBlockUnreadable;
  const auto data = ReadTlv(outer->value);
  if (!data) return kBlockUnreadable;
  const auto digest_info = ReadTlv(outer->value.subspan(data->whole.size()));
  if (!digest_info || digest_info->tag != 0x30) return kBlockUnreadable;
  const auto algorithm = ReadTlv(digest_info->value);
  if (!algorithm || algorithm->tag != 0x30) return kBlockUnreadable;
  const auto digest = ReadTlv(digest_info->value.subspan(algorithm->whole.size()));
  const auto oid_tlv = ReadTlv(algorithm->value);
  if (!digest || digest->tag != 0x04 || !oid_tlv || oid_tlv->tag != 0x06) return kBlockUnreadable;
  const unsigned char* oid_bytes = oid_tlv->whole.data();
  ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &oid_bytes, static_cast<long>(oid_tlv->whole.size())));
  const EVP_MD* md = object ? EVP_get_digestbynid(OBJ_obj2nid(object.get())) : nullptr;
  if (md == nullptr) return Fail(kTrustBadDigest);

  // The file's digest leaves out the checksum, the certificate table's
  // directory entry and the table itself.
  MdCtxPtr ctx(EVP_MD_CTX_new());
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
  if (!ok || computed_size != digest->value.size() ||
      std::memcmp(computed, digest->value.data(), computed_size) != 0) {
    return Fail(kTrustBadDigest);
  }
  // The signer signed the content of the SpcIndirectDataContent sequence.
  return VerifySigner(p7.get(), outer->value, trusted_files);
}

}  // namespace

SignatureCheck CheckEmbeddedSignature(const std::string& path,
                                      const std::vector<std::string>& trusted_files) {
  const auto file = MappedFile::Open(path);
  if (!file) return Fail(kTrustNoSignature, kTrustSubjectFormUnknown);
  const auto bytes = file->bytes();
  const size_t tail = kAppendedSignatureMarker.size() + kAppendedSignatureTrailerSize;
  if (bytes.size() >= tail &&
      std::memcmp(bytes.data() + bytes.size() - kAppendedSignatureMarker.size(),
                  kAppendedSignatureMarker.data(), kAppendedSignatureMarker.size()) == 0) {
    return CheckAppended(bytes, trusted_files);
  }
  if (const auto pe = ReadPeLayout(bytes)) return CheckPe(bytes, *pe, trusted_files);
  return kUnsigned;
}

}  // namespace platform
