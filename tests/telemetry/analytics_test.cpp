// Analytics hits: the body, the results, the POST transport's error file,
// and the client id's pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "telemetry/client_id.h"
#include "telemetry_fixture.h"

using fakes::Answer;
namespace fs = std::filesystem;

namespace {

class Analytics : public TelemetryTest {};

// The fields go out unescaped, so the spaces in "Spanish_Puerto Rico" and "y z" stay as they are.
// The last argument brings its own leading '&' and is appended unchanged.
TEST_F(Analytics, HitBodyIsPlainTextInOrder) {
  auto client = NewClient();
  EXPECT_EQ(client->PostAnalyticsEvent("UA-123456789-1", "Downloader", "2.5.0.1", "PC",
                                       "SysLanguage", "Spanish_Puerto Rico", "&cd1=x&cd2=y z"),
            0);
  const auto hits = fake_.Requests(fakes::FakeServices::kCollectPath);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].body, "v=1&tid=UA-123456789-1&cid=" + telemetry::AnalyticsClientId() +
                              "&t=event&ec=PC&ea=SysLanguage&el=Spanish_Puerto Rico"
                              "&an=Downloader&av=2.5.0.1&cd1=x&cd2=y z");
}

// The label is the one argument that may be empty, and its "el=" must still be in the body.
TEST_F(Analytics, EmptyLabelIsSentAsAnEmptyValue) {
  auto client = NewClient();
  EXPECT_EQ(client->PostAnalyticsEvent("UA-1", "Downloader", "1.0", "CrashRate", "Close", "",
                                       "&cd1=1"),
            0);
  EXPECT_NE(fake_.Requests("/collect").at(0).body.find("&ea=Close&el=&an=Downloader"),
            std::string::npos);
}

TEST_F(Analytics, RequiredArgumentsMissingGiveMinusTwoWithoutARequest) {
  auto client = NewClient();
  const char* full[7] = {"UA-1", "Downloader", "1.0", "cat", "act", "lab", "&cd1=1"};
  // Index 5, the label, is left out because it is optional. Each other argument is tried once as
  // "" and once as null, with the rest filled in.
  for (int missing : {0, 1, 2, 3, 4, 6}) {
    const char* args[7];
    std::copy(std::begin(full), std::end(full), args);
    // The cast gives both elements the type const char*; with a bare nullptr the list's type could
    // not be deduced.
    for (const char* blank : {"", static_cast<const char*>(nullptr)}) {
      args[missing] = blank;
      EXPECT_EQ(client->PostAnalyticsEvent(args[0], args[1], args[2], args[3], args[4], args[5],
                                           args[6]),
                -2)
          << "argument " << missing;
    }
  }
  EXPECT_EQ(fake_.Count("/collect"), 0u);
}

struct AnswerCase {
  const char* name;
  Answer answer;
  int result;
};
// Lets GoogleTest print a case by its name in messages rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const AnswerCase& c) { return out << c.name; }


class AnalyticsAnswers : public Analytics, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnalyticsAnswers, ResultFollowsTheAnswer) {
  fake_.SetAnswer("/collect", GetParam().answer);
  auto client = NewClient();
  EXPECT_EQ(client->PostAnalyticsEvent("UA-1", "Downloader", "1.0", "c", "a", "l", "&cd1=1"),
            GetParam().result);
  EXPECT_EQ(fake_.Count("/collect"), 1u);  // never repeated
}

