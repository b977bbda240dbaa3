// Every message box kind and the waiting window as a screen reader finds
// them, in English and Simplified Chinese; and the failure box of a real
// download read through AT-SPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "a11y_support.h"
#include "ui/MessageBoxWnd.h"

namespace {

using namespace std::chrono_literals;
using a11y::Node;
using a11y::Object;

constexpr int kEnglish = 0;
constexpr int kChinese = 2;

// The language file's text of each kind's message (kind 1 shows none; kind
// 5 has a layout of its own, its texts still from the language file).
const char* DescribeKey(int kind) {
  static const char* const kKeys[] = {"ReplaceDesText",   nullptr,
                                      "CancelDesText",    "AppExistDesText",
                                      "PathErrorDesText", "DownloadFailDesText",
                                      "InstallRunTimeOutDesText", "MD5FailDesText",
                                      "UrlFailDexText",   "InternetFailDesText",
                                      "InternetTimeoutDesText", "NoEnoughSpaceDesText",
                                      "ClickShortcutToLaunchText"};
  return kKeys[kind];
}

// The accessible name (a language file key) of the sign each kind shows:
// a question mark, or a warning sign; kind 5's layout shows none.
const char* IconNameKey(int kind) {
  static const char* const kKeys[] = {"iconimage",   "iconimage",   "iconimage",   "iconimage",  "img_warning",
                                      nullptr,       "img_warning", "img_warning", "img_warning", "img_warning",
                                      "img_warning", "img_warning", "img_warning"};
  return kKeys[kind];
}

class WindowsA11yTest : public a11y::A11yTest {
 protected:
  // One of the program's windows shown by the helper, found on the bus.
  Object Show(const std::vector<std::string>& args) {
    const std::map<std::string, std::string> env = {
        {"NO_AT_BRIDGE", "0"},
        {"DBUS_SESSION_BUS_ADDRESS", a11y::Bus().address()},
        {"TMPDIR", run_.temp()},
        {"HOME", run_.home()},
    };
    helper_ = std::make_unique<e2e::DownloaderProcess>(A11Y_WINDOW_EXE, args, env, run_.root() + "/helper.out");
    if (!helper_->WaitForWindow(20s)) return {};
    Object app = a11y::FindApplication(helper_->pid(), 20s);
    if (!app) return {};
    for (const char* role : {"alert", "dialog", "frame"}) {
      auto windows = a11y::Windows(app, role);
      if (!windows.empty()) return std::move(windows.front());
    }
    return {};
  }
  std::unique_ptr<e2e::DownloaderProcess> helper_;
};

TEST_F(WindowsA11yTest, EveryMessageBoxKindIsAnAlertWithItsText) {
  for (const int language : {kEnglish, kChinese}) {
    for (int kind = 0; kind < 13; ++kind) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", language " + std::to_string(language));
      Object box = Show({"box", std::to_string(kind), std::to_string(language)});
      ASSERT_TRUE(box) << testing_support::ReadFile(run_.root() + "/helper.out");
      const Node window = box.Read();
      EXPECT_EQ(window.role, "alert");
      const std::vector<Node> shown = a11y::ShownNodes(box);
      // Every shown control has a role and a name; the close button is there.
      for (const Node& n : shown) EXPECT_TRUE(!a11y::NeedsName(n.role) || !n.name.empty()) << "a " << n.role << " without a name";
      // The sign is named after what it shows, in the box's language.
      if (const char* key = IconNameKey(kind)) {
        const std::string icon = ui::GetLanguageText(ui::kAccessibleNamesPage, key, language);
        ASSERT_FALSE(icon.empty()) << key;
        std::vector<std::string> images;
        for (const Node& n : shown) {
          if (n.role == "image") images.push_back(n.name);
        }
        EXPECT_EQ(images, std::vector<std::string>{icon});
      }
      const std::string close = ui::GetLanguageText(ui::kAccessibleNamesPage, "closebtn", language);
      EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const Node& n) {
        return n.role == "push button" && n.name == close;
      })) << a11y::Describe(shown);
      // One focus: a button of the box's own (Enter answers with it), never
      // the frame of its drawing area.
      auto focused = a11y::FindAll(box, [](const Node& n) { return n.Has("focused"); });
      ASSERT_EQ(focused.size(), 1u) << a11y::DescribeAll(box);
      const Node button = focused.front().Read();
      EXPECT_EQ(button.role, "push button");
      EXPECT_NE(button.name, close);
      EXPECT_TRUE(a11y::FindAll(box, [](const Node& n) { return n.role == "filler" && n.Has("focusable"); }).empty())
          << a11y::DescribeAll(box);
      // The message is a text whose content is the language file's text,
      // and the alert is named by it.
      std::string expected;
      if (DescribeKey(kind)) {
        expected = a11y::PlainText(ui::GetLanguageText("message_page", DescribeKey(kind), language));
      }
      if (!expected.empty()) {
        auto texts = a11y::FindAll(box, [&](const Node& n) { return n.role == "text" && n.Has("showing"); });
        ASSERT_FALSE(texts.empty()) << a11y::Describe(shown);
        EXPECT_EQ(a11y::PlainText(texts.front().Text().value_or("")), expected);
        EXPECT_EQ(window.name, expected.substr(0, expected.find('\n')));
      }
      helper_.reset();
    }
  }
}

