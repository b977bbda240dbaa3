// What a blind user hears: Debian's Orca running against the real downloader
// (the demo services on 127.0.0.1), driven by real key presses, its speech
// read from its debug output, at each moment of an installation and of a
// failed one, in English and in the shipped skin's Simplified Chinese. Orca
// speaks its own words (roles, states) in English; the controls' names are
// the window's language.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "a11y_support.h"
#include "orca_session.h"

namespace {

using namespace std::chrono_literals;

constexpr int kEnglish = 0;
constexpr int kChinese = 2;

// Where a phrase Orca must say comes from: a text of a language file's
// page (or its end, after the version it names), Orca's own words, or the
// folder the run installs into.
enum class From {
  InstallPage,
  InstallPageAfterVersion,
  MessagePage,
  AccessibleNames,
  Orca,
  InstallRoot,
  OtherLanguage,  // the combo's other language (English or Chinese)
  ThisLanguage,   // the run's language, as the combo names it
};

struct Phrase {
  From from;
  const char* key = "";      // the language file's key (or Orca's words)
  const char* suffix = "";   // Orca's words after it (" push button")
};

// One moment of the run: a key pressed (none: the moment comes by itself),
// pressed again up to `presses` times until Orca has said every phrase, in
// this order (other speech between).
struct Moment {
  const char* what;
  const char* key;
  std::vector<Phrase> says;
  int presses = 1;
  // Only where the combo offers a second language: the English run's skin
  // adds English to the shipped skin's Simplified Chinese.
  bool two_languages = false;
};

std::string TextOf(const Phrase& p, int language, const std::string& install_root) {
  std::string text;
  switch (p.from) {
    case From::InstallPage: text = a11y::PlainText(ui::GetLanguageText("install_page", p.key, language)); break;
    case From::InstallPageAfterVersion: {
      const std::string whole = ui::GetLanguageText("install_page", p.key, language);
      const size_t at = whole.find("{version}");
      text = a11y::PlainText(at == std::string::npos ? whole : whole.substr(at + 9));
      break;
    }
    case From::MessagePage: text = a11y::PlainText(ui::GetLanguageText("message_page", p.key, language)); break;
    case From::AccessibleNames: text = ui::GetLanguageText(ui::kAccessibleNamesPage, p.key, language); break;
    case From::Orca: text = p.key; break;
    case From::InstallRoot: text = install_root; break;
    case From::OtherLanguage: text = a11y::LanguageItemName(language == kEnglish ? kChinese : kEnglish); break;
    case From::ThisLanguage: text = a11y::LanguageItemName(language); break;
  }
  return text + p.suffix;
}

// Whether the phrases come in this order in what was spoken (a phrase may
// share an utterance with the one before it).
bool SaidInOrder(const std::vector<std::string>& spoken, const std::vector<std::string>& phrases) {
  std::string all;
  for (const std::string& s : spoken) all += s + "\n";
  size_t at = 0;
  for (const std::string& p : phrases) {
    const size_t found = all.find(p, at);
    if (found == std::string::npos) return false;
    at = found + p.size();
  }
  return true;
}

std::string Quote(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  \"" + l + "\"\n";
  return out;
}

// The window opens with its main action focused. (Orca says the window's
// title first when it sees the window become active, which it does not
// always see in time under a bare X server.)
const Moment kOpens = {"window opens", nullptr, {{From::InstallPage, "install_btn", " push button"}}};
// Custom Install unfolds the settings: Orca tells its state.
const Moment kTabToCustomInstall = {
    "Tab to Custom Install", "Tab", {{From::InstallPage, "install_setting", " collapsed push button"}}, 6};
const Moment kCustomInstallOpens = {"Custom Install opens the panel", "Return", {{From::Orca, "expanded"}}};

// An installation, from the keyboard alone.
const Moment kInstallation[] = {
    kOpens,
    {"Tab from Install Now: the licence check box", "Tab", {{From::Orca, " check box checked"}}},
    kTabToCustomInstall,
    kCustomInstallOpens,
    {"Tab to the language combo", "Tab", {{From::Orca, " combo box"}}, 4},
    // The arrows choose the other language (English comes first in the
    // list), then the run's own again.
    {"an arrow in the combo: the other language", "Down", {{From::OtherLanguage}}, 1, true},
    {"the other arrow: the run's language again", "Up", {{From::ThisLanguage}}, 1, true},
    {"Tab to the folder field: its folder", "Tab", {{From::InstallRoot}}, 2},
    {"Tab from the folder field to Browse", "Tab", {{From::InstallPage, "browser_btn", " push button"}}},
    {"Tab round to Install Now", "Tab", {{From::InstallPage, "install_btn", " push button"}}, 8},
    {"Install Now: the progress page, by its stage, and the progress", "Return",
     {{From::AccessibleNames, "install_progress"}, {From::Orca, " percent"}}},
    {"Tab on the progress page, to its minimise button", "Tab",
     {{From::InstallPage, "install_minbtn", " push button"}}, 8},
    {"the finish page: what happened, then Start Now", nullptr,
     {{From::InstallPageAfterVersion, "finish_label"}, {From::InstallPage, "start_app", " push button"}}},
};

// A download that cannot start: the failure box over the window, then the
// failure page.
const Moment kFailure[] = {
    kOpens,
    {"Enter installs: the failure box opens with its button focused", "Return",
     {{From::MessagePage, "UrlFailDexText"}, {From::MessagePage, "ConfirmText", " push button"}}},
    {"Escape closes it: the failure page, what happened, then Try Again", "Escape",
     {{From::InstallPage, "text_fail_retry"},
      {From::InstallPage, "retry_btn", " push button"}}},
};

// A box a control opens: the close button asks whether to give up.
const Moment kBoxOfAControl[] = {
    kOpens,
    {"Tab to the close button", "Tab", {{From::AccessibleNames, "closebtn", " push button"}}, 10},
    {"a message box opens: its text, its default button focused", "Return",
     {{From::MessagePage, "CancelDesText"}, {From::MessagePage, "YesText", " push button"}}},
    {"Escape closes it: the focus is back on the close button", "Escape",
     {{From::AccessibleNames, "closebtn", " push button"}}},
};

class OrcaSpeechTest : public a11y::A11yTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    a11y::A11yTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Orca's own words in English, whatever the window's language.
    orca_ = std::make_unique<a11y::OrcaSession>(a11y::Bus(), "C.UTF-8", 30s);
    ASSERT_TRUE(orca_->ok()) << "Orca did not start speaking\n" << orca_->DebugOutput();
  }
  void TearDown() override {
    process_.reset();
    orca_.reset();
  }

  // Plays the moments in order: each one's key, then what Orca must say.
  void Play(const e2e::DownloaderProcess& app, const Moment* begin, const Moment* end) {
    const int language = GetParam();
    for (const Moment* m = begin; m != end; ++m) {
      if (m->two_languages && language != kEnglish) continue;
      std::vector<std::string> phrases;
      for (const Phrase& p : m->says) phrases.push_back(TextOf(p, language, run_.home() + "/.local/opt/Veltra"));
      const size_t mark = orca_->Spoken().size();
      auto said = [&](const std::vector<std::string>& spoken) { return SaidInOrder(spoken, phrases); };
      bool done = phrases.empty();
      for (int press = 0; press < m->presses && !done; ++press) {
        // Pressed again once Orca has told where the focus went.
        const size_t moves = orca_->FocusMoves();
        if (m->key) {
          ASSERT_TRUE(app.PressKey(m->key)) << m->key;
        }
        if (press + 1 < m->presses) {
          // What the focus moved to may take more than one utterance.
          orca_->WaitForFocusSpeech(moves, mark, said, 10s);
          done = orca_->WaitFor(mark, said, 1s);
        } else {
          // Speech that takes long is the progress page's, the download
          // starting, and the finish page's.
          done = orca_->WaitFor(mark, said, 60s);
        }
      }
      ASSERT_TRUE(done) << m->what << ": Orca did not say, in order,\n"
                        << Quote(phrases) << "but, since the moment began,\n"
                        << Quote(Since(mark))
                        << "Orca's focus and window events:\n"
                        << orca_->FocusEvents();
      // What Orca says now, for people reading the test's output.
      std::printf("[ %s ] %s:", GetParam() == kEnglish ? "English" : "Chinese", m->what);
      for (const std::string& s : Since(mark)) std::printf(" \"%s\"", s.c_str());
      std::printf("\n");
    }
  }
  std::vector<std::string> Since(size_t mark) const {
    const std::vector<std::string> all = orca_->Spoken();
    return {all.begin() + static_cast<long>(std::min(mark, all.size())), all.end()};
  }
  std::unique_ptr<a11y::OrcaSession> orca_;
};

TEST_P(OrcaSpeechTest, AnInstallationFromTheKeyboard) {
  // The demo installer takes a while: the box asked for while it runs.
  run_.extra_env["DEMO_PACKAGE_SECONDS"] = "20";
  auto app = Start(GetParam());
  ASSERT_TRUE(app) << Output();
  Play(*app, std::begin(kInstallation), std::end(kInstallation));
}

TEST_P(OrcaSpeechTest, AFailedDownload) {
  package_server::FileFaults down;
  down.failing_probes = 1000000;
  run_.packages().SetFaults(e2e::Installation::kPackagePath, down);
  auto app = Start(GetParam());
  ASSERT_TRUE(app) << Output();
  Play(*app, std::begin(kFailure), std::end(kFailure));
}

TEST_P(OrcaSpeechTest, ABoxOpenedByAControl) {
  auto app = Start(GetParam());
  ASSERT_TRUE(app) << Output();
  Play(*app, std::begin(kBoxOfAControl), std::end(kBoxOfAControl));
}

INSTANTIATE_TEST_SUITE_P(Languages, OrcaSpeechTest, ::testing::Values(kEnglish, kChinese),
                         [](const auto& info) { return info.param == kEnglish ? "English" : "Chinese"; });

}  // namespace
