/*
 * Derives a report's funnel step and failure text from its source, category, action and label.
 * Both results are cleared first, so classifying an event again leaves nothing stale. The tests
 * form one chain, and a report that matches none keeps no step and no failure.
 */
#include "funnel_steps.h"

namespace services {

void ClassifyReport(Event& event) {
  event.step = Step::kNone;
  event.failure.clear();
  if (event.source != "collect") return;
  const std::string& c = event.category;
  const std::string& a = event.action;
  const std::string& l = event.label;
  if (c == "Download" && a == "1.Launch") {
    event.step = Step::kLaunched;
  } else if (c == "DownloaderInfo00" && a == "ClickInstall001") {
    event.step = Step::kInstallPressed;
  } else if (c == "DownloaderInfo00" && a == "DownloadSuccess001") {
    event.step = Step::kVerified;
  } else if (c == "DownloaderInfo00" && a == "InstallFinish001") {
    event.step = Step::kInstalled;
  } else if (c == "DownloaderInfo00" && a == "Start001") {
    event.step = Step::kStarted;
  } else if (c == "DownloaderInfo00" && a == "DownloaderFailed") {
    // Only this label yields both a step and a failure.
    if (l == "-5") {
      // Downloaded whole, then refused by the signature check.
      event.step = Step::kDownloaded;
      event.failure = "verification";
    } else if (l == "-1" || l == "-2" || l == "-3" || l == "-4") {
      event.failure = "download " + l;
    } else {
      // Every other label ends here, an empty one included.
      event.failure = "download folder";
    }
  } else if (c == "DownloaderInfo" && a == "InstallFailed") {
    event.failure = "installer";
  } else if (c == "Other" && a == "StartWindowError") {
    // The label stays in the text, so failures are counted separately for each label.
    event.failure = "product start " + l;
  }
}

}  // namespace services
