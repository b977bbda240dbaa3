// The length probe over a whole answer sequence: the input is split into
// answers at each blank line (a redirect chain, repeated and lower-case
// headers, header sets of any size), a loopback server sends them one per
// request, and the download's task manager probes it as it would a package
// server. The probe must end, name a length that is not negative and keep
// the address on the server.
//
// Every redirect target is made a path on the same server first (the
// harness never lets a request leave the loopback server).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "CLibcurlTool/ContentRange.h"
#include "platform/text.h"
#include "scripted_server.h"

namespace {

constexpr size_t kMaxAnswers = 8;

// `answer` with the value of each Location header made a path on this
// server, built from the letters and digits of the value.
std::string KeepOnServer(std::string_view answer) {
  std::string out;
  size_t at = 0;
  while (at < answer.size()) {
    size_t end = answer.find('\n', at);
    end = end == std::string_view::npos ? answer.size() : end + 1;
    const std::string_view line = answer.substr(at, end - at);
    at = end;
    const auto header = http_answer::SplitHeaderLine(line);
    if (!header || !platform::EqualsNoCase(header->name, "Location")) {
      out += line;
      continue;
    }
    std::string path = "/";
    for (const char c : header->value) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) path += c;
    }
    out += std::string(header->name) + ": " + path + "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> answers;
  size_t at = 0;
  while (at < input.size() && answers.size() < kMaxAnswers) {
    const auto blank = input.find("\r\n\r\n", at);
    const size_t end = blank == std::string_view::npos ? input.size() : blank + 4;
    answers.push_back(KeepOnServer(input.substr(at, end - at)));
    at = end;
  }
  scripted_server::ScriptedServer server(std::move(answers));
  if (server.port() == 0) return 0;
  CDownloadTaskManager manager(server.Url("/pkg"), "/nonexistent/fuzz-package", "/nonexistent/fuzz-package.xml");
  int code = 0;
  const int64_t length = manager.getContentLength(code);
  if (length < 0) __builtin_trap();
  if (manager.remoteUrl().rfind(server.Url("/"), 0) != 0) __builtin_trap();  // never off the server
  return 0;
}
