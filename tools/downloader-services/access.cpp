/*
 * Reads one secret from a file, derives a second value from it and answers whether a candidate
 * equals either. Construction comes first and throws when the file or the token is unfit, so an
 * existing object holds both values. The two checks share one comparison.
 */
#include "access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <stdexcept>

namespace services {

bool SameText(const std::string& a, const std::string& b) {
  // Compare digests so that neither length nor content leaks through time.
  unsigned char da[32], db[32];
  // Zero lengths make the final test answer false if a digest call fails before setting them.
  unsigned la = 0, lb = 0;
  EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr);
  EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr);
  return la == 32 && lb == 32 && CRYPTO_memcmp(da, db, 32) == 0;
}

Access::Access(const std::string& token_file) {
  std::ifstream in(token_file);
  if (!in) throw std::runtime_error("cannot read the token file " + token_file);
  std::getline(in, token_);
  while (!token_.empty() && (token_.back() == '\r' || token_.back() == ' ' || token_.back() == '\t')) token_.pop_back();
  // Trailing blanks are already gone here and do not count towards the 16.
  if (token_.size() < 16) throw std::runtime_error("the token in " + token_file + " is shorter than 16 characters");
  static const char kPurpose[] = "dashboard session";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // The token is the key, so another token gives another session value.
  HMAC(EVP_sha256(), token_.data(), static_cast<int>(token_.size()), reinterpret_cast<const unsigned char*>(kPurpose),
       sizeof kPurpose - 1, mac, &length);
  static const char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < length; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    session_ += kHex[mac[i] >> 4];
    session_ += kHex[mac[i] & 15];
  }
}

bool Access::TokenMatches(const std::string& candidate) const { return SameText(candidate, token_); }

bool Access::SessionMatches(const std::string& candidate) const { return SameText(candidate, session_); }

}  // namespace services
