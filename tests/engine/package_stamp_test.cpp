// The package stamp line: version and MD5 split at the first "###".
#include <gtest/gtest.h>

#include "DownLoadImpl/CDownLoadImpl.h"
#include "DownLoadImpl/package_stamp.h"
#include "test_support.h"

namespace {

TEST(PackageStamp, LineSplitsAtTheFirstMark) {
  const struct {
    std::string text;
    const char* version;
    const char* md5;
  } cases[] = {
      {"1.0.0.0###d41d8cd98f00b204e9800998ecf8427e", "1.0.0.0", "d41d8cd98f00b204e9800998ecf8427e"},
      {"1.0###a###b", "1.0", "a###b"},
      {"1.0.0.0", "", ""},
      {"", "", ""},
      {"###", "", ""},
      {"2.0###ABC\r\nsecond line###x", "2.0", "ABC"},
      {std::string(250, 'v') + "###" + std::string(40, 'f'), "", ""},  // filled in below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const PackageStamp stamp = ParseStampLine(c.text);
    // The long text has 250 + 3 + 40 = 293 characters. Cut at 259, it keeps the whole version, the
    // mark and 259 - 253 = 6 characters of the MD5.
    if (c.text.size() > 259) {
      // Only the first 259 characters are read.
      EXPECT_EQ(stamp.version, std::string(250, 'v'));
      EXPECT_EQ(stamp.md5, std::string(6, 'f'));
      continue;
    }
    EXPECT_EQ(stamp.version, c.version);
    EXPECT_EQ(stamp.md5, c.md5);
  }
}

// checkMD5 is called with an empty expected MD5 for its side effect, the stamp, which must hold
// the file's own digest.
TEST(PackageStamp, ReadsWhatTheMd5CheckWrote) {
  testing_support::TempDir dir;
  const std::string package = dir.File("setup.exe");
  EXPECT_FALSE(ReadPackageStamp(package));
  testing_support::WriteFile(package, "abc");
  CDownLoadImpl::checkMD5(package, "", "", "3.1.4");
  const auto stamp = ReadPackageStamp(package);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->version, "3.1.4");
  EXPECT_EQ(stamp->md5, CDownLoadImpl::FileMd5(package));
}

}  // namespace
