#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>

#include "platform/resources.h"
#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/skin_package.h"

namespace {

TEST(Archive, FindsEntriesWhateverTheirCaseAndSeparator) {
  const auto bytes = testing_support::MakeZip({
      {"skin/", ""},
      {"skin/btn_start_now.png", "start"},
      {"skin/Combo_nor.png", "combo"},
      {"configure/configure.xml", "config"},
  });
  std::string error;
  auto archive = toolkit::Archive::Open(bytes, &error);
  ASSERT_TRUE(archive) << error;

  const std::pair<const char*, const char*> lookups[] = {
      {"skin\\btn_Start_now.png", "start"}, {"skin/BTN_START_NOW.PNG", "start"},
      {"skin\\combo_NOR.png", "combo"},     {"/skin/Combo_nor.png", "combo"},
      {"CONFIGURE\\Configure.xml", "config"},
  };
  for (const auto& [name, content] : lookups) {
    EXPECT_TRUE(archive->Contains(name)) << name;
    EXPECT_EQ(archive->Read(name), content) << name;
  }
  EXPECT_TRUE(archive->Contains("SKIN\\"));
  EXPECT_FALSE(archive->Contains("skin/missing.png"));
  EXPECT_FALSE(archive->Read("skin/missing.png"));
}

TEST(Archive, BytesThatAreNotAZipAreRefusedWithAReason) {
  const std::vector<unsigned char> junk(300, 0x42);
  std::string error;
  EXPECT_FALSE(toolkit::Archive::Open(junk, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(toolkit::Archive::Open({}, &error));

  // A truncated archive is refused as a whole, never half read.
  auto bytes = testing_support::MakeZip({{"a.xml", std::string(5000, 'a')}});
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(toolkit::Archive::Open(bytes, &error));
}

// An archive whose directory claims `size` bytes for its one entry "big.xml".
std::vector<unsigned char> ZipClaimingEntrySize(uint32_t size) {
  auto bytes = testing_support::MakeZip({{"big.xml", std::string(1000, 'a')}});
  auto put32 = [&bytes](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  for (size_t i = 0; i + 46 <= bytes.size(); ++i) {
    if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
    if (bytes[i + 2] == 3 && bytes[i + 3] == 4) put32(i + 22, size);  // local header
    if (bytes[i + 2] == 1 && bytes[i + 3] == 2) put32(i + 24, size);  // central directory
  }
  return bytes;
}

// Refusing an entry that claims too much must give back everything the read
// took: a skin read again and again must not grow the memory.
TEST(Archive, OversizedEntryIsRefusedWithoutKeepingItsHandle) {
  auto archive = toolkit::Archive::Open(ZipClaimingEntrySize(0x40000000u), nullptr);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(archive->Contains("big.xml"));
  EXPECT_FALSE(archive->Read("big.xml"));
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(archive->Read("big.xml"));
  const size_t after = mallinfo2().uordblks;
  // Each kept handle holds a decompressor of several KiB; 2000 of them show.
  EXPECT_LT(after, before + 1024 * 1024) << "grew by " << (after - before) << " bytes";
}

TEST(Archive, TheProgramCarriesItsSkinPackageAndIcon) {
  const toolkit::Archive* skin = toolkit::SkinPackage();
  ASSERT_NE(skin, nullptr);
  auto config = skin->Read("configure\\configure.xml");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->substr(0, 3), "\xEF\xBB\xBF") << "the configuration begins with a byte-order mark";
  EXPECT_NE(config->find("<Label name=\"Downloader_id\" text=\"192\" />"), std::string::npos);
  // Folders are stored as entries of their own.
  bool has_folder_entry = false;
  for (const std::string& name : skin->EntryNames()) {
    if (name == "configure/") has_folder_entry = true;
  }
  EXPECT_TRUE(has_folder_entry);

  const auto icon = platform::FindResource(platform::kIconResourceType, platform::kIconResourceId);
  ASSERT_GT(icon.size(), 8u);
  EXPECT_EQ(std::string(icon.begin() + 1, icon.begin() + 4), "PNG");
  EXPECT_TRUE(platform::FindResource("ZIPRES", 139).empty());
}

}  // namespace
