/*
 * Tests how a CConfigure is filled from either of its two sources, the XML text in downloader_info
 * or the labels of a skin's layout, and how the maker's names are read from such labels. The
 * sources differ on bad numbers: the XML text leaves the value the object was made with, while a
 * layout label reads as 0. Both rebuild the address list on every load. The last test creates the
 * real main window and checks that it ends up with the layout's configuration.
 */
#include <gtest/gtest.h>

#include "CConfigure/CConfigure.h"
#include "CConfigure/maker_identity.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"

namespace {

using Urls = std::vector<std::string>;

// The constructor takes downloader id, language id and site id, in that order. The text has to be
// in place before the load, which reads it from the member. The result of the load is dropped, so
// callers judge by the fields.
CConfigure FromInfo(const std::string& xml) {
  CConfigure c(192, 1033, 127);
  c.downloader_info = xml;
  c.LoadFromDownloaderInfo();
  return c;
}

// Covers an empty text, a declaration without an element, a tag that is not closed and text
// without markup. The third holds a readable Site_id, yet nothing is taken from a text that
// doesn't parse as a whole.
TEST(ConfigureFromDownloaderInfo, TextsWithoutARootAreRejected) {
  for (const char* text : {"", "<?xml version=\"1.0\"?>", "<Downloader><Site_id>5</Downloader>", "plain text"}) {
    // A new object for each text, so the state checked below can't stem from an earlier one.
    CConfigure c(192, 1033, 127);
    c.downloader_info = text;
    EXPECT_EQ(c.LoadFromDownloaderInfo(), 0) << text;
    EXPECT_EQ(c.load_state, CConfigure::kNotLoaded);
    EXPECT_EQ(c.config_source, CConfigure::kSourceNothing);
  }
  // Here downloader_info is not set at all, which is a case apart from the empty string above and
  // must fail the same way.
  CConfigure absent(192, 1033, 127);
  EXPECT_EQ(absent.LoadFromDownloaderInfo(), 0);
}

// One text mixes good values with an unknown key, a repeated key, an empty element and a site id
// that isn't a number. The load must still succeed and pass over what it can't use.
TEST(ConfigureFromDownloaderInfo, TakesKnownKeysOnly) {
  const CConfigure c = FromInfo(
      "<Downloader>"
      "<Downloader_id>200</Downloader_id><Software_id>10</Software_id>"
      "<Site_id>not a number</Site_id><Language_id>2052</Language_id>"
      "<Downloader_type>2</Downloader_type><Software_name>Clip Forge ü</Software_name>"
      "<Software_version>2.0.1</Software_version><Process_name>Veltra.exe</Process_name>"
      "<Download_url>https://127.0.0.1/a.exe</Download_url><Md5>abc</Md5>"
      "<Filesize>5368709120</Filesize><Unknown>x</Unknown><Md5_extra></Md5_extra>"
      "<Cnet_download_url>https://127.0.0.1/page</Cnet_download_url>"
      "<Software_version>2.0.2</Software_version>"
      "</Downloader>");
  EXPECT_EQ(c.load_state, CConfigure::kLoaded);
  EXPECT_EQ(c.config_source, CConfigure::kSourceDownloaderInfo);
  EXPECT_EQ(c.Downloader_id, 200);
  EXPECT_EQ(c.Software_id, 10);
  EXPECT_EQ(c.Site_id, 127) << "a non-numeric site id keeps the earlier value";
  EXPECT_EQ(c.Language_id, 1033) << "the language id is never taken from the answer";
  EXPECT_EQ(c.Downloader_type, 2);
  EXPECT_EQ(c.Software_name, "Clip Forge ü");
  EXPECT_EQ(c.Software_version, "2.0.2") << "a repeated key keeps the last value";
  // 5368709120 is 5 * 1024^3, beyond the 4294967295 that 32 bits can hold, so the size must stay
  // 64 bits wide from parsing to field.
  EXPECT_EQ(c.Filesize, 5368709120LL);
  EXPECT_EQ(c.Md5_extra, "");
  EXPECT_EQ(c.Cnet_download_url, "https://127.0.0.1/page");
  // The Cnet address has a field of its own and must not show up in the list of download
  // addresses.
  EXPECT_EQ(c.download_urls, Urls{"https://127.0.0.1/a.exe"});
}

TEST(ConfigureFromDownloaderInfo, AddressList) {
  // The list holds the main address first, then the extra one. An empty address adds no entry,
  // while two equal addresses stay two entries, so the list is not stripped of duplicates.
  const struct {
    const char* body;
    Urls expected;
  } cases[] = {
      {"<Download_url>A</Download_url><Extra_download_url>B</Extra_download_url>", {"A", "B"}},
      {"<Extra_download_url>B</Extra_download_url>", {"B"}},
      {"<Download_url>A</Download_url><Extra_download_url>A</Extra_download_url>", {"A", "A"}},
      {"<Download_url></Download_url>", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The root is called D here and Downloader elsewhere; the loader goes by the keys inside it
    // and not by the root's name.
    EXPECT_EQ(FromInfo(std::string("<D>") + c.body + "</D>").download_urls, c.expected) << c.body;
  }
}

// All 300 characters must come back, so a name cut to a shorter fixed length fails.
TEST(ConfigureFromDownloaderInfo, LongProductNamesAreKeptWhole) {
  const std::string name(300, 'n');
  EXPECT_EQ(FromInfo("<D><Software_name>" + name + "</Software_name></D>").Software_name, name);
}

// Builds a one-file archive around the labels and loads its window. The archive goes to the caller
// through keep, so it lives on beside the window.
std::unique_ptr<toolkit::Window> ConfigWindow(const std::string& labels,
                                              std::unique_ptr<toolkit::Archive>& keep) {
  // Static, so the bytes outlast this call as well. Each call overwrites them, so use just the
  // window and archive of the latest call.
  static std::vector<unsigned char> bytes;
  bytes = testing_support::MakeZip(
      {{"w.xml", "<Window><VerticalLayout name=\"Product_config\">" + labels + "</VerticalLayout></Window>"}});
  keep = toolkit::Archive::Open(bytes);
  return toolkit::LoadWindow(*keep, "w.xml");
}

// Numbers are read up to the first character that doesn't fit: " 193xyz" gives 193 after skipping
// the blank, and an empty text gives 0.
TEST(ConfigureFromLayout, ReadsLabelsLikeAtoi) {
  std::unique_ptr<toolkit::Archive> archive;
  auto window = ConfigWindow(
      "<Label name=\"Downloader_id\" text=\" 193xyz\" /><Label name=\"Site_id\" text=\"\" />"
      "<Label name=\"Filesize\" text=\"6442450944\" /><Label name=\"Software_name\" text=\"Clip\" />"
      "<Label name=\"Download_url\" text=\"A\" /><Label name=\"Extra_download_url\" text=\"A\" />"
      "<Label name=\"Md5_extra\" text=\"\" />",
      archive);
  ASSERT_TRUE(window);
  CConfigure c(1, 2, 3);
  // Set to a value other than the expected 1, so the check below proves that the load itself
  // writes the type.
  c.Downloader_type = 3;
  EXPECT_EQ(c.LoadFromLayout(window->NamedTexts()), 1);
  EXPECT_EQ(c.load_state, CConfigure::kLoaded);
  EXPECT_EQ(c.config_source, CConfigure::kSourceLayout);
  EXPECT_EQ(c.Downloader_type, 1);
  EXPECT_EQ(c.Downloader_id, 193);
  EXPECT_EQ(c.Site_id, 0);
  EXPECT_EQ(c.Language_id, 0) << "a missing label reads as 0";
  // 6 * 1024^3, again too large for 32 bits; reading like atoi must not mean being as narrow as an
  // int.
  EXPECT_EQ(c.Filesize, 6442450944LL);
  EXPECT_EQ(c.Md5_extra, "");
  EXPECT_EQ(c.Cnet_download_url, "");
  EXPECT_EQ(c.download_urls, (Urls{"A", "A"}));

  // Loads a second layout into the same object, so the 0 below must replace the large size from
  // before.
  auto no_digits = ConfigWindow("<Label name=\"Filesize\" text=\"big\" />", archive);
  c.LoadFromLayout(no_digits->NamedTexts());
  EXPECT_EQ(c.Filesize, 0);
  EXPECT_TRUE(c.download_urls.empty()) << "a new load starts a new address list";
}

// Every load starts from nothing: a second load lists its addresses once
// and keeps nothing of the first that it does not set itself; Reset goes
// back to how the configuration was made.
TEST(ConfigureReset, ASecondLoadKeepsNothingOfTheFirst) {
  const std::string full =
      "<Downloader><Downloader_id>200</Downloader_id><Software_id>10</Software_id><Site_id>118</Site_id>"
      "<Downloader_type>2</Downloader_type><Software_name>First</Software_name>"
      "<Download_url>https://127.0.0.1/a.exe</Download_url><Extra_download_url>https://127.0.0.1/b.exe"
      "</Extra_download_url><Md5_extra>ee</Md5_extra><Cnet_download_url>https://127.0.0.1/page"
      "</Cnet_download_url></Downloader>";
  const std::string sparse = "<Downloader><Download_url>https://127.0.0.1/c.exe</Download_url></Downloader>";
  CConfigure c(192, 1033, 127);
  // Loading the full text twice must give two addresses; a load that merely appended would give
  // four.
  for (int load = 0; load < 2; ++load) {
    c.downloader_info = full;
    ASSERT_EQ(c.LoadFromDownloaderInfo(), 1);
  }
  EXPECT_EQ(c.download_urls, (Urls{"https://127.0.0.1/a.exe", "https://127.0.0.1/b.exe"}));
  EXPECT_EQ(c.Software_id, 10);

  // The sparse text sets one address. Values missing from it go back to the constructor's, as with
  // Site_id from 118 to 127, or to a default such as an empty string, and don't keep what the full
  // text set.
  c.downloader_info = sparse;
  ASSERT_EQ(c.LoadFromDownloaderInfo(), 1);
  EXPECT_EQ(c.download_urls, Urls{"https://127.0.0.1/c.exe"});
  EXPECT_EQ(c.Extra_download_url, "");
  EXPECT_EQ(c.Md5_extra, "");
  EXPECT_EQ(c.Cnet_download_url, "");
  EXPECT_EQ(c.Software_id, 0);
  EXPECT_EQ(c.Software_name, "");
  EXPECT_EQ(c.Downloader_id, 192);
  EXPECT_EQ(c.Site_id, 127);
  EXPECT_EQ(c.Downloader_type, 3);
  // Loading clears the fields but leaves its own input alone, whereas Reset below removes the text
  // too.
  EXPECT_EQ(c.downloader_info, sparse);

  // A text without a root changes nothing that loaded before.
  c.downloader_info = "plain text";
  // The text must be parsed before anything is cleared, or a bad answer would wipe out a
  // configuration that works.
  EXPECT_EQ(c.LoadFromDownloaderInfo(), 0);
  EXPECT_EQ(c.download_urls, Urls{"https://127.0.0.1/c.exe"});

  c.downloader_info = full;
  ASSERT_EQ(c.LoadFromDownloaderInfo(), 1);
  EXPECT_EQ(c.Reset(), 1);
  EXPECT_EQ(c.load_state, CConfigure::kNotLoaded);
  EXPECT_EQ(c.config_source, CConfigure::kSourceNothing);
  EXPECT_EQ(c.Downloader_id, 192);
  EXPECT_EQ(c.Software_id, 0);
  EXPECT_EQ(c.Site_id, 127);
  EXPECT_EQ(c.Language_id, 1033);
  EXPECT_EQ(c.Downloader_type, 3);
  EXPECT_EQ(c.Filesize, 0);
  // Goes through the text fields by pointer. A text field added to the configuration belongs in
  // this list, or nothing here notices when Reset forgets it.
  for (const std::string* text : {&c.Software_name, &c.Software_version, &c.Download_url, &c.Md5, &c.Process_name,
                                  &c.Install_url, &c.Banner_url, &c.Licensefile_url, &c.Extra_download_url,
                                  &c.Md5_extra, &c.Cnet_download_url}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_TRUE(c.download_urls.empty());
  EXPECT_FALSE(c.downloader_info);
}

TEST(MakerIdentity, OptionalLabelsReplaceTheOriginalMaker) {
  const MakerIdentity original;
  // The rows point into the strings of original, so it has to be declared first and stay unchanged
  // while the table is in use.
  const struct {
    const char* labels;
    const char* folder;
    const char* title;
    const char* key;
    const char* firewall;
  } cases[] = {
      {"", original.install_folder_name.c_str(), original.window_title.c_str(), original.registry_key.c_str(),
       original.firewall_entry_name.c_str()},
      {"<Label name=\"Maker_folder\" text=\"Acme\" /><Label name=\"Window_title\" text=\"Acme Notes 3\" />"
       "<Label name=\"Maker_registry_key\" text=\"SOFTWARE\\Acme\\Downloader\" />"
       "<Label name=\"Firewall_entry_name\" text=\"Acme Notes setup\" />",
       "Acme", "Acme Notes 3", "SOFTWARE\\Acme\\Downloader", "Acme Notes setup"},
      // Empty labels keep the original; a folder name that is a path is refused.
      {"<Label name=\"Maker_folder\" text=\"\" /><Label name=\"Window_title\" text=\"\" />",
       original.install_folder_name.c_str(), original.window_title.c_str(), original.registry_key.c_str(),
       original.firewall_entry_name.c_str()},
      {"<Label name=\"Maker_folder\" text=\"../../etc\" />", original.install_folder_name.c_str(),
       original.window_title.c_str(), original.registry_key.c_str(), original.firewall_entry_name.c_str()},
      {"<Label name=\"Maker_folder\" text=\"..\" />", original.install_folder_name.c_str(),
       original.window_title.c_str(), original.registry_key.c_str(), original.firewall_entry_name.c_str()},
  };
  for (const auto& c : cases) {
    std::unique_ptr<toolkit::Archive> archive;
    auto window = ConfigWindow(c.labels, archive);
    ASSERT_TRUE(window) << c.labels;
    // A refused folder name falls back to the original without failing the read. ".." holds no
    // slash and is refused all the same, so looking for separators is not enough.
    const MakerIdentity m = ReadMakerIdentity(window->NamedTexts());
    EXPECT_EQ(m.install_folder_name, c.folder) << c.labels;
    EXPECT_EQ(m.window_title, c.title) << c.labels;
    EXPECT_EQ(m.registry_key, c.key) << c.labels;
    EXPECT_EQ(m.firewall_entry_name, c.firewall) << c.labels;
  }
  // The table compares the defaults with themselves and would accept a changed one. These literals
  // pin the actual texts.
  EXPECT_EQ(original.install_folder_name, "Veltra");
  EXPECT_EQ(original.window_title, "MorvenneClipforge");
  EXPECT_EQ(original.registry_key, "SOFTWARE\\Glimmerbay\\Downloader2.5.0");
  EXPECT_EQ(original.firewall_entry_name, "Glimmerbay_steup1.0.0.1");
}

TEST(ConfigureAtStartup, FailedQueriesFallBackToTheShippedLayout) {
  testing_support::TempDir dir;
  // Temporary files and cache are sent to the test's own folder before the window exists, so files
  // left by earlier runs can't supply the configuration. Both settings outlive the window, as it
  // is destroyed first.
  testing_support::ScopedEnv tmp("TMPDIR", dir.path());
  testing_support::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache"));
  InstallUIMainWnd wnd;
  std::string error;
  ASSERT_TRUE(wnd.Create(*toolkit::SkinPackage(), &error)) << error;
  ASSERT_TRUE(wnd.session().config());
  // The source shows which path was taken; the values alone could also have come from an answer.
  EXPECT_EQ(wnd.session().config()->config_source, CConfigure::kSourceLayout);
  EXPECT_EQ(wnd.session().config()->Site_id, 127);
  EXPECT_EQ(wnd.session().config()->Language_id, 1033);
  EXPECT_EQ(wnd.session().config()->Software_name, "MorvenneClipforge");
  EXPECT_EQ(wnd.session().config()->download_urls.size(), 2u);
  EXPECT_EQ(wnd.session().downloader_id(), 192);
  EXPECT_EQ(wnd.session().gif_duration(), 3);
  EXPECT_EQ(wnd.session().need_start_flag(), 1);
  EXPECT_EQ(wnd.session().admin_flag(), 1);
  EXPECT_EQ(wnd.carousel_options().size(), 3u);
  EXPECT_FALSE(wnd.controls().text_fail_retry->IsVisible());
  EXPECT_FALSE(wnd.controls().img_warning->IsVisible());
  // The edit field and the session must agree on the folder, since the user sees one and the other
  // is kept in the session.
  EXPECT_EQ(wnd.controls().install_file_path_edit->Text(), wnd.session().install_root());
  // Just the end is compared, as the part before the maker's folder depends on the machine.
  EXPECT_TRUE(wnd.session().install_root().ends_with("/Veltra"));
  EXPECT_EQ(wnd.session().product_folder_name(), "MorvenneClipforge");
}

}  // namespace