// The results tell the failures apart: an answer that is not an image gives -3, while an empty one
// and a status of 500 both give -1. The names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AnalyticsAnswers,
                         ::testing::Values(AnswerCase{"gif", Answer::kGood, 0},
                                           AnswerCase{"not_an_image", Answer::kNotImage, -3},
                                           AnswerCase{"empty", Answer::kEmpty, -1},
                                           AnswerCase{"status_500", Answer::kFailing, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Analytics, FailedTransferIsRecordedInTheErrorFileWhenItsFolderExists) {
  // No folder: nothing is written and nothing is created.
  {
    // These settings are not put back after the block, so the second client below fails to send in
    // the same way. The only difference between the two halves is the Logs folder.
    platform::SetSettingsForProcess(platform::Settings{});  // no endpoint at all
    auto client = NewClient();
    EXPECT_EQ(client->PostAnalyticsEvent("UA-1", "Downloader", "1.0", "c", "a", "l", "&cd1=1"),
              -1);
    EXPECT_FALSE(fs::exists(temp_.File("Logs")));
  }
  fs::create_directory(temp_.File("Logs"));
  auto client = NewClient();
  EXPECT_EQ(client->PostAnalyticsEvent("UA-1", "Downloader", "1.0", "c", "a", "l", "&cd1=1"), -1);
  const std::string log = testing_support::ReadFile(temp_.File("Logs/.log"));
  const std::regex record(R"(\[\d{4}/\d{1,2}/\d{1,2}-\d{1,2}:\d{1,2}:\d{1,2}\] )"
                          R"(Failed to perform request \[\d+\]\n)");
  // regex_match must cover the whole file, so this also checks that the one failed post left
  // exactly one record, ended by a newline.
  EXPECT_TRUE(std::regex_match(log, record)) << log;
}

// Builds a small copy of the sysfs network tree and adds adapters step by step, asking again after
// each step that should change the answer.
TEST(ClientId, AdapterIsTheFirstPciOrWirelessOneWithSixBytes) {
  testing_support::TempDir sys;
  // The device link's target tells the bus: a path below "pci0000:00" is a PCI device. An empty
  // device makes no link, and wireless adds the folder of that name.
  auto adapter = [&](const std::string& name, int index, const std::string& device,
                     bool wireless, const std::string& address, int length) {
    const fs::path folder = fs::path(sys.path()) / "net" / name;
    fs::create_directories(folder);
    testing_support::WriteFile((folder / "ifindex").string(), std::to_string(index) + "\n");
    testing_support::WriteFile((folder / "address").string(), address + "\n");
    testing_support::WriteFile((folder / "addr_len").string(), std::to_string(length) + "\n");
    if (!device.empty()) {
      const fs::path target = fs::path(sys.path()) / "devices" / device;
      fs::create_directories(target);
      fs::create_directory_symlink(target, folder / "device");
    }
    if (wireless) fs::create_directory(folder / "wireless");
  };
  const std::string net = sys.File("net");
  adapter("lo", 1, "", false, "00:00:00:00:00:00", 6);
  adapter("usb0", 2, "platform/usb1/1-1", false, "02:11:22:33:44:55", 6);
  adapter("tun0", 3, "pci0000:00/0000:00:03.0", false, "", 0);
  // None of the three qualifies: lo has no device and is not wireless, usb0 hangs below
  // "platform", and tun0 is on PCI but has an address length of 0.
  EXPECT_EQ(telemetry::AdapterAddressText(net), "");
  adapter("wlan0", 9, "", true, "a4:b1:c2:d3:e4:f5", 6);
  EXPECT_EQ(telemetry::AdapterAddressText(net), "A4B1C2D3E4F5");
  // eth0 is made after wlan0 and still replaces it, so the order of creation does not decide. Its
  // index is the lower one, 4 against 9.
  adapter("eth0", 4, "pci0000:00/0000:00:1f.6", false, "3c:7c:3f:00:aa:0b", 6);
  EXPECT_EQ(telemetry::AdapterAddressText(net), "3C7C3F00AA0B");
  EXPECT_EQ(telemetry::AdapterAddressText(sys.File("missing")), "");
}

TEST(ClientId, StartsWithTheProcessorSignatureAndIsStable) {
  const std::string cpu = telemetry::ProcessorSignatureText();
  EXPECT_TRUE(std::regex_match(cpu, std::regex("[0-9A-F]{16}"))) << cpu;
  const std::string id = telemetry::AnalyticsClientId();
  // rfind with position 0 matches only at the start, so the id must begin with the processor
  // signature directly followed by the volume serial.
  EXPECT_EQ(id.rfind(cpu + telemetry::VolumeSerialText(), 0), 0u);
  EXPECT_EQ(id, telemetry::AnalyticsClientId());
}

}  // namespace
