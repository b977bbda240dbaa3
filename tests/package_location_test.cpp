#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Common/install_flow/package_location.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "platform/folders.h"
#include "test_support.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PackageLocationTest : public ::testing::Test {
 protected:
  void Configure(const std::string& url, const std::string& extra, const std::string& version,
                 const std::string& name = "MorvenneClipforge") {
    wnd_.session().SetConfig(std::make_unique<CConfigure>(192, 1033, 127));
    wnd_.session().config()->Download_url = url;
    wnd_.session().config()->Extra_download_url = extra;
    wnd_.session().config()->Software_version = version;
    wnd_.session().config()->Software_name = name;
    wnd_.session().config()->load_state = CConfigure::kLoaded;
  }
  std::string Temp() const { return *platform::LongPathName(dir_.path()); }
  // The downloader's private temporary folder (XDG_CACHE_HOME is "cache").
  std::string PrivateTemp() const { return Temp() + "/cache/downloader/temp"; }

  testing_support::TempDir dir_;
  testing_support::ScopedEnv tmp_{"TMPDIR", dir_.path()};
  testing_support::ScopedEnv home_{"HOME", dir_.File("home")};
  testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", dir_.File("cache")};
  testing_support::ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  InstallUIMainWnd wnd_;
};

TEST_F(PackageLocationTest, NamesFromTheDownloadAddress) {
  const struct {
    const char* url;
    const char* extra;
    const char* folder_name;
    const char* file_name;
  } cases[] = {
      {"https://h/d/name_tag.exe", "https://h/d/name_tag.exe", "name_tag", "name_tag1.0.0.0.exe"},
      {"https://h/d/pkg.tar.gz", "https://h/d/x.exe", "pkg", "pkg.tar1.0.0.0.exe"},
      {"https://h/d/setup", "https://h/d/x.exe", "MorvenneClipforge", "setup1.0.0.0.exe"},
      {"https://h/d/name_tag.exe", "https://h/d/other.apk", "name_tag", "name_tag1.0.0.0.apk"},
      {"https://h/d/name_tag.exe", "https://h/d/OTHER.EXE", "name_tag", "name_tag1.0.0.0.apk"},
      // Linux setup files keep the suffix they were recognised by.
      {"https://h/d/name_tag.run", "https://h/d/name_tag.run", "name_tag", "name_tag1.0.0.0.run"},
      {"https://h/d/name_tag.bin", "https://h/d/name_tag.bin", "name_tag", "name_tag1.0.0.0.bin"},
      {"https://h/d/AcmeNotes_Setup.sh", "https://h/d/AcmeNotes_Setup.sh", "AcmeNotes_Setup",
       "AcmeNotes_Setup1.0.0.0.sh"},
      {"https://h/d/Acme.AppImage", "https://h/d/Acme.AppImage", "Acme", "Acme1.0.0.0.AppImage"},
      {"https://h/d/name_tag.run", "https://h/d/name_tag.RUN", "name_tag", "name_tag1.0.0.0.apk"},
      {"https://h/d/Acme.AppImage", "https://h/d/Acme.appimage", "Acme", "Acme1.0.0.0.apk"},
      {"https://h/d/name_tag.exe", "https://h/d/name_tag.shx", "name_tag", "name_tag1.0.0.0.apk"},
      // A system package keeps its own suffix: it is never made an ".apk".
      {"https://h/d/name_tag.exe", "https://h/d/name_tag.deb", "name_tag", "name_tag1.0.0.0.deb"},
      {"https://h/d/name_tag.rpm", "https://h/d/name_tag.rpm", "name_tag", "name_tag1.0.0.0.rpm"},
  };
  for (const auto& c : cases) {
    Configure(c.url, c.extra, "1.0.0.0");
    EXPECT_EQ(wnd_.GetPackageFolderName(), c.folder_name) << c.url;
    EXPECT_EQ(wnd_.GetPackageFileName(), c.file_name) << c.url << " " << c.extra;
    const std::string name = c.file_name;
    const std::string suffix = name.substr(name.rfind('.'));
    EXPECT_EQ(InstallUIMainWnd::EndsWithExe(c.extra), suffix != ".apk" && suffix != ".deb" && suffix != ".rpm")
        << c.extra;
  }
}

