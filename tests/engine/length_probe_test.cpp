// The length probe against a loopback server that sends answers byte for
// byte: the length, the address after redirects and the CDN status come from
// what the answers mean, whatever the case of their header names, however
// many headers they carry and whichever headers merely contain a known name.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>
#include <vector>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "CLibcurlTool/ContentRange.h"
#include "engine_test_support.h"
#include "scripted_server.h"

namespace {

using scripted_server::ScriptedServer;
using testing_support::TempDir;

// An answer with `status` and the given header lines (each without its line end).
std::string Answer(const std::string& status, const std::vector<std::string>& headers) {
  // The last bare line end closes the header block. No body is added even when Content-Length
  // names one, which is right for an answer to a HEAD request.
  std::string text = "HTTP/1.1 " + status + "\r\n";
  for (const auto& line : headers) text += line + "\r\n";
  return text + "\r\n";
}

// Header lines "X-Pad-<n>: aaaa..." of `bytes` in all, as a CDN's large sets.
std::vector<std::string> Padding(size_t bytes) {
  std::vector<std::string> lines;
  // Counts each line with the two bytes of its line end, and stops at the first line that reaches
  // `bytes`, so the set may run over by less than one line. For 1500, ten lines of 111 bytes and
  // four of 112 make 1558.
  for (size_t n = 0, made = 0; made < bytes; ++n) {
    lines.push_back("X-Pad-" + std::to_string(n) + ": " + std::string(100, 'a'));
    made += lines.back().size() + 2;
  }
  return lines;
}

// Takes `lines` by value and adds `more` behind it, so in the redirect cases Location comes after
// all the padding and a reader that gives up early would miss it.
std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

TEST(LengthProbe, AnswersAreReadForWhatTheyMean) {
  const struct Case {
    const char* name;
    // Some cases script more answers than the requests they expect, so that a needless further
    // request shows up in the request count.
    std::vector<std::string> answers;
    int64_t length;            // what the probe returns
    const char* final_path;    // where the download's address then points
    size_t requests;           // requests the server saw
    // The label is the ray value, a slash and the cache status, each keeping the space after its
    // colon: "cf-ray: 8a1b-FRA" with "cf-cache-status: HIT" gives " 8a1b-FRA/ HIT".
    const char* cdn_label;     // the CDN report's label, empty when none
  } cases[] = {
      {"Content-Location is no redirect",
       {Answer("200 OK", {"Content-Location: /elsewhere", "Content-Length: 1234"}),
        Answer("200 OK", {"Content-Location: /elsewhere", "Content-Length: 1234"})},
       1234, "/a", 1, ""},
      {"a repeated Content-Location neither loops nor loses the length",
       {Answer("200 OK", {"Content-Location: /x", "Content-Location: /x", "Content-Length: 55"}),
        Answer("200 OK", {"Content-Location: /x", "Content-Location: /x", "Content-Length: 55"})},
       55, "/a", 1, ""},
      {"lower-case content-length",
       {Answer("200 OK", {"content-length: 4321"})}, 4321, "/a", 1, ""},
      {"lower-case location is followed once and becomes the address",
       {Answer("302 Found", {"location: /b", "content-length: 0"}), Answer("200 OK", {"Content-Length: 777"})},
       777, "/b", 2, ""},
      {"a redirect is followed once, not asked for again",
       {Answer("301 Moved Permanently", {"Location: /b", "Content-Length: 0"}),
        Answer("200 OK", {"Content-Length: 888"}), Answer("200 OK", {"Content-Length: 888"})},
       888, "/b", 2, ""},
      {"a redirect chain with large header sets keeps the final length",
       {Answer("302 Found", With(Padding(1500), {"Location: /b", "Content-Length: 0"})),
        Answer("302 Found", With(Padding(3000), {"Location: /c", "Content-Length: 0"})),
        Answer("200 OK", With(Padding(40000), {"Content-Length: 999999"}))},
       999999, "/c", 3, ""},
      {"an error page's length is no file length",
       {Answer("404 Not Found", {"Content-Length: 9"})}, 0, "/a", 1, ""},
      {"the total of a lower-case content-range",
       {Answer("206 Partial Content", {"content-range: bytes 0-0/5000", "Content-Length: 1"})}, 5000, "/a", 1, ""},
      {"lower-case CDN headers are reported",
       {Answer("200 OK", {"cf-cache-status: HIT", "cf-ray: 8a1b-FRA", "Content-Length: 10"})}, 10, "/a", 1,
       " 8a1b-FRA/ HIT"},
      {"the CDN status of the redirect that sent the client on",
       {Answer("302 Found", {"CF-Cache-Status: DYNAMIC", "CF-RAY: 77-AMS", "Location: /b", "Content-Length: 0"}),
        Answer("200 OK", {"Content-Length: 20"})},
       20, "/b", 2, " 77-AMS/ DYNAMIC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.answers);
    ASSERT_NE(server.port(), 0);
    TempDir dir;
    engine_test::LogCapture log;
    engine_test::ReportRecorder reports;
    // Declared after the server, the folder, the log and the recorder, so it is destroyed before
    // them and can still use them while it ends.
    CDownloadTaskManager manager(server.Url("/a"), dir.File("p"), dir.File("p.xml"));
    // These reports go through the reporter that `reports` observes; WithAction below finds them
    // there.
    manager.setReports(reports.ForEngine());
    // Starts at a value other than CURLE_OK, so the check below passes only if the probe really
    // sets it.
    int code = -1;
    EXPECT_EQ(manager.getContentLength(code), c.length);
    // Holds for the 404 case too: the transfer itself worked, and only the length of 0 says that
    // there is no file to fetch.
    EXPECT_EQ(code, CURLE_OK);
    // The redirects name paths without a host, so the address after them is still on this server:
    // "/a" sent on to "/b" must end as server.Url("/b").
    EXPECT_EQ(manager.remoteUrl(), server.Url(c.final_path));
    EXPECT_EQ(server.RequestLines().size(), c.requests);
    const auto cdn = reports.WithAction("3.CDNStatus");
    if (std::string(c.cdn_label).empty()) {
      EXPECT_TRUE(cdn.empty());
    } else {
      // Exactly one report, even when the status came with a redirect and a second answer
      // followed. The assertion also guards the access to cdn[0].
      ASSERT_EQ(cdn.size(), 1u);
      EXPECT_EQ(cdn[0].label, c.cdn_label);
    }
  }
}

TEST(LengthProbe, EveryRequestIsAHeadRequest) {
  ScriptedServer server({Answer("302 Found", {"Location: /b", "Content-Length: 0"}),
                         Answer("200 OK", {"Content-Length: 3"})});
  TempDir dir;
  CDownloadTaskManager manager(server.Url("/a"), dir.File("p"), dir.File("p.xml"));
  int code = -1;
  EXPECT_EQ(manager.getContentLength(code), 3);
  // Compares the whole list, so a further request, another order or a switch to GET after the
  // redirect would fail.
  EXPECT_EQ(server.RequestLines(), (std::vector<std::string>{"HEAD /a HTTP/1.1", "HEAD /b HTTP/1.1"}));
}

TEST(ContentRangeValue, ShapesAndFaults) {
  const struct {
    const char* value;
    bool parsed;
    // A total given as "*" is expected as -1. Rows that must not parse carry zeros here, which are
    // never compared. The total of twenty nines is refused because it exceeds the int64_t limit of
    // about 9.2e18, and "7-3" because the range ends before it starts.
    int64_t first, last, total;
  } cases[] = {
      {"bytes 0-99/100", true, 0, 99, 100},
      {"  BYTES 5-9/4096 ", true, 5, 9, 4096},
      {"bytes 0-0/*", true, 0, 0, -1},
      {"bytes 7-3/100", false, 0, 0, 0},
      {"bytes 0-99/99", true, 0, 99, 99},  // a total the range runs past is for the reader to refuse
      {"bytes 0-99", false, 0, 0, 0},
      {"bytes -5-9/100", false, 0, 0, 0},
      {"bytes 0-99/100x", false, 0, 0, 0},
      {"items 0-99/100", false, 0, 0, 0},
      {"bytes0-99/100", false, 0, 0, 0},
      {"bytes 0-99/99999999999999999999", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = http_answer::ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.parsed);
    // A row that is rightly refused has no fields to compare, and reading them from an empty
    // optional would be undefined.
    if (!range) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->total, c.total);
  }
}

TEST(HeaderLineText, NameAndValueAreSplitOnce) {
  // The name keeps its case, so whoever looks a header up must compare without regard to it. The
  // value loses the blanks on both sides and the line end.
  const auto line = http_answer::SplitHeaderLine("content-RANGE:  bytes 1-2/3 \r\n");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->name, "content-RANGE");
  EXPECT_EQ(line->value, "bytes 1-2/3");
  // Only the first colon splits: those inside the address, after "http" and before the port, stay
  // in the value.
  const auto url = http_answer::SplitHeaderLine("Location: http://h:1/x\r\n");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->value, "http://h:1/x");
  // A status line has no colon and the blank line that ends the headers has no name, so neither
  // counts as a header.
  EXPECT_FALSE(http_answer::SplitHeaderLine("HTTP/1.1 200 OK\r\n").has_value());
  EXPECT_FALSE(http_answer::SplitHeaderLine("\r\n").has_value());
}

}  // namespace