TEST_F(WindowsA11yTest, TheWaitingWindowShowsItsLogoAndProduct) {
  for (const int language : {kEnglish, kChinese}) {
    Object window = Show({"waiting", std::to_string(language)});
    ASSERT_TRUE(window) << testing_support::ReadFile(run_.root() + "/helper.out");
    const std::vector<Node> shown = a11y::ShownNodes(window);
    // The logo beside the product's name is decorative: it is not read out
    // before the name it would only repeat.
    EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [&](const Node& n) { return n.role == "image"; }))
        << a11y::Describe(shown);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const Node& n) { return n.role == "label" && n.name == "MorvenneClipforge"; }))
        << a11y::Describe(shown);
    for (const Node& n : shown) EXPECT_TRUE(!a11y::NeedsName(n.role) || !n.name.empty()) << "a " << n.role << " without a name";
    helper_.reset();
  }
}

using FailureA11yTest = a11y::A11yTest;

TEST_F(FailureA11yTest, TheFailureBoxIsReadWithTheLanguageFileText) {
  package_server::FileFaults down;
  down.failing_probes = 1000000;
  run_.packages().SetFaults(e2e::Installation::kPackagePath, down);
  ASSERT_TRUE(Start(kChinese)) << Output();
  Object window = MainWindow();
  ASSERT_TRUE(window);
  Object install = a11y::WaitFor(window, "push button",
                                 a11y::PlainText(ui::GetLanguageText("install_page", "install_btn", kChinese)), 10s);
  ASSERT_TRUE(install);
  ASSERT_TRUE(install.DoAction());
  Object box;
  ASSERT_TRUE(a11y::WaitUntil(
      [&] {
        for (Object& alert : a11y::Windows(application(), "alert")) {
          if (!alert.Read().Has("showing")) continue;
          box = std::move(alert);
          return true;
        }
        return false;
      },
      90s))
      << "no failure box\n" << Log();
  const std::string expected = a11y::PlainText(ui::GetLanguageText("message_page", "UrlFailDexText", kChinese));
  ASSERT_FALSE(expected.empty());
  Object text;
  ASSERT_TRUE(a11y::WaitUntil(
      [&] {
        auto texts = a11y::FindAll(box, [](const Node& n) { return n.role == "text" && n.Has("showing"); });
        if (texts.empty()) return false;
        text = std::move(texts.front());
        return true;
      },
      5s));
  EXPECT_EQ(a11y::PlainText(text.Text().value_or("")), expected);
  EXPECT_EQ(box.Read().name, expected.substr(0, expected.find('\n')));
  EXPECT_TRUE(a11y::WaitFor(box, "image", ui::GetLanguageText(ui::kAccessibleNamesPage, "img_warning", kChinese), 5s))
      << a11y::Describe(a11y::ShownNodes(box));
  // Its button answers it, through its action.
  Object ok = a11y::WaitFor(box, "push button",
                            a11y::PlainText(ui::GetLanguageText("message_page", "ConfirmText", kChinese)), 5s);
  ASSERT_TRUE(ok) << a11y::Describe(a11y::ShownNodes(box));
  ASSERT_TRUE(ok.DoAction());
  EXPECT_TRUE(a11y::WaitUntil(
      [&] {
        for (const Object& alert : a11y::Windows(application(), "alert")) {
          if (alert.Read().Has("showing")) return false;
        }
        return true;
      },
      10s));
  // The failure page: Try Again is described by the failure text.
  Object retry = a11y::WaitFor(window, "push button",
                               a11y::PlainText(ui::GetLanguageText("install_page", "retry_btn", kChinese)), 10s);
  ASSERT_TRUE(retry) << a11y::DescribeAll(window);
  a11y::ExpectTreeRules(window, "failure page");
  const auto descriptions = retry.Related("described-by");
  ASSERT_EQ(descriptions.size(), 1u) << a11y::DescribeAll(window);
  const std::string advice = a11y::PlainText(descriptions[0].Text().value_or(""));
  const std::string reason = a11y::PlainText(ui::GetLanguageText("message_page", "UrlFailDexText", kChinese));
  EXPECT_EQ(advice.substr(0, reason.size()), reason) << advice;
  const auto described = descriptions[0].Related("description-for");
  ASSERT_EQ(described.size(), 1u);
  EXPECT_TRUE(described[0].Is(retry));
}

}  // namespace
