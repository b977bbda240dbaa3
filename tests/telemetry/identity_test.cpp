// The user identity: the service-address file, the identity check against
// the registry store, new identities, and the geolocation step.
#include <gtest/gtest.h>

#include <regex>

#include "telemetry_fixture.h"

using fakes::Answer;

namespace {

// Exercises WebLog::GetUserId against fake services and a private registry store, checking the
// returned texts, the values left in the store and the number of requests that reached each path.
// A test prepares the store and the fake's answers, creates a client and calls Ask, which leaves
// its results in the fixture's guid_ and user_. The address cases add a second fake service to see
// where the identity check goes. The GUID generator and the geolocation parser are also called
// directly, without a client.
const char* kStoredGuid = "0A1B2C3D-0000-4000-8000-00000000ABCD";

class Identity : public TelemetryTest {
 protected:
  int Ask(WebLog& client) {
    // Cleared first, so that a failed call shows as a null guid_ and not as a value left by an
    // earlier Ask.
    guid_ = user_ = nullptr;
    return client.GetUserId(&guid_, &user_);
  }
  // Filled in by GetUserId and not freed here; the tests read them while the client that supplied
  // them still exists.
  const char* guid_ = nullptr;
  const char* user_ = nullptr;
};

TEST_F(Identity, StoredIdentityConfirmedByTheServiceTakesItsAnswer) {
  StoreIdentity(kStoredGuid, "555");
  // Stored 555 and answered 98765 differ, so the assertions show which one is returned and which
  // one stays in the store.
  fake_.SetBody("/QueryUser", "98765");
  auto client = NewClient();
  ASSERT_EQ(Ask(*client), 0);
  EXPECT_STREQ(guid_, kStoredGuid);
  EXPECT_STREQ(user_, "98765");
  const auto checks = fake_.Requests("/QueryUser");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].query, std::string("guid=") + kStoredGuid);
  EXPECT_EQ(StoredValue("user_id"), "555");  // not rewritten
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kGeolocationPath), 0u);
}

// An empty answer is not a failure: the call succeeds, the user falls back to 1001, and here the
// new user is written to the store and geolocation runs once.
TEST_F(Identity, StoredIdentityAnsweredEmptyKeepsTheGuidAndBecomes1001) {
  StoreIdentity(kStoredGuid, "555");
  fake_.SetAnswer("/QueryUser", Answer::kEmpty);
  auto client = NewClient();
  ASSERT_EQ(Ask(*client), 0);
  EXPECT_STREQ(guid_, kStoredGuid);
  EXPECT_STREQ(user_, "1001");
  EXPECT_EQ(StoredValue("guid"), kStoredGuid);
  EXPECT_EQ(StoredValue("user_id"), "1001");
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kGeolocationPath), 1u);
}

TEST_F(Identity, NoStoredValuesCreatesAndStoresANewGuid) {
  auto client = NewClient();
  ASSERT_EQ(Ask(*client), 0);
  const std::regex guid_form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(guid_, guid_form)) << guid_;
  EXPECT_STREQ(user_, "1001");
  EXPECT_EQ(StoredValue("guid"), std::string(guid_));
  EXPECT_EQ(StoredValue("user_id"), "1001");
  // With nothing stored there is no identity to confirm, so no check is sent.
  EXPECT_EQ(fake_.Count("/QueryUser"), 0u);

  // A second client finds the stored identity and asks the service about it.
  auto second = NewClient();
  // Copied before the next Ask resets guid_; the comparison below is then one of texts, not of
  // pointers.
  const std::string first_guid = guid_;
  ASSERT_EQ(Ask(*second), 0);
  EXPECT_EQ(first_guid, guid_);
  EXPECT_STREQ(user_, "20001");
  EXPECT_EQ(fake_.Count("/QueryUser"), 1u);
}

TEST_F(Identity, OnlyAGuidStoredKeepsItWithUser1001) {
  // The empty user makes StoreIdentity leave that value out. Half an identity is not sent for
  // checking but completed with 1001 and stored.
  StoreIdentity(kStoredGuid, "");
  auto client = NewClient();
  ASSERT_EQ(Ask(*client), 0);
  EXPECT_STREQ(guid_, kStoredGuid);
  EXPECT_STREQ(user_, "1001");
  EXPECT_EQ(fake_.Count("/QueryUser"), 0u);
  EXPECT_EQ(StoredValue("user_id"), "1001");
}

TEST_F(Identity, IdentityCheckFailingThreeTimesLeavesNoIdentity) {
  StoreIdentity(kStoredGuid, "555");
  fake_.SetAnswer("/QueryUser", Answer::kFailing);
  auto client = NewClient();
  EXPECT_EQ(Ask(*client), -1);
  EXPECT_EQ(guid_, nullptr);
  EXPECT_EQ(fake_.Count("/QueryUser"), 3u);
  // The failed check leaves the store as it was, although this client ends up without an identity.
  EXPECT_EQ(StoredValue("user_id"), "555");
  // Without an identity no user operation is sent.
  EXPECT_EQ(client->AddUserLog(11501, 1, "", 1, 1, 1, "", "", 0, 0), -1);
  EXPECT_EQ(fake_.Count("/AddUserLog"), 0u);
}

