/*
 * Follows the settings from text to the values the process uses: parsing, loading a file,
 * certificates held inline, writing settings out again, and merging carried settings with a later
 * file. Parser and loader write their complaints to a stream the tests pass in, so values and
 * messages are checked side by side. The environment and the carried settings belong to the whole
 * process, so the tests that change them do so through scoped objects.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/settings.h"
#include "test_support.h"

namespace {

TEST(Settings, ReadsKeysAndReportsBadLinesWithTheirNumbers) {
  // Comments and blank lines count towards the line numbers: the line without an equals sign is 4,
  // the one without a key 6, the unknown key 7 and the bad yes-or-no value 8.
  const std::string text =
      "# deployment\n"
      "update_service = https://127.0.0.1:8443\n"
      "\n"
      "this line has no equals sign\n"
      "analytics_property_id=UA-123456789-1\n"
      " = value without key\n"
      "colour = blue\n"
      "assume_network_alive = perhaps\n"
      "registry_dir = /var/tmp/reg dir \n"
      "assume_network_alive = yes\n";
  std::ostringstream errors;
  const platform::Settings s = platform::ParseSettings(text, "downloader.conf", errors);
  EXPECT_EQ(s.update_service, "https://127.0.0.1:8443");
  EXPECT_EQ(s.analytics_property_id, "UA-123456789-1");
  // The space at the end of the line is dropped, the one inside the path stays.
  EXPECT_EQ(s.registry_dir, "/var/tmp/reg dir");
  EXPECT_TRUE(s.assume_network_alive);
  EXPECT_TRUE(s.weblog_service.empty());

  const std::string report = errors.str();
  EXPECT_NE(report.find("downloader.conf:4:"), std::string::npos) << report;
  EXPECT_NE(report.find("downloader.conf:6:"), std::string::npos) << report;
  EXPECT_NE(report.find("downloader.conf:7:"), std::string::npos) << report;
  EXPECT_NE(report.find("downloader.conf:8:"), std::string::npos) << report;
  // A good line must not be reported, even though its value has colons of its own.
  EXPECT_EQ(report.find("downloader.conf:2:"), std::string::npos) << report;
}

TEST(Settings, MissingFileMeansDefaultsAndEnvironmentNamesTheFile) {
  testing_support::TempDir dir;
  std::ostringstream errors;
  // A file that does not exist is no error: every setting keeps its default and nothing is written
  // to errors.
  const platform::Settings none = platform::LoadSettings(dir.File("absent.conf"), errors);
  EXPECT_TRUE(none.update_service.empty());
  EXPECT_FALSE(none.assume_network_alive);
  EXPECT_TRUE(errors.str().empty());

  const std::string file = dir.File("custom.conf");
  testing_support::WriteFile(file, "alert_service = http://127.0.0.1:9\n");
  testing_support::ScopedEnv env("DOWNLOADER_CONF", file);
  // The variable gives the path as it stands, and loading that path gives the file's values.
  EXPECT_EQ(platform::SettingsFilePath(), file);
  EXPECT_EQ(platform::LoadSettings(platform::SettingsFilePath(), errors).alert_service,
            "http://127.0.0.1:9");
}

// A PEM value runs over the lines of its blocks; what cannot hold one, or a
// block without its end, is reported with its line and ignored.
TEST(Settings, CertificatesHeldInlineRunOverTheirLines) {
  const std::string first = "-----BEGIN CERTIFICATE-----\nAAAA\nBBBB\n-----END CERTIFICATE-----\n";
  const std::string second = "-----BEGIN CERTIFICATE-----\nCCCC\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string text;
    std::string trusted_publishers;
    std::string alert_service;  // a key after the value
    std::string finding;        // empty: none
  };
  const Case cases[] = {
      {"one block", "trusted_publishers = " + first + "alert_service = http://127.0.0.1:9\n", first,
       "http://127.0.0.1:9", ""},
      {"two blocks, indented", "trusted_publishers = " + first + "  " + second + "alert_service = a\n",
       first + second, "a", ""},
      {"a list of files", "trusted_publishers = /a.pem:/b.pem\nalert_service = b\n", "/a.pem:/b.pem", "b", ""},
      {"a block without its end", "alert_service = c\ntrusted_publishers = -----BEGIN CERTIFICATE-----\nAAAA\n", "",
       "c", "conf:2: the certificate of 'trusted_publishers' has no -----END line, ignored"},
      {"a block where no certificate belongs", "update_service = " + second + "alert_service = d\n", "", "d",
       "conf:1: 'update_service' cannot hold certificates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream errors;
    const platform::Settings s = platform::ParseSettings(c.text, "conf", errors);
    EXPECT_EQ(s.trusted_publishers, c.trusted_publishers);
    EXPECT_EQ(s.alert_service, c.alert_service);
    // Holds for every case: most never name the key, and in the last one the refused certificate
    // must leave nothing behind in it.
    EXPECT_TRUE(s.update_service.empty());
    if (c.finding.empty()) {
      EXPECT_EQ(errors.str(), "");
    } else {
      EXPECT_NE(errors.str().find(c.finding), std::string::npos) << errors.str();
    }
  }
}

TEST(Settings, FormattedSettingsReadBackTheSame) {
  // Picks values that could be lost on the way through text: a certificate of several lines, a
  // path with a space and a flag that differs from its default.
  platform::Settings s;
  s.update_service = "https://updates.acme.example";
  s.trusted_publishers = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  s.ca_bundle = "/etc/acme/ca.pem";
  s.registry_dir = "/var/lib/acme reg";
  s.assume_network_alive = true;
  std::ostringstream errors;
  const platform::Settings back = platform::ParseSettings(platform::FormatSettings(s), "formatted", errors);
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(back.update_service, s.update_service);
  EXPECT_EQ(back.trusted_publishers, s.trusted_publishers);
  EXPECT_EQ(back.ca_bundle, s.ca_bundle);
  EXPECT_EQ(back.registry_dir, s.registry_dir);
  EXPECT_TRUE(back.assume_network_alive);
  EXPECT_TRUE(back.alert_service.empty());
  // Settings left at their defaults are not written, so a default object gives an empty text.
  EXPECT_EQ(platform::FormatSettings(platform::Settings{}), "");
}

// The process's settings: the carried ones, then downloader.conf beside the
// program, then $DOWNLOADER_CONF; a later file replaces the keys it names but
// not the trusted publishers the program carries. Inline certificates reach
// the rest of the program as a private file.
TEST(Settings, TheCarriedSettingsComeFirstAndTheirPublishersStay) {
  testing_support::TempDir dir;
  // The private file for inline certificates is made below the cache folder, so this keeps it
  // inside the test's own folder.
  testing_support::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache"));
  testing_support::ScopedEnv home("HOME", dir.path());
  const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string carried = "update_service = http://127.0.0.1:1\nalert_service = http://127.0.0.1:2\n"
                              "trusted_publishers = " + pem;
  const std::string file = dir.File("later.conf");
  // Names two of the three carried keys, which gives one example of each rule: update_service is
  // replaced, alert_service is kept and trusted_publishers is refused.
  testing_support::WriteFile(file, "update_service = http://127.0.0.1:3\ntrusted_publishers = /home/x/other.pem\n");
  testing_support::ScopedEnv conf("DOWNLOADER_CONF", file);
  // A destructor clears the carried settings even when an ASSERT leaves the test early; otherwise
  // they would reach later tests in the same process.
  struct Restore {
    ~Restore() { platform::SetCarriedSettings(""); }
  } restore;

  platform::SetCarriedSettings(carried);
  const platform::Settings s = platform::GetSettings();
  EXPECT_EQ(s.update_service, "http://127.0.0.1:3") << "a later file replaces what it names";
  EXPECT_EQ(s.alert_service, "http://127.0.0.1:2") << "and keeps what it does not";
  // ASSERT, because the lines below open this value as a file and mean nothing if it is the other
  // path.
  ASSERT_NE(s.trusted_publishers, "/home/x/other.pem") << "a later file widened the carried publishers";
  // The setting now holds the path of a file, not the certificate text; the file must have the
  // carried text to the last line break.
  std::ifstream held(s.trusted_publishers);
  std::ostringstream held_text;
  held_text << held.rdbuf();
  EXPECT_EQ(held_text.str(), pem) << s.trusted_publishers;
  // Checks the folder only and leaves the file's name open.
  EXPECT_EQ(s.trusted_publishers.rfind(dir.File("cache/downloader/temp/"), 0), 0u) << s.trusted_publishers;
  EXPECT_EQ(platform::SettingsSourcesInUse(), "the program's own settings, then " + file);

  // Without carried publishers a file may name them (the system's store is
  // then no longer used).
  platform::SetCarriedSettings("alert_service = http://127.0.0.1:2\n");
  EXPECT_EQ(platform::GetSettings().trusted_publishers, "/home/x/other.pem");

  platform::SetCarriedSettings("");
  testing_support::ScopedEnv none("DOWNLOADER_CONF", dir.File("absent.conf"));
  // Nothing is carried and the named file is absent, so the defaults are left. This also counts on
  // no downloader.conf lying beside the test program.
  EXPECT_TRUE(platform::GetSettings().alert_service.empty());
  EXPECT_EQ(platform::SettingsSourcesInUse(), platform::kNoSettingsSources);
}

}  // namespace
