#include <gtest/gtest.h>

#include <sstream>

#include "platform/settings.h"
#include "test_support.h"

namespace {

TEST(Settings, ReadsKeysAndReportsBadLinesWithTheirNumbers) {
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
  EXPECT_EQ(s.registry_dir, "/var/tmp/reg dir");
  EXPECT_TRUE(s.assume_network_alive);
  EXPECT_TRUE(s.weblog_service.empty());

  const std::string report = errors.str();
  EXPECT_NE(report.find("downloader.conf:4:"), std::string::npos) << report;
  EXPECT_NE(report.find("downloader.conf:6:"), std::string::npos) << report;
  EXPECT_NE(report.find("downloader.conf:7:"), std::string::npos) << report;
  EXPECT_NE(report.find("downloader.conf:8:"), std::string::npos) << report;
  EXPECT_EQ(report.find("downloader.conf:2:"), std::string::npos) << report;
}

TEST(Settings, MissingFileMeansDefaultsAndEnvironmentNamesTheFile) {
  testing_support::TempDir dir;
  std::ostringstream errors;
  const platform::Settings none = platform::LoadSettings(dir.File("absent.conf"), errors);
  EXPECT_TRUE(none.update_service.empty());
  EXPECT_FALSE(none.assume_network_alive);
  EXPECT_TRUE(errors.str().empty());

  const std::string file = dir.File("custom.conf");
  testing_support::WriteFile(file, "alert_service = http://127.0.0.1:9\n");
  testing_support::ScopedEnv env("DOWNLOADER_CONF", file);
  EXPECT_EQ(platform::SettingsFilePath(), file);
  EXPECT_EQ(platform::LoadSettings(platform::SettingsFilePath(), errors).alert_service,
            "http://127.0.0.1:9");
}

}  // namespace