TEST_F(Identity, GuidFormatIsUpperCaseHexInFiveGroups) {
  // Stricter than the pattern used for new identities above: the third group starts with 4 and the
  // fourth with 8, 9, A or B, the marks of a random (version 4) UUID.
  const std::regex guid_form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string a = telemetry::NewGuidText();
  const std::string b = telemetry::NewGuidText();
  EXPECT_TRUE(std::regex_match(a, guid_form)) << a;
  EXPECT_NE(a, b);
}

// One row: how the address file answers, its text, which service must then receive the identity
// check, and how often the file must be fetched.
struct AddressCase {
  const char* name;
  std::vector<Answer> answers;
  std::string body;  // "@other" stands for the second service's origin
  bool expect_other;
  size_t fetches;
};
// Lets googletest print the row's name in a failure message instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const AddressCase& c) { return out << c.name; }


class ServiceAddress : public Identity, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ServiceAddress, FileDecidesWhereLaterRequestsGo) {
  const AddressCase& c = GetParam();
  fakes::FakeServices other;
  // The second origin is known only at run time, so the table holds a marker. The added newline
  // must be gone again from service_address(), which is compared with the bare origin.
  std::string body = c.body == "@other" ? other.origin() + "\n" : c.body;
  fake_.SetBody(fakes::FakeServices::kAddressFilePath, body);
  // The scripted answers come first, then the body. After two failures the third fetch gets the
  // body, so three fetches lead to the other service; three failures use up the attempts and the
  // default stays.
  fake_.SetAnswerSequence(fakes::FakeServices::kAddressFilePath, c.answers);
  StoreIdentity(kStoredGuid, "555");
  auto client = NewClient();
  ASSERT_EQ(Ask(*client), 0);
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kAddressFilePath), c.fetches);
  EXPECT_EQ(other.Count("/QueryUser"), c.expect_other ? 1u : 0u);
  EXPECT_EQ(fake_.Count("/QueryUser"), c.expect_other ? 0u : 1u);
  EXPECT_EQ(client->service_address(), c.expect_other ? other.origin() : fake_.origin());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceAddress,
    ::testing::Values(
        AddressCase{"names_another_origin", {}, "@other", true, 1},
        AddressCase{"after_two_failures", {Answer::kFailing, Answer::kFailing}, "@other", true, 3},
        AddressCase{"text_without_http_means_default", {}, "not an address", false, 1},
        AddressCase{"empty_means_default", {Answer::kEmpty}, "@other", false, 1},
        AddressCase{"three_failures_keep_default",
                    {Answer::kFailing, Answer::kFailing, Answer::kFailing},
                    "@other",
                    false,
                    3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Identity, GeolocationRetriesUntilSuccessAtMostFiveTimes) {
  // An answer arrives, but its status is not success, so it is asked for again like a failed
  // request.
  fake_.SetBody(fakes::FakeServices::kGeolocationPath, "fail,private range,,,,,");
  auto client = NewClient();
  ASSERT_EQ(Ask(*client), 0);  // a new identity runs the geolocation
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kGeolocationPath), 5u);
  // The fields stayed empty, so the next user operation asks again.
  fake_.SetBody(fakes::FakeServices::kGeolocationPath, fakes::FakeServices::kGeolocationAnswer);
  ASSERT_EQ(client->AddUserLog(1, 1, "", 1, 1, 1, "", "", 0, 0), 0);
  // Five requests from Ask plus one from this operation.
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kGeolocationPath), 6u);
  EXPECT_NE(fake_.Requests("/AddUserLog").at(0).query.find(
                "&Location=United%20States&City=Mountain%20View&OutIP=203.0.113.7&"),
            std::string::npos);
  // Known now: not asked again.
  ASSERT_EQ(client->AddUserLog(1, 1, "", 1, 1, 1, "", "", 0, 0), 0);
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kGeolocationPath), 6u);
}

TEST_F(Identity, EmptyGeolocationAnswerEndsTheStep) {
  fake_.SetAnswer(fakes::FakeServices::kGeolocationPath, Answer::kEmpty);
  auto client = NewClient();
  ASSERT_EQ(Ask(*client), 0);
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kGeolocationPath), 1u);
}

TEST(GeolocationAnswer, FieldsComeFromTheirPositions) {
  struct Case {
    std::string answer, location, city, address;
  } cases[] = {
      {fakes::FakeServices::kGeolocationAnswer, "United States", "Mountain View", "203.0.113.7"},
      {"success,Puerto Rico,PR,,,San Juan,1.2.3.4", "Puerto Rico", "San Juan", "1.2.3.4"},
      {"success,Chile,CL", "Chile", "", "CL"},
      {"success", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto geo = telemetry::ParseGeolocationAnswer(c.answer);
    EXPECT_EQ(geo.location, c.location) << c.answer;
    EXPECT_EQ(geo.city, c.city) << c.answer;
    EXPECT_EQ(geo.address, c.address) << c.answer;
  }
}

}  // namespace
