/*
 * Checks how platform::LocateAppendedPackage splits a file into program, optional PNG icon and
 * skin ZIP. The tests build such files in memory by joining bytes behind the real downloader
 * executable, in the order program, icon, ZIP. Damage is made by overwriting single fields of a
 * good small ZIP, so that each case breaks one rule and can be matched to one part of the error
 * text. A damaged package still counts as present but yields neither package nor icon bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "branding/skin_source.h"
#include "platform/resources.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A failed read records a test failure and returns empty bytes, so the caller goes on instead of
// throwing.
Bytes Downloader() {
  auto bytes = branding::ReadWholeFile(DOWNLOADER_EXE);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

Bytes SmallZip() {
  const auto zip = testing_support::MakeZip({{"configure/configure.xml", "<Window><Label name=\"Downloader_id\" text=\"7\" /></Window>"},
                                             {"InstallMainWnd.xml", "<Window size=\"10,10\" />"}});
  return Bytes(zip.begin(), zip.end());
}

// Writes the lowest byte first, as ZIP fields are stored: 0x00ffffff becomes ff ff ff 00. The
// caller must leave four bytes from `at` on, since nothing is checked here.
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Scans forward for the central directory signature. When none is found it records a failure and
// returns 0, which still keeps the callers' field offsets inside a ZIP of this size.
size_t FirstCentralHeader(const Bytes& zip) {
  static constexpr uint8_t kSignature[4] = {'P', 'K', 1, 2};
  for (size_t i = 0; i + 4 <= zip.size(); ++i) {
    if (std::memcmp(zip.data() + i, kSignature, 4) == 0) return i;
  }
  ADD_FAILURE() << "no central directory";
  return 0;
}

// The eight-byte PNG signature, then the length (13) and type of the IHDR chunk. There is no image
// data behind it, so the locator has to accept an icon by its start.
const Bytes kPngHead = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

Bytes Join(const Bytes& a, const Bytes& b, const Bytes& c = {}) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(AppendedPackage, TheBuiltProgramCarriesNone) {
  const Bytes program = Downloader();
  const platform::AppendedPackage found = platform::LocateAppendedPackage(program);
  EXPECT_FALSE(found.present);
  EXPECT_TRUE(found.error.empty()) << found.error;
  EXPECT_EQ(found.executable_size, program.size());
}

TEST(AppendedPackage, IsFoundFromItsEndRecordWithOrWithoutAnIcon) {
  const Bytes program = Downloader();
  const Bytes zip = SmallZip();
  for (const Bytes& icon : {Bytes{}, kPngHead}) {
    const Bytes file = Join(program, icon, zip);
    const platform::AppendedPackage found = platform::LocateAppendedPackage(file);
    ASSERT_TRUE(found.error.empty()) << found.error;
    EXPECT_TRUE(found.present);
    EXPECT_EQ(Bytes(found.package.begin(), found.package.end()), zip);
    EXPECT_EQ(Bytes(found.icon.begin(), found.icon.end()), icon);
  }
}

TEST(AppendedPackage, DamagedPackagesAreRefusedWithTheirReason) {
  const Bytes program = Downloader();
  struct Case {
    const char* what;
    std::function<Bytes()> appended;
    const char* reason;
  };
  // Field offsets used below: a central header holds the uncompressed size at 24 and the local
  // header offset at 42. The end record is 22 bytes long when the ZIP has no comment, with the
  // directory size at 12 and the directory offset at 16. Cutting 9 bytes therefore leaves 13 bytes
  // of the end record.
  const std::vector<Case> cases = {
      {"cut short", [] { Bytes z = SmallZip(); z.resize(z.size() - 9); return z; }, "end-of-central-directory"},
      {"a few bytes", [] { return Bytes{'P', 'K'}; }, "cut short"},
      {"not a ZIP", [] { const std::string t(300, 'x'); return Bytes(t.begin(), t.end()); }, "end-of-central-directory"},
      {"entry offset outside the package",
       [] { Bytes z = SmallZip(); Put32(z, FirstCentralHeader(z) + 42, 0x00ffffff); return z; }, "wrong offset"},
      {"directory offset before the package",
       [] { Bytes z = SmallZip(); Put32(z, z.size() - 22 + 16, 0x7fffffff); return z; }, "points before the package"},
      {"directory size larger than the package",
       [] { Bytes z = SmallZip(); Put32(z, z.size() - 22 + 12, 0x7fffffff); return z; }, "starts before it"},
      {"an entry claiming a gigabyte",
       [] { Bytes z = SmallZip(); Put32(z, FirstCentralHeader(z) + 24, 1u << 30); return z; }, "more than a skin ever holds"},
      {"bytes before the ZIP that are no icon", [] { return Join(Bytes(64, 'j'), SmallZip()); }, "no PNG icon"},
  };
  // The error is searched for a fragment, so the rest of its wording may change.
  for (const Case& c : cases) {
    const platform::AppendedPackage found = platform::LocateAppendedPackage(Join(program, c.appended()));
    EXPECT_TRUE(found.present) << c.what;
    EXPECT_TRUE(found.package.empty()) << c.what;
    EXPECT_TRUE(found.icon.empty()) << c.what;
    EXPECT_NE(found.error.find(c.reason), std::string::npos) << c.what << ": " << found.error;
  }
}

// The file starts with the ZIP itself, so a good package alone is not enough without a program
// before it.
TEST(AppendedPackage, ANonExecutableIsRefused) {
  const Bytes zip = SmallZip();
  const platform::AppendedPackage found = platform::LocateAppendedPackage(zip);
  EXPECT_FALSE(found.present);
  EXPECT_EQ(found.error, "not an ELF executable");
}

TEST(AppendedPackage, ACutExecutableIsRefused) {
  Bytes program = Downloader();
  // Half a program has lost the end its own headers describe. The test asks for some error, not
  // for a particular text.
  program.resize(program.size() / 2);
  const platform::AppendedPackage found = platform::LocateAppendedPackage(program);
  EXPECT_FALSE(found.error.empty());
  EXPECT_TRUE(found.package.empty());
}

}  // namespace