// A name that carries a dotted version keeps all of it: the folder is the
// whole name without its last suffix, and the version is added only when
// the name does not carry it already.
TEST_F(PackageLocationTest, VersionedNamesKeepTheirWholeNameAndTheirLastSuffix) {
  const struct {
    const char* url;
    const char* version;
    const char* folder_name;
    const char* file_name;
  } cases[] = {
      {"https://h/d/BrightleafJournal-2.0.4.run", "2.0.4", "BrightleafJournal-2.0.4", "BrightleafJournal-2.0.4.run"},
      {"https://h/d/BrightleafJournal-2.0.4.run", "2.0.5", "BrightleafJournal-2.0.4",
       "BrightleafJournal-2.0.4-2.0.5.run"},
      {"https://h/d/BrightleafJournal-12.0.4.run", "2.0.4", "BrightleafJournal-12.0.4",
       "BrightleafJournal-12.0.4-2.0.4.run"},
      {"https://h/d/BrightleafJournal-2.0.45.run", "2.0.4", "BrightleafJournal-2.0.45",
       "BrightleafJournal-2.0.45-2.0.4.run"},
      {"https://h/d/journal_2.0.4_amd64.AppImage", "2.0.4", "journal_2.0.4_amd64", "journal_2.0.4_amd64.AppImage"},
      {"https://h/d/brightleaf-journal_2.0.4_all.deb", "2.0.4", "brightleaf-journal_2.0.4_all",
       "brightleaf-journal_2.0.4_all.deb"},
      {"https://h/d/brightleaf-journal-2.0.4-1.x86_64.rpm", "2.0.4", "brightleaf-journal-2.0.4-1.x86_64",
       "brightleaf-journal-2.0.4-1.x86_64.rpm"},
      // Names without a dotted version keep the designed names.
      {"https://h/d/Journal_Setup.run", "2.0.4", "Journal_Setup", "Journal_Setup2.0.4.run"},
      {"https://h/d/Journal.v2.run", "2.0.4", "Journal", "Journal.v22.0.4.run"},
  };
  for (const auto& c : cases) {
    Configure(c.url, c.url, c.version);
    EXPECT_EQ(wnd_.GetPackageFolderName(), c.folder_name) << c.url;
    EXPECT_EQ(wnd_.GetPackageFileName(), c.file_name) << c.url << " " << c.version;
  }
}

// What the downloader does with a package, by the name of its address.
TEST(PackageKind, SetupAppImageSystemPackageOrKept) {
  const struct {
    const char* extra;
    PackageKind kind;
  } cases[] = {
      {"https://h/d/x.exe", PackageKind::kSetup},          {"https://h/d/x.run", PackageKind::kSetup},
      {"https://h/d/x.bin", PackageKind::kSetup},          {"https://h/d/x.sh", PackageKind::kSetup},
      {"https://h/d/x.AppImage", PackageKind::kAppImage},  {"https://h/d/x.deb", PackageKind::kSystemPackage},
      {"https://h/d/x.rpm", PackageKind::kSystemPackage},  {"https://h/d/x.DEB", PackageKind::kKept},
      {"https://h/d/x.appimage", PackageKind::kKept},      {"https://h/d/x.apk", PackageKind::kKept},
      {"https://h/d/x.zip", PackageKind::kKept},
  };
  for (const auto& c : cases) EXPECT_EQ(PackageKindOf(c.extra), c.kind) << c.extra;
}

// Only a package kept for the user lives on the desktop: a system package
// is verified first, in the private temporary folder.
TEST_F(PackageLocationTest, SystemPackagesLiveInTheTemporaryFolder) {
  Configure("https://h/d/journal_2.0.4_all.deb", "https://h/d/journal_2.0.4_all.deb", "2.0.4");
  std::string folder, product, url;
  ASSERT_EQ(wnd_.GetPackageLocation(folder, product, url), 1);
  EXPECT_EQ(folder, PrivateTemp() + "/journal_2.0.4_all");
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_FALSE(IsFolder(dir_.File("home/Desktop/journal_2.0.4_all")));
}

TEST_F(PackageLocationTest, ExecutablePackagesLiveInTheTemporaryFolder) {
  Configure("https://h/d/name_tag.exe", "https://h/d/name_tag.exe", "1.0.0.0");
  std::string folder, product, url;
  ASSERT_EQ(wnd_.GetPackageLocation(folder, product, url), 1);
  EXPECT_EQ(folder, PrivateTemp() + "/name_tag");
  EXPECT_TRUE(IsFolder(folder));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(product, "MorvenneClipforge");
  EXPECT_EQ(url, "https://h/d/name_tag.exe");

  std::string download_folder;
  ASSERT_TRUE(wnd_.PrepareDownloadFolder(download_folder));
  EXPECT_EQ(download_folder, PrivateTemp() + "/name_tag/") << "created already: still a success";
}

TEST_F(PackageLocationTest, OtherPackagesLiveOnTheDesktop) {
  Configure("https://h/d/name_tag.exe", "https://h/d/name_tag.apk", "1.0.0.0");
  ASSERT_EQ(::mkdir(dir_.File("home").c_str(), 0755), 0);
  std::string folder, product, url;
  ASSERT_EQ(wnd_.GetPackageLocation(folder, product, url), 1);
  EXPECT_EQ(folder, Temp() + "/home/Desktop/name_tag");
  EXPECT_TRUE(IsFolder(folder));
  EXPECT_EQ(wnd_.GetPackageFileName(), "name_tag1.0.0.0.apk");
}

