#include <gtest/gtest.h>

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
