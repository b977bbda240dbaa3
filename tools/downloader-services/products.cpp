/*
 * Loads the product blocks and geolocation rows from an XML file, then answers queries from
 * memory. The constructor does all the checking and throws at the first fault, so the lookups can
 * rely on unique, complete blocks. Answer picks a block, refreshes the cached digest of its
 * package if the file has changed, and renders the block as XML. That refresh writes to the block,
 * so Answer holds the mutex; Geolocation takes no lock because its table is filled only during
 * construction.
 */
#include "products.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>

#include "markup_escape.h"

namespace services {

namespace fs = std::filesystem;

namespace {

// The whole text must be one decimal number: null, empty, overflowing or partly numeric input
// gives nullopt. For "12a", from_chars stops at the "a", so end falls short of the text's end.
std::optional<int64_t> Integer(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view s(text);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// An empty result can only mean failure, since even a zero-length file has a 32-digit digest.
// RefreshPackage relies on this.
std::string Md5OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
  std::vector<char> buffer(1 << 16);
  // The last read is usually short and sets the stream's fail state, but gcount still reports its
  // bytes, so they are hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end of the file sets eof and fail, not bad, so this catches only real read errors
  // and keeps a partial digest from being returned.
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // High half first: the byte 0x4F becomes "4", then "f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

const std::vector<std::string>& Products::RequiredKeys() {
  static const std::vector<std::string> keys = {"Downloader_id",    "Site_id",      "Software_name",
                                                "Software_version", "Process_name", "Download_url",
                                                "Md5",              "Filesize"};
  return keys;
}

Products::Products(const std::string& path) {
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    throw ProductsError(path + ":" + std::to_string(doc.ErrorLineNum()) + ": " +
                        (doc.ErrorStr() ? doc.ErrorStr() : "cannot read"));
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root) throw ProductsError(path + ":1: no root element");
  // Made absolute once, so package paths still resolve if the working directory changes later.
  const fs::path folder = fs::absolute(path).parent_path();
  auto where = [&](const tinyxml2::XMLElement* e) { return path + ":" + std::to_string(e->GetLineNum()) + ": "; };

  std::vector<const tinyxml2::XMLElement*> elements;
  if (std::string_view(root->Name()) == "Downloader") {
    elements.push_back(root);
  } else {
    for (const auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
      const std::string_view name = e->Name();
      if (name == "Downloader") {
        elements.push_back(e);
      } else if (name == "Geolocation") {
        const char* prefix = e->Attribute("prefix");
        if (!prefix || !*prefix) throw ProductsError(where(e) + "<Geolocation> without prefix");
        auto attr = [&](const char* n) { return std::string(e->Attribute(n) ? e->Attribute(n) : ""); };
        for (const char* n : {"country", "code", "region", "city"}) {
          // The answer is a comma-separated line, so a comma inside a value would shift each field
          // after it.
          if (attr(n).find(',') != std::string::npos) throw ProductsError(where(e) + "a comma in " + n);
        }
        // Built once here with the address left for Geolocation to append, hence the trailing
        // comma. Country "Example", code "EX" and city "Town" give
        // "success,Example,EX,,,Town,,0,0,,,,,".
        places_.push_back({prefix, "success," + attr("country") + "," + attr("code") + ",," + attr("region") + "," +
                                       attr("city") + ",,0,0,,,,,"});
      } else {
        throw ProductsError(where(e) + "unknown element <" + std::string(name) + ">");
      }
    }
  }
  if (elements.empty()) throw ProductsError(path + ":" + std::to_string(root->GetLineNum()) + ": no <Downloader> block");

  for (const tinyxml2::XMLElement* e : elements) {
    Block block;
    for (const auto* key = e->FirstChildElement(); key; key = key->NextSiblingElement()) {
      // Render writes keys back as flat text, so nested elements would be lost if accepted.
      if (key->FirstChildElement()) throw ProductsError(where(key) + "<" + key->Name() + "> holds elements");
      block.keys.emplace_back(key->Name(), key->GetText() ? key->GetText() : "");
    }
    // Returns the first key of that name, or null. The pointer leads into block.keys and holds
    // only while that vector is unchanged.
    auto value = [&](const std::string& name) -> const std::string* {
      for (const auto& [k, v] : block.keys) {
        if (k == name) return &v;
      }
      return nullptr;
    };
    if (const char* package = e->Attribute("package")) {
      block.package = (folder / package).lexically_normal().string();
      // Render appends both elements for a package block, so keys given here would appear twice in
      // the answer.
      if (value("Md5") || value("Filesize")) {
        throw ProductsError(where(e) + "Md5 and Filesize come from the package; the block must not give them");
      }
      // Fills the digest cache at load time, so a missing package is reported with its line rather
      // than at the first query.
      if (!RefreshPackage(block)) throw ProductsError(where(e) + "cannot read the package " + block.package);
    }
    for (const std::string& required : RequiredKeys()) {
      if ((required == "Md5" || required == "Filesize") && !block.package.empty()) continue;
      const std::string* v = value(required);
      if (!v || v->empty()) throw ProductsError(where(e) + "the block has no " + required);
    }
    // The loop above has proved both keys present, so neither pointer is null.
    const auto downloader = Integer(value("Downloader_id")->c_str());
    const auto site = Integer(value("Site_id")->c_str());
    if (!downloader || !site) throw ProductsError(where(e) + "Downloader_id and Site_id must be numbers");
    // Null for a package block, whose size comes from the file itself.
    if (const std::string* size = value("Filesize"); size && !Integer(size->c_str())) {
      throw ProductsError(where(e) + "Filesize must be a number");
    }
    block.downloader_id = *downloader;
    block.site_id = *site;
    if (const char* language = e->Attribute("language")) {
      block.language_id = Integer(language);
      if (!block.language_id) throw ProductsError(where(e) + "language must be a number");
    }
    // Two absent languages compare equal, so a second general block is refused too. Answer depends
    // on this: at most one general and one specific block can match a query.
    for (const Block& other : blocks_) {
      if (other.downloader_id == block.downloader_id && other.site_id == block.site_id &&
          other.language_id == block.language_id) {
        throw ProductsError(where(e) + "a second block for the same downloader, site and language");
      }
    }
    blocks_.push_back(std::move(block));
  }
}

// Rehashes only when size or modification time differs from the cached pair; the initial -1 values
// force the first hash. The cache is written only after hashing succeeds, so a failure leaves the
// old entry whole. Once construction is over, the caller must hold mutex_.
bool Products::RefreshPackage(Block& block) {
  struct stat st {};
  if (::stat(block.package.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Seconds and nanoseconds in one number: 2 s and 5 ns become 2000000005.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (st.st_size == block.package_size && mtime == block.package_mtime_ns) return true;
  const std::string md5 = Md5OfFile(block.package);
  if (md5.empty()) return false;
  block.package_md5 = md5;
  block.package_size = st.st_size;
  block.package_mtime_ns = mtime;
  return true;
}

std::string Products::Render(const Block& block) {
  std::string out = "<Downloader>";
  // Only values need escaping; the names were accepted by the XML parser as element names.
  for (const auto& [k, v] : block.keys) out += "<" + k + ">" + MarkupEscape(v) + "</" + k + ">";
  if (!block.package.empty()) {
    out += "<Md5>" + block.package_md5 + "</Md5><Filesize>" + std::to_string(block.package_size) + "</Filesize>";
  }
  return out + "</Downloader>";
}

std::optional<std::string> Products::Answer(int64_t downloader_id, int64_t site_id, int64_t language_id) {
  // Held through a possible rehash as well, so other queries wait while a changed package is read.
  std::lock_guard<std::mutex> lock(mutex_);
  Block* general = nullptr;
  Block* specific = nullptr;
  for (Block& b : blocks_) {
    if (b.downloader_id != downloader_id || b.site_id != site_id) continue;
    // The general block is remembered rather than returned at once, because a specific one may
    // come later in the list.
    if (!b.language_id) general = &b;
    if (b.language_id && *b.language_id == language_id) specific = &b;
  }
  Block* chosen = specific ? specific : general;
  if (!chosen) return std::nullopt;
  // A package that cannot be read now is not announced with stale figures.
  if (!chosen->package.empty() && !RefreshPackage(*chosen)) return std::nullopt;
  return Render(*chosen);
}

std::string Products::Geolocation(const std::string& address) const {
  for (const Place& p : places_) {
    if (address.rfind(p.prefix, 0) == 0) return p.answer + address;
  }
  return "success,Unknown,ZZ,,,,,0,0,,,,," + address;
}

}  // namespace services