TEST_F(PackageLocationTest, NothingWithoutALoadedConfiguration) {
  Configure("https://h/d/name_tag.exe", "https://h/d/name_tag.exe", "1.0.0.0");
  wnd_.session().config()->load_state = CConfigure::kNotLoaded;
  EXPECT_EQ(wnd_.GetPackageFolderName(), "");
  EXPECT_EQ(wnd_.GetPackageFileName(), "");
  std::string folder, product, url;
  EXPECT_EQ(wnd_.GetPackageLocation(folder, product, url), 0);
  EXPECT_EQ(folder, "");
  wnd_.session().SetConfig(nullptr);
  EXPECT_EQ(wnd_.GetPackageFileName(), "");
}

TEST_F(PackageLocationTest, RemoteNamesNeverLeaveTheirFolder) {
  const struct {
    const char* url;
    const char* version;
    const char* name;
  } cases[] = {
      {"https://h/d/setup", "1.0", "../../etc"},           // folder name from the product name
      {"https://h/d/setup", "1.0", ".."},
      {"https://h/d/name.exe", "1.0", "evil/name"},        // product folder name
      {"https://h/d/name.exe", "/../../x", "Clip"},        // version inside the file name
  };
  for (const auto& c : cases) {
    Configure(c.url, "https://h/d/x.exe", c.version, c.name);
    std::string folder, product, url;
    const int located = wnd_.GetPackageLocation(folder, product, url);
    const std::string file = wnd_.GetPackageFileName();
    EXPECT_TRUE(located == 0 || file.empty()) << c.url << " " << c.version << " " << c.name;
    EXPECT_EQ(file.find('/'), std::string::npos);
    if (located) {
      EXPECT_EQ(folder.rfind(PrivateTemp() + "/", 0), 0u) << folder;
    }
  }
}

TEST_F(PackageLocationTest, TheTemporaryFolderIsTheUsersOwn) {
  EXPECT_EQ(platform::TempFolder(), dir_.File("cache") + "/downloader/temp/");
  EXPECT_EQ(ModeOf(dir_.File("cache/downloader/temp")), 0700u);
  EXPECT_EQ(ModeOf(dir_.File("cache/downloader")), 0700u);
  EXPECT_EQ(platform::TempFolderFallbackReason(), "");

  // A folder that others may enter is made private again.
  ASSERT_EQ(::chmod(dir_.File("cache/downloader/temp").c_str(), 0777), 0);
  EXPECT_EQ(platform::TempFolder(), dir_.File("cache") + "/downloader/temp/");
  EXPECT_EQ(ModeOf(dir_.File("cache/downloader/temp")), 0700u);

  // Without XDG_CACHE_HOME (or with a relative one) it lies in the home folder.
  for (const std::optional<std::string>& cache : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    testing_support::ScopedEnv unset("XDG_CACHE_HOME", cache);
    EXPECT_EQ(platform::TempFolder(), dir_.File("home") + "/.cache/downloader/temp/");
  }
}

TEST_F(PackageLocationTest, AnUnusableTemporaryFolderGivesAFreshOneUnderTmpdir) {
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  testing_support::ScopedEnv tmp("TMPDIR", shared);
  // The private folder is a link (to a folder the user owns, even).
  ASSERT_EQ(::mkdir(dir_.File("cache").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.File("cache/downloader").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.File("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), dir_.File("cache/downloader/temp").c_str()), 0);
  const auto first = platform::TempFolder();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rfind(shared + "/downloader-", 0), 0u) << *first;
  EXPECT_EQ(ModeOf(*first), 0700u);
  EXPECT_NE(platform::TempFolderFallbackReason().find("symbolic link"), std::string::npos)
      << platform::TempFolderFallbackReason();
  EXPECT_EQ(platform::TempFolder(), first) << "one fresh folder for the whole run";

  // The package folder in it is private too, and a planted link is refused.
  Configure("https://h/d/name_tag.exe", "https://h/d/name_tag.exe", "1.0.0.0");
  std::string download_folder;
  ASSERT_TRUE(wnd_.PrepareDownloadFolder(download_folder));
  EXPECT_EQ(download_folder, *platform::LongPathName(*first) + "name_tag/");
  EXPECT_EQ(ModeOf(download_folder.substr(0, download_folder.size() - 1)), 0700u);
  ASSERT_EQ(::rmdir(download_folder.c_str()), 0);
  ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), download_folder.substr(0, download_folder.size() - 1).c_str()), 0);
  EXPECT_FALSE(wnd_.PrepareDownloadFolder(download_folder));

  // Once the private folder is sound again, it serves.
  ASSERT_EQ(::unlink(dir_.File("cache/downloader/temp").c_str()), 0);
  EXPECT_EQ(platform::TempFolder(), dir_.File("cache") + "/downloader/temp/");
  EXPECT_EQ(platform::TempFolderFallbackReason(), "");
}

}  // namespace
