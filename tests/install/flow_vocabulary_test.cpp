// The install flow's own vocabulary and how each watcher reads it: the
// questions (the window's boxes, the unattended mode's answers), the
// progress figures (the window's bar bands, the console's lines) and the
// throttle that decides which figures are shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/install_flow/console_observer.h"
#include "Common/install_flow/install_flow.h"
#include "Common/install_flow/progress_throttle.h"
#include "Common/install_ui_mainwnd/progress_bar_feed.h"
#include "Common/install_ui_mainwnd/question_boxes.h"

namespace {

using Q = InstallQuestion;
using S = InstallStage;

// The box numbers are written out as literals, so renumbering a box in MessageBoxKindOf fails here
// even when the mapping stays one to one. The numbers run from 3 to 11 and leave out 5. The
// expected names are also the text that the unattended lines print after "question: ".
TEST(FlowQuestions, EachHasItsOwnBoxInTheWindowAndIsClosedUnattended) {
  const struct {
    InstallQuestion question;
    int box;
    const char* name;
  } cases[] = {
      {Q::kProductRunning, 3, "product running"},
      {Q::kFolderUnusable, 4, "folder unusable"},
      {Q::kInstallerTimedOut, 6, "installer timed out"},
      {Q::kVerificationFailed, 7, "verification failed"},
      {Q::kDownloadFailed, 8, "download failed"},
      {Q::kNetworkDown, 9, "network down"},
      {Q::kNetworkTimedOut, 10, "network timed out"},
      {Q::kNoSpace, 11, "not enough space"},
  };
  // Only the sizes are compared, so a row written twice in place of a missing one gets past this
  // check. The set of boxes below catches that: eight rows with one repeated give seven distinct
  // boxes. A new question in kAllInstallQuestions needs a row here before the test passes again.
  ASSERT_EQ(std::size(cases), std::size(kAllInstallQuestions)) << "every question in the table";
  std::set<int> boxes;
  for (const auto& c : cases) {
    EXPECT_EQ(MessageBoxKindOf(c.question), c.box) << c.name;
    EXPECT_STREQ(InstallQuestionName(c.question), c.name);
    EXPECT_EQ(UnattendedAnswerOf(c.question), InstallAnswer::kClosed) << c.name;
    boxes.insert(MessageBoxKindOf(c.question));
  }
  EXPECT_EQ(boxes.size(), std::size(cases)) << "no two questions share a box";
}

// The first flag of a FollowUp is the removal, the second the quitting, as the three named values
// show. No and a closed box differ for the download and network questions alone: No quits, closing
// does nothing. Failed verification and a timed-out setup lead to the removal whatever the answer.
// The unattended mode answers kClosed, so the last column is what it gets: it still removes in
// those two cases and quits in none.
TEST(FlowQuestions, WhatFollowsEachAnswer) {
  const InstallFlow::FollowUp nothing{false, false}, remove{true, false}, quit{false, true};
  const struct {
    InstallQuestion question;
    InstallFlow::FollowUp yes, no, closed;
  } cases[] = {
      {Q::kProductRunning, nothing, nothing, nothing},
      {Q::kFolderUnusable, nothing, nothing, nothing},
      {Q::kNoSpace, nothing, nothing, nothing},
      {Q::kDownloadFailed, nothing, quit, nothing},
      {Q::kNetworkDown, nothing, quit, nothing},
      {Q::kNetworkTimedOut, nothing, quit, nothing},
      {Q::kVerificationFailed, remove, remove, remove},
      {Q::kInstallerTimedOut, remove, remove, remove},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(InstallQuestionName(c.question));
    EXPECT_EQ(InstallFlow::FollowUpOf(c.question, InstallAnswer::kYes), c.yes);
    EXPECT_EQ(InstallFlow::FollowUpOf(c.question, InstallAnswer::kNo), c.no);
    EXPECT_EQ(InstallFlow::FollowUpOf(c.question, InstallAnswer::kClosed), c.closed);
  }
}

// The bands are 0 to 80 for the download, 80 to 90 for the verification and 90 to 100 for the
// installation. Each band starts where the one before ends, so the bar does not jump when the
// stage changes. Fractions are cut off, not rounded: 99 of 100 gives 79.2 and shows 79, and
// 1048576 of 3145729 gives about 26.7 and shows 26. The download's 80 therefore means that it is
// complete. A total of zero stays at the start of the band instead of being divided by.
TEST(FlowProgress, TheWindowsBarShowsEachStageInItsBand) {
  const struct {
    InstallProgress progress;
    int value;
  } cases[] = {
      {{S::kDownloading, 0, 100}, 0},
      {{S::kDownloading, 50, 100}, 40},
      {{S::kDownloading, 99, 100}, 79},
      {{S::kDownloading, 100, 100}, 80},
      {{S::kDownloading, 150, 100}, 80},   // never past its band
      {{S::kDownloading, -10, 100}, 0},
      {{S::kDownloading, 5, 0}, 0},        // length not known
      {{S::kDownloading, 3145729, 3145729}, 80},
      {{S::kDownloading, 1048576, 3145729}, 26},
      {{S::kVerifying, 1, 10}, 81},
      {{S::kVerifying, 4, 10}, 84},
      {{S::kVerifying, 10, 10}, 90},
      {{S::kInstalling, 0, 1}, 90},
      {{S::kInstalling, 1, 2}, 95},
      {InstallProgress::Finished(), 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressBarValue(c.progress), c.value)
        << InstallStageName(c.progress.stage) << " " << c.progress.done << "/" << c.progress.total;
  }
}

// The caller passes the time in, so the test can step through half a second without sleeping, and
// a slow machine cannot change the result.
TEST(FlowProgress, ThrottleShowsTheFirstOnePerIntervalAndTheFinalAlways) {
  using Clock = ProgressThrottle::Clock;
  const Clock::time_point t0 = Clock::now();
  auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
  ProgressThrottle throttle(std::chrono::milliseconds(100));
  // The rows are one sequence on one throttle, so their order matters. The interval counts from
  // the last figure shown, not the last one offered: after the figure at 0 ms, those at 50 and 99
  // ms are refused and the one at 100 ms passes. At 500 ms the interval is long over, yet 4 is
  // refused because it is already shown.
  const struct {
    int64_t shown;
    bool final;
    int ms;
    bool admitted;
  } steps[] = {
      {1, false, 0, true},     // the first
      {2, false, 50, false},   // within the interval
      {3, false, 99, false},
      {4, false, 100, true},   // the interval passed since the last shown
      {4, false, 500, false},  // the same figure again
      {5, true, 510, true},    // the final one at once
      {5, true, 520, false},   // but only once
  };
  for (const auto& s : steps) {
    EXPECT_EQ(throttle.Admit(s.shown, s.final, at(s.ms)), s.admitted) << s.shown << " at " << s.ms << " ms";
  }
  throttle.Reset();
  // Figure 5 was also the last one shown, 11 ms earlier at 510 ms. It passes now because Reset
  // forgets both the figure and its time.
  EXPECT_TRUE(throttle.Admit(5, false, at(521))) << "after a reset the first passes";
}

// Take answers with the bar's new value, or with nothing when the bar should stay as it is. The
// calls build on each other: 10 of 100 gives 8, and 11 of 100 gives 8.8, cut to the same 8, so it
// is held back.
TEST(FlowProgress, TheWindowsFeedHoldsRepeatsButNeverTheCompleteFigureOrOtherStages) {
  ProgressBarFeed feed;
  EXPECT_EQ(feed.Take({S::kDownloading, 10, 100}), 8);
  EXPECT_EQ(feed.Take({S::kDownloading, 11, 100}), std::nullopt) << "the bar shows 8 already";
  EXPECT_EQ(feed.Take({S::kDownloading, 100, 100}), 80) << "the complete figure always passes";
  EXPECT_EQ(feed.Take({S::kVerifying, 1, 10}), 81);
  EXPECT_EQ(feed.Take({S::kVerifying, 1, 10}), 81) << "the verification's steps are not throttled";
  EXPECT_EQ(feed.Take(InstallProgress::Finished()), 100);
  feed.StartDownload();
  // The first download also ended on 80. StartDownload separates the two runs, so the second one
  // shows its figure even though the value is the same.
  EXPECT_EQ(feed.Take({S::kDownloading, 100, 100}), 80) << "a new download shows its first figure";
}

// A megabyte is 1048576 bytes here, for the amounts and for the rate, which is given in bytes per
// second: 2097152.0 prints as 2.0 MB/s. Amounts are rounded to one decimal while the percentage is
// cut off, so one byte short of 10485760 reads "10.0 of 10.0 MB" but 99%. Without a known total,
// the "of" part and the percentage are left out.
TEST(FlowProgress, ConsoleLineOfADownloadFigure) {
  const struct {
    InstallProgress progress;
    std::optional<double> rate;
    const char* line;
  } cases[] = {
      {{S::kDownloading, 0, 10485760}, std::nullopt, "downloaded 0.0 of 10.0 MB (0%)"},
      {{S::kDownloading, 5242880, 10485760}, 2097152.0, "downloaded 5.0 of 10.0 MB (50%), 2.0 MB/s"},
      {{S::kDownloading, 10485759, 10485760}, std::nullopt, "downloaded 10.0 of 10.0 MB (99%)"},
      {{S::kDownloading, 10485760, 10485760}, 1572864.0, "downloaded 10.0 of 10.0 MB (100%), 1.5 MB/s"},
      {{S::kDownloading, 1572864, 0}, std::nullopt, "downloaded 1.5 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadProgressLine(c.progress, c.rate), c.line);
}

// What the console wrote, line by line.
class ConsoleOutput {
 public:
  // The stream keeps the addresses of `text_` and `size_` and writes through them later, so the
  // object must stay where it was built. Both members are declared before `file_`, so their own
  // initializers have run by the time the stream is opened and cannot overwrite what it stores.
  ConsoleOutput() : file_(open_memstream(&text_, &size_)) {}
  // The order matters: closing the stream flushes it and may move the buffer, so `text_` holds the
  // final address only afterwards. The buffer belongs to the caller and has to be freed
  // separately. If opening failed, `text_` is still null and freeing it does nothing.
  ~ConsoleOutput() {
    if (file_) std::fclose(file_);
    std::free(text_);
  }
  std::FILE* file() { return file_; }
  std::vector<std::string> Lines() {
    // `text_` and `size_` are up to date only after a flush or a close, and only until the next
    // write. The flush needs an open stream, which is why the tests assert that file() is not null
    // first.
    std::fflush(file_);
    std::vector<std::string> lines;
    std::istringstream in(std::string(text_, size_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// With an interval of one hour, no figure can pass because time went by. What is printed in the
// download stage is therefore the first figure and the complete one; the 50% in between is held
// back.
TEST(FlowProgress, TheConsoleAlwaysPrintsTheLastFiguresWhateverTheInterval) {
  ConsoleOutput out;
  ASSERT_NE(out.file(), nullptr);
  ConsoleInstallObserver console(out.file(), std::chrono::hours(1));
  console.OnStage(S::kDownloading);
  console.OnProgress({S::kDownloading, 1048576, 4194304});
  console.OnProgress({S::kDownloading, 2097152, 4194304});  // within the interval
  console.OnProgress({S::kDownloading, 4194304, 4194304});  // the last: always
  console.OnProgress({S::kDownloading, 4194304, 4194304});  // the same again: not
  console.OnStage(S::kVerifying);
  console.OnProgress({S::kVerifying, 3, 10});               // no measure worth a line
  EXPECT_EQ(console.Ask(Q::kVerificationFailed), InstallAnswer::kClosed);
  console.OnProgress(InstallProgress::Finished());
  const std::vector<std::string> lines = out.Lines();
  // This has to be an assertion that stops the test, as the lines below are read by index.
  ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "downloader: stage: downloading");
  EXPECT_EQ(lines[1], "downloader: downloaded 1.0 of 4.0 MB (25%)") << "no rate from one figure";
  // The rate depends on the real time between the two figures, so only the text before and after
  // it is compared. Searching backwards from position 0 can match at the start alone, which makes
  // this a test for a prefix.
  EXPECT_EQ(lines[2].rfind("downloader: downloaded 4.0 of 4.0 MB (100%), ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[2].substr(lines[2].size() - 5), " MB/s") << lines[2];
  EXPECT_EQ(lines[3], "downloader: stage: verifying");
  EXPECT_EQ(lines[4],
            "downloader: question: verification failed: the downloaded package failed its verification (the log "
            "names the reason) and was deleted without being run; no one to answer, closed");
  EXPECT_EQ(lines[5], "downloader: 100%");
}

// Each question's line says in words what happened and what would help, and
// no two questions say the same.
TEST(FlowQuestions, TheUnattendedLineOfEachQuestionSaysWhatHappenedInWords) {
  const struct {
    InstallQuestion question;
    const char* words;  // part of what the line must say
  } cases[] = {
      {Q::kProductRunning, "the product is running; close it"},
      {Q::kFolderUnusable, "the installation folder cannot be used"},
      {Q::kNoSpace, "300 MiB or less free"},
      {Q::kDownloadFailed, "could not be downloaded"},
      {Q::kNetworkDown, "the network went away"},
      {Q::kNetworkTimedOut, "the download stalled"},
      {Q::kVerificationFailed, "failed its verification"},
      {Q::kInstallerTimedOut, "the setup did not finish in time"},
  };
  ASSERT_EQ(std::size(cases), std::size(kAllInstallQuestions)) << "every question in the table";
  std::set<std::string> reasons;
  for (const auto& c : cases) {
    const std::string line = UnattendedQuestionLine(c.question);
    const std::string head = std::string("question: ") + InstallQuestionName(c.question) + ": ";
    // The line has three parts: the head with the question's name, the reason, and the fixed
    // ending that says how it was answered.
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NE(line.find(c.words), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("; no one to answer, closed")) << line;
    // The reasons are collected without the rest of the line. Whole lines contain the question's
    // name and would differ even if two questions gave the same reason.
    reasons.insert(InstallQuestionReason(c.question));
  }
  EXPECT_EQ(reasons.size(), std::size(cases));
}

// A setup that failed: the ending names the setup's own status beside the
// downloader's; the explanations of a run come as lines of their own.
TEST(FlowEndings, TheConsoleNamesTheSetupsOwnExitStatusAndTheRunsExplanations) {
  // The output is declared outside the two blocks because both observers write to its stream, and
  // it must outlive them.
  ConsoleOutput out;
  ASSERT_NE(out.file(), nullptr);
  {
    // OnSetupExited prints nothing itself; its status appears in the ending's line that follows.
    // The second observer has heard no status, so the same ending names only the downloader's 13.
    // A status kept outside the observer would show up there as a 5.
    ConsoleInstallObserver console(out.file());
    console.OnExplanation("the HTTPS certificate of https://127.0.0.1/x is not trusted");
    console.OnSetupExited(5);
    console.OnEnding(InstallEnding::kInstallerFailed);
  }
  {
    ConsoleInstallObserver console(out.file());
    console.OnEnding(InstallEnding::kInstallerFailed);  // a setup that could not be started
    console.OnEnding(InstallEnding::kPackageRefused);
  }
  const std::vector<std::string> lines = out.Lines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "downloader: why: the HTTPS certificate of https://127.0.0.1/x is not trusted",
                       "downloader: ended: installer failed (setup exit status 5; exit status 13)",
                       "downloader: ended: installer failed (exit status 13)",
                       "downloader: ended: package refused (exit status 15)",
                   }));
}

}  // namespace
