// The web-log service requests: exact query texts, headers, retries, and the
// checks made before any request.
#include <gtest/gtest.h>

#include "telemetry/weblog_get.h"
#include "telemetry_fixture.h"

using fakes::Answer;

namespace {

class WebLogRequests : public TelemetryTest {
 protected:
  // A client that knows its identity (stored one, confirmed by the service).
  std::unique_ptr<WebLog> IdentifiedClient() {
    // The identity must be in the store before the client is made and asks for it.
    StoreIdentity("11111111-2222-3333-4444-555555555555", "777");
    auto client = NewClient();
    const char* guid = nullptr;
    const char* user = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(client->GetUserId(&guid, &user), 0);
    // Drops the requests made while identifying, so that later counts and empty checks cover the
    // test's own calls.
    fake_.ClearRequests();
    return client;
  }
};

TEST_F(WebLogRequests, AddUserLogSendsEveryFieldInOrderWithEightDigitNumbers) {
  auto client = IdentifiedClient();
  fake_.SetBody("/QueryUser", "20001");
  EXPECT_EQ(client->AddUserLog(11501, 1, "data", 37, 2, 118, "2.5.0.1", "a@b.example", 5, 42), 0);
  const auto logs = fake_.Requests("/AddUserLog");
  ASSERT_EQ(logs.size(), 1u);
  // The query has its own field order, unlike the argument order: result 1 and "data" come after
  // the language, and the e-mail address comes early. USER_ID is the service's 20001, not the
  // stored 777. Spaces in the location become %20, while the @ stays as it is.
  EXPECT_EQ(logs[0].query,
            "USER_ID=20001&OP_ID=00011501&SoftWareID=00000037&RegEmail=a@b.example&UseTime="
            "&Location=United%20States&City=Mountain%20View&OutIP=203.0.113.7"
            "&LanguageId=00000002&Result=00000001&ResultData=data&SiteID=00000118"
            "&CurVersion=2.5.0.1&ActivityID=00000005&VersionID=00000042");
  EXPECT_EQ(logs[0].method, "GET");
}

TEST_F(WebLogRequests, AbsentTextsAreSentEmptyAndNegativeNumbersKeepEightPlaces) {
  auto client = IdentifiedClient();
  EXPECT_EQ(client->AddUserLog(3, -1, nullptr, 1, 0, 0, nullptr, nullptr, 0, 0), 0);
  const auto logs = fake_.Requests("/AddUserLog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].query.find("&RegEmail=&UseTime=&"), std::string::npos) << logs[0].query;
  // The sign takes one of the eight places, so -1 is sent as -0000001 with seven digits.
  EXPECT_NE(logs[0].query.find("&Result=-0000001&ResultData=&SiteID=00000000&CurVersion=&"),
            std::string::npos)
      << logs[0].query;
}

TEST_F(WebLogRequests, GetRequestsCarryTheFixedHeaders) {
  auto client = NewClient();
  const char* answer = nullptr;
  ASSERT_EQ(client->QueryTools(&answer, 5, 1), 0);
  const auto requests = fake_.Requests("/QueryTools");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Accept"), "*/*");
  EXPECT_EQ(requests[0].Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(requests[0].Header("User-Agent"),
            "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
  EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
}

TEST_F(WebLogRequests, QueriesUseEightDigitIdsAndHandBackTheAnswer) {
  auto client = NewClient();
  const char* tools = nullptr;
  ASSERT_EQ(client->QueryTools(&tools, 37, 2), 0);
  EXPECT_STREQ(tools, "<Tools><Tool id=\"1\"/></Tools>");
  const char* info = nullptr;
  ASSERT_EQ(client->QueryDownloader(&info, 1234, 3, 127), 0);
  EXPECT_STREQ(info, "<Downloader><Software_name>Sample</Software_name></Downloader>");
  // The software id is the first number passed, but the language goes first in the query.
  EXPECT_EQ(fake_.Requests("/QueryTools").at(0).query, "LanguageId=00000002&SoftWareID=00000037");
  EXPECT_EQ(fake_.Requests("/QueryDownloader").at(0).query,
            "LanguageId=00000003&SoftWareID=00001234&SiteID=00000127");
}

TEST_F(WebLogRequests, AnswerBytesAreKeptExactly) {
  // The length is given because the text holds a zero byte: 3 bytes for <a>, 4 for the zero, CR,
  // LF and 0xff, and 4 for </a> make 11. Without it the string would end after <a>.
  const std::string bytes("<a>\0\r\n\xff</a>", 11);
  fake_.SetBody("/QueryDownloader", bytes, "application/octet-stream");
  auto client = NewClient();
  const char* info = nullptr;
  ASSERT_EQ(client->QueryDownloader(&info, 1, 1, 1), 0);
  // Compares by the known length, since reading info as a C string would stop at the zero byte.
  EXPECT_EQ(std::string(info, bytes.size()), bytes);
}

TEST_F(WebLogRequests, ReportLogEncodesOnlyTheContent) {
  auto client = IdentifiedClient();
  EXPECT_EQ(client->ReportLog(9, "x y@example", "a b&c", "up 1"), 0);
  const auto reports = fake_.Requests("/ReportLog");
  ASSERT_EQ(reports.size(), 1u);
  // Two encodings meet in one query. The content is form-encoded, so its space becomes + and its &
  // becomes %26; in Email and UploadID a space becomes %20.
  EXPECT_EQ(reports[0].query,
            "USER_ID=20001&SoftWareID=00000009&Email=x%20y@example&OutIP=203.0.113.7"
            "&Content=a+b%26c&UploadID=up%201");
}

// Encoding works byte by byte, so the two UTF-8 bytes C3 A9 become two escapes and the newline
// becomes %0A with a leading zero.
TEST(ReportContentEncoding, KeepsUnreservedAndEscapesTheRest) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b&c", "a+b%26c"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"100%/?=", "100%25%2F%3F%3D"},
      {"\xC3\xA9\n", "%C3%A9%0A"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(telemetry::EncodeReportContent(c.in), c.out) << c.in;
}

TEST_F(WebLogRequests, RequestsWithMissingArgumentsFailWithoutARequest) {
  auto client = NewClient();  // no identity yet
  const char* answer = nullptr;
  // The three QueryDownloader calls put 0 in the language, the software and the site in turn.
  EXPECT_EQ(client->QueryDownloader(&answer, 5, 0, 118), -1);
  EXPECT_EQ(client->QueryDownloader(&answer, 0, 1, 118), -1);
  EXPECT_EQ(client->QueryDownloader(&answer, 5, 1, 0), -1);
  EXPECT_EQ(client->QueryTools(&answer, 5, 0), -1);
  EXPECT_EQ(client->QueryTools(&answer, 0, 1), -1);
  EXPECT_EQ(client->ReportLog(0, "", "content", ""), -1);
  EXPECT_EQ(client->ReportLog(5, "", nullptr, ""), -1);
  EXPECT_EQ(client->AddUserLog(11501, 1, "", 5, 1, 1, "", "", 0, 0), -1);  // no identity
  // A refused query leaves the caller's pointer as it was.
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(fake_.Requests().empty());

  // With an identity in place, the missing operation and the missing software are what make these
  // two calls fail.
  auto identified = IdentifiedClient();
  EXPECT_EQ(identified->AddUserLog(0, 1, "", 5, 1, 1, "", "", 0, 0), -1);
  EXPECT_EQ(identified->AddUserLog(11501, 1, "", 0, 1, 1, "", "", 0, 0), -1);
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(WebLogRequests, ReservedSlotsFail) {
  auto client = NewClient();
  // Calls go through the interface, as outside programs make them; the C client expects the same
  // -1 from Reserved3.
  IWebLog* slots = client.get();
  EXPECT_EQ(slots->Reserved2(), -1);
  EXPECT_EQ(slots->Reserved3(), -1);
  EXPECT_EQ(slots->Reserved4(), -1);
  EXPECT_EQ(slots->Reserved5(), -1);
}

// One row of the retry table: the answers the service gives in order, the number of requests
// expected, and the result the query must return.
struct RetryCase {
  // Becomes part of the test's name, so it must be unique and hold letters, digits and underscores
  // only.
  const char* name;
  std::vector<Answer> answers;
  size_t fetches;
  int result;
};
// Lets GoogleTest print a failing case by its name.
std::ostream& operator<<(std::ostream& out, const RetryCase& c) { return out << c.name; }


class QueryRetries : public WebLogRequests, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(QueryRetries, RepeatOnlyWhileTheTransportFails) {
  const RetryCase& c = GetParam();
  // Each path gets its own copy of the sequence, so the second query starts again from the first
  // answer.
  fake_.SetAnswerSequence("/QueryTools", c.answers);
  fake_.SetAnswerSequence("/QueryDownloader", c.answers);
  auto client = NewClient();
  const char* answer = nullptr;
  EXPECT_EQ(client->QueryTools(&answer, 1, 1), c.result);
  EXPECT_EQ(fake_.Count("/QueryTools"), c.fetches);
  EXPECT_EQ(client->QueryDownloader(&answer, 1, 1, 1), c.result);
  EXPECT_EQ(fake_.Count("/QueryDownloader"), c.fetches);
}

// A query makes at most three attempts: after three failures the good fourth answer is never
// fetched and the result is -1. An empty body ends the attempts as a success, while a slow answer
// uses one up.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryRetries,
    ::testing::Values(
        RetryCase{"good", {Answer::kGood}, 1, 0},
        RetryCase{"empty_is_an_answer", {Answer::kEmpty}, 1, 0},
        RetryCase{"one_failure", {Answer::kFailing, Answer::kGood}, 2, 0},
        RetryCase{"two_failures", {Answer::kFailing, Answer::kFailing, Answer::kGood}, 3, 0},
        RetryCase{"three_failures",
                  {Answer::kFailing, Answer::kFailing, Answer::kFailing, Answer::kGood}, 3, -1},
        RetryCase{"slow_counts_as_failure", {Answer::kSlow, Answer::kGood}, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebLogRequests, LogsAreSentOnceEvenWhenTheyFail) {
  auto client = IdentifiedClient();
  fake_.SetAnswer("/AddUserLog", Answer::kFailing);
  fake_.SetAnswer("/ReportLog", Answer::kFailing);
  EXPECT_EQ(client->AddUserLog(1, 1, "", 1, 1, 1, "", "", 0, 0), -1);
  EXPECT_EQ(client->ReportLog(1, "", "x", ""), -1);
  // A count of 1 shows that logs are not repeated, unlike the queries above, which try up to three
  // times.
  EXPECT_EQ(fake_.Count("/AddUserLog"), 1u);
  EXPECT_EQ(fake_.Count("/ReportLog"), 1u);

  // For a log, an empty answer is a failure, although a query accepts one.
  fake_.SetAnswer("/AddUserLog", Answer::kEmpty);
  fake_.SetAnswer("/ReportLog", Answer::kEmpty);
  EXPECT_EQ(client->AddUserLog(1, 1, "", 1, 1, 1, "", "", 0, 0), -1);
  EXPECT_EQ(client->ReportLog(1, "", "x", ""), -1);
}

TEST_F(WebLogRequests, UseTimeIsTakenAtOperation10202AndKept) {
  StoreIdentity("11111111-2222-3333-4444-555555555555", "777");
  WebLog::Options options = ClientOptions();
  // The test and the client's clock function share this time point, so moving it here moves the
  // client's time without sleeping.
  auto now = std::make_shared<WebLog::Clock::time_point>(WebLog::Clock::now());
  options.now = [now] { return *now; };
  WebLog client(options);
  const char* guid = nullptr;
  const char* user = nullptr;
  ASSERT_EQ(client.GetUserId(&guid, &user), 0);

  auto use_time_sent = [&]() {
    const auto logs = fake_.Requests("/AddUserLog");
    const std::string& q = logs.back().query;
    // 9 is the length of "&UseTime=", so the value starts right after the equals sign and runs to
    // the next &.
    const size_t from = q.find("&UseTime=") + 9;
    return q.substr(from, q.find('&', from) - from);
  };
  ASSERT_EQ(client.AddUserLog(11501, 1, "", 1, 1, 1, "", "", 0, 0), 0);
  // Nothing has been measured before operation 10202, so the field is empty.
  EXPECT_EQ(use_time_sent(), "");
  *now += std::chrono::milliseconds(95'400);
  ASSERT_EQ(client.AddUserLog(10202, 1, "", 1, 1, 1, "", "", 0, 0), 0);
  // 95,400 ms is cut to whole seconds, giving 95.
  EXPECT_EQ(use_time_sent(), "95");
  *now += std::chrono::seconds(30);
  ASSERT_EQ(client.AddUserLog(11502, 1, "", 1, 1, 1, "", "", 0, 0), 0);
  // Another operation 30 seconds later repeats the kept value instead of measuring again.
  EXPECT_EQ(use_time_sent(), "95");
  ASSERT_EQ(client.AddUserLog(10202, 1, "", 1, 1, 1, "", "", 0, 0), 0);
  // A second 10202 measures from the same start, not from the previous one: 95.4 s + 30 s = 125.4
  // s, sent as 125.
  EXPECT_EQ(use_time_sent(), "125");
}

TEST_F(WebLogRequests, TransportFailsOnOtherStatusesAndClosedPorts) {
  telemetry::GetOptions options;
  options.receive_timeout_ms = 700;
  // The transport appends to this string; the text already in it shows whether a failed call left
  // it alone.
  std::string out = "kept";
  fake_.SetAnswer("/QueryTools", Answer::kFailing);
  EXPECT_EQ(telemetry::HttpGetAppend(fake_.origin() + "/QueryTools", out, options), -1);
  EXPECT_EQ(telemetry::HttpGetAppend(fake_.origin() + "/nothing-here", out, options), -1);
  EXPECT_EQ(telemetry::HttpGetAppend("", out, options), -1);
  EXPECT_EQ(telemetry::HttpGetAppend("ftp://127.0.0.1/x", out, options), -1);
  EXPECT_EQ(out, "kept");
  fake_.SetAnswer("/QueryTools", Answer::kGood);
  // The answer is 29 bytes long. Going over the limit fails the whole call rather than handing
  // back the first 10 bytes.
  options.max_body_bytes = 10;  // the answer is longer
  EXPECT_EQ(telemetry::HttpGetAppend(fake_.origin() + "/QueryTools", out, options), -1);
  EXPECT_EQ(out, "kept");
  // Takes the default limit from a fresh options object, so the last call differs from the failed
  // one in the limit alone.
  options.max_body_bytes = telemetry::GetOptions{}.max_body_bytes;
  EXPECT_EQ(telemetry::HttpGetAppend(fake_.origin() + "/QueryTools", out, options), 0);
  EXPECT_EQ(out, "kept<Tools><Tool id=\"1\"/></Tools>");
}

TEST_F(WebLogRequests, AServerThatTricklesIsLeftAfterTheTotalTimeLimit) {
  telemetry::GetOptions options;
  // The idle limit starts again with each byte, so it cannot end this transfer; the total limit
  // must.
  options.receive_timeout_ms = 700;  // a byte comes every 100 ms: never idle that long
  options.total_timeout_ms = 1500;
  fake_.SetAnswer("/QueryTools", Answer::kTrickle);
  std::string out = "kept";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(telemetry::HttpGetAppend(fake_.origin() + "/QueryTools", out, options), -1);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound lies well above the 700 ms idle limit, so an early end for that reason would
  // show. The upper bound of 4.5 s allows for a slow machine yet stays far below the full 10 s.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::milliseconds(1500 + 3000)) << "the whole answer takes 10 s";
  // Bytes that arrived before the time ran out are not handed to the caller.
  EXPECT_EQ(out, "kept");
}

TEST_F(WebLogRequests, CancelledClientMakesNoMoreRequests) {
  auto client = NewClient();
  client->Cancel();
  const char* answer = nullptr;
  EXPECT_EQ(client->QueryTools(&answer, 1, 1), -1);
  // Zero requests means that cancelling stops the first attempt as well as the retries.
  EXPECT_EQ(fake_.Count("/QueryTools"), 0u);
}

}  // namespace
