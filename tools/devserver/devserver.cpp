// Runs the fake remote services on 127.0.0.1 for manual runs of the
// downloader: prints the settings lines that point the program at them,
// then logs every request until interrupted.
//
//   devserver [--answer PATH=good|empty|failing|slow|notimage]... [--body PATH=TEXT]...
//             [--downloader BLOCK]
//
// --downloader sets the <Downloader> block both the update service (inside
// a web page) and the web-log service answer.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "fake_services.h"

namespace {

// Set by the signal handler and polled by the loop in main; it is the only state they share.
std::atomic<bool> g_stop{false};

// Does nothing but set the flag, since little else may be done inside a signal handler; printing
// and cleanup stay in main.
void OnSignal(int) { g_stop = true; }

// Matches the exact lower-case words; for any other word it returns false and leaves `out`
// untouched.
bool ParseAnswer(const std::string& name, fakes::Answer& out) {
  if (name == "good") out = fakes::Answer::kGood;
  else if (name == "empty") out = fakes::Answer::kEmpty;
  else if (name == "failing") out = fakes::Answer::kFailing;
  else if (name == "slow") out = fakes::Answer::kSlow;
  else if (name == "notimage") out = fakes::Answer::kNotImage;
  else return false;
  return true;
}

int Usage() {
  std::cerr << "usage: devserver [--answer PATH=good|empty|failing|slow|notimage]... "
               "[--body PATH=TEXT]... [--downloader BLOCK]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fakes::FakeServices services;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Each option needs a value, so an unknown option and a known one in last place both end in
    // the usage text and status 2.
    if ((option != "--answer" && option != "--body" && option != "--downloader") || i + 1 >= argc) {
      return Usage();
    }
    const std::string value = argv[++i];
    if (option == "--downloader") {
      services.SetDownloaderBlock(value);
      // The block is taken whole, before the split below, so it may contain "=" freely.
      continue;
    }
    // Splits at the first "=", so "/a=x=y" gives the path "/a" and the text "x=y"; a value with no
    // "=" or an empty path is refused.
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) return Usage();
    const std::string path = value.substr(0, eq);
    if (option == "--body") {
      services.SetBody(path, value.substr(eq + 1));
    } else {
      fakes::Answer answer;
      if (!ParseAnswer(value.substr(eq + 1), answer)) return Usage();
      services.SetAnswer(path, answer);
    }
  }
  const platform::Settings s = services.SettingsPointingHere();
  std::cout << "# fake services on " << services.origin() << "; settings lines:\n"
            << "update_service = " << s.update_service << "\n"
            << "weblog_service = " << s.weblog_service << "\n"
            << "weblog_address_file = " << s.weblog_address_file << "\n"
            << "geolocation_service = " << s.geolocation_service << "\n"
            << "analytics_endpoint = " << s.analytics_endpoint << "\n"
            << "analytics_property_id = UA-000000000-1\n"
            << std::flush;

  // Installed only after the settings lines are out; until then an interrupt ends the process in
  // the default way.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Counts the requests already printed. With 3 shown and 5 recorded, the next round prints
  // indexes 3 and 4 and leaves the count at 5.
  size_t shown = 0;
  while (!g_stop) {
    // The flag is checked between rounds, so a signal during the sleep still lets that round print
    // its new requests before the loop ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto requests = services.Requests();
    for (; shown < requests.size(); ++shown) {
      const auto& r = requests[shown];
      std::cout << r.method << " " << r.target;
      if (!r.body.empty()) std::cout << "  body: " << r.body;
      std::cout << "\n" << std::flush;
    }
  }
  return 0;
}
