// The real downloader read and driven only the way a screen reader does, over
// AT-SPI: every control of the main window's pages with its role and name in
// English and Simplified Chinese, the licence text, and an installation
// done through actions alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "a11y_support.h"

namespace {

using namespace std::chrono_literals;
using a11y::Node;
using a11y::Object;

constexpr int kEnglish = 0;
constexpr int kChinese = 2;

// Where an expected name comes from.
enum class From { InstallPage, AccessibleNames, Literal };

struct Expected {
  const char* role;
  From from;
  const char* key;  // a language file key, or the literal name
};

// What the setting page shows with the panel closed.
const Expected kSettingPage[] = {
    {"push button", From::AccessibleNames, "minbtn"},
    {"push button", From::AccessibleNames, "closebtn"},
    {"label", From::Literal, "MorvenneClipforge"},
    {"push button", From::InstallPage, "install_btn"},
    {"check box", From::AccessibleNames, "license_checkbox"},
    {"label", From::InstallPage, "license_link"},
    {"link", From::InstallPage, "license_link"},
    {"push button", From::InstallPage, "install_setting"},
};

// The lower panel's custom-install page.
const Expected kCustomPanel[] = {
    {"label", From::InstallPage, "select_language_text"},
    {"combo box", From::Literal, ""},  // the selected language's own name
    {"label", From::InstallPage, "install_path_text"},
    {"text", From::AccessibleNames, "install_file_path_edit"},  // GTK's own entry
    {"push button", From::InstallPage, "browser_btn"},
    {"check box", From::AccessibleNames, "agree_improvement_checkbox"},
    {"label", From::InstallPage, "agree_improvement"},
};

// The install page while the product is being installed.
const Expected kRunningPage[] = {
    {"progress bar", From::AccessibleNames, "install_progress"},
    {"radio button", From::AccessibleNames, "image_play_option1"},
    {"radio button", From::AccessibleNames, "image_play_option2"},
    {"radio button", From::AccessibleNames, "image_play_option3"},
    {"push button", From::InstallPage, "install_minbtn"},
};

std::string ExpectedName(const Expected& e, int language) {
  switch (e.from) {
    case From::InstallPage: return a11y::PlainText(ui::GetLanguageText("install_page", e.key, language));
    case From::AccessibleNames: return ui::GetLanguageText(ui::kAccessibleNamesPage, e.key, language);
    case From::Literal: return e.key;
  }
  return {};
}

std::string LinkName(const std::string& markup) {
  const toolkit::MarkupText text = toolkit::ParseMarkup(markup);
  if (text.links.empty()) return {};
  return text.text.substr(text.links[0].start, text.links[0].end - text.links[0].start);
}

// Checks that every row of the table is shown with its role and name, and
// that nothing shown is left without a name.
void ExpectTable(const Object& window, const std::vector<Expected>& table, int language, const std::string& what) {
  const std::vector<Node> shown = a11y::ShownNodes(window);
  for (const Expected& e : table) {
    std::string name = ExpectedName(e, language);
    if (std::string(e.role) == "link") name = LinkName(ui::GetLanguageText("install_page", e.key, language));
    if (std::string(e.role) == "combo box") name = a11y::LanguageItemName(language);
    ASSERT_FALSE(name.empty()) << what << ": no expected name for " << e.key;
    const bool found = std::any_of(shown.begin(), shown.end(),
                                   [&](const Node& n) { return n.role == e.role && n.name == name; });
    EXPECT_TRUE(found) << what << ": no " << e.role << " \"" << name << "\" among\n" << a11y::Describe(shown);
  }
  for (const Node& n : shown) EXPECT_TRUE(!a11y::NeedsName(n.role) || !n.name.empty()) << what << ": a " << n.role << " without a name";
}

class MainWindowA11yTest : public a11y::A11yTest, public ::testing::WithParamInterface<int> {};

TEST_P(MainWindowA11yTest, EveryControlOfThePagesHasItsRoleAndName) {
  const int language = GetParam();
  auto app = Start(language);
  ASSERT_TRUE(app) << Output();
  Object window = MainWindow();
  ASSERT_TRUE(window) << "the main window is not on the accessibility bus\n"
                      << a11y::Describe(a11y::ShownNodes(application())) << Output();

  // The setting page, with the lower panel closed.
  ASSERT_TRUE(a11y::WaitFor(window, "push button", ExpectedName(kSettingPage[3], language), 10s))
      << a11y::DescribeAll(window);
  ExpectTable(window, {std::begin(kSettingPage), std::end(kSettingPage)}, language, "setting page");

  // The licence link opens the licence panel: its text is the licence.
  Object link = a11y::WaitFor(window, "link", LinkName(ui::GetLanguageText("install_page", "license_link", language)), 5s);
  ASSERT_TRUE(link);
  EXPECT_EQ(link.ActionName(), "click");
  ASSERT_TRUE(link.DoAction());
  const std::string source = a11y::LicenceText(language);
  Object licence = a11y::WaitFor(window, "text", source.substr(0, source.find('\n')), 10s);
  ASSERT_TRUE(licence) << a11y::Describe(a11y::ShownNodes(window));
  EXPECT_EQ(licence.Text().value_or(""), source);
  EXPECT_TRUE(licence.Read().Has("multi-line"));

  // Custom install switches the panel to the settings.
  Object custom = a11y::WaitFor(window, "push button", ExpectedName(kSettingPage[7], language), 5s);
  ASSERT_TRUE(custom.DoAction());
  ASSERT_TRUE(a11y::WaitFor(window, "combo box", a11y::LanguageItemName(language), 10s))
      << a11y::Describe(a11y::ShownNodes(window));
  ExpectTable(window, {std::begin(kCustomPanel), std::end(kCustomPanel)}, language, "custom panel");
  // The combo's items are its children; the selected one is selected.
  Object combo = a11y::WaitFor(window, "combo box", "", 1s);
  const auto items = combo.Children();
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const Object& item) {
    const Node n = item.Read();
    return n.role == "list item" && n.name == a11y::LanguageItemName(language) && n.Has("selected");
  }));
}

TEST_P(MainWindowA11yTest, OneFocusAtStartOnInstallNow) {
  const int language = GetParam();
  auto app = Start(language);
  ASSERT_TRUE(app) << Output();
  Object window = MainWindow();
  ASSERT_TRUE(window) << Output();
  const std::string install_name = ExpectedName({"push button", From::InstallPage, "install_btn"}, language);
  ASSERT_TRUE(a11y::WaitFor(window, "push button", install_name, 10s)) << a11y::DescribeAll(window);
  // The window opens with its main action focused, and nothing else: the
  // drawing area's frame neither takes nor holds the focus.
  auto focused = a11y::FindAll(window, [](const Node& n) { return n.Has("focused"); });
  ASSERT_EQ(focused.size(), 1u) << a11y::DescribeAll(window);
  const Node install = focused.front().Read();
  EXPECT_EQ(install.role, "push button");
  EXPECT_EQ(install.name, install_name);
  EXPECT_TRUE(
      a11y::FindAll(window, [](const Node& n) { return n.role == "filler" && n.Has("focusable"); }).empty())
      << a11y::DescribeAll(window);
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowA11yTest, ::testing::Values(kEnglish, kChinese),
                         [](const auto& info) { return info.param == kEnglish ? "English" : "Chinese"; });

using InstallA11yTest = a11y::A11yTest;

TEST_F(InstallA11yTest, InstallThroughActionsAlone) {
  run_.extra_env["DEMO_PACKAGE_SECONDS"] = "2";
  auto app = Start(kChinese);
  ASSERT_TRUE(app) << Output();
  Object window = MainWindow();
  ASSERT_TRUE(window) << Output();
  const std::string install_name = ExpectedName(kSettingPage[3], kChinese);
  Object install = a11y::WaitFor(window, "push button", install_name, 10s);
  ASSERT_TRUE(install);
  EXPECT_TRUE(install.Read().Has("enabled"));

  // The licence check box: taking the tick away disables Install, giving it
  // back enables it again.
  Object agree = a11y::WaitFor(window, "check box", ExpectedName(kSettingPage[4], kChinese), 5s);
  ASSERT_TRUE(agree);
  EXPECT_EQ(agree.ActionName(), "toggle");
  EXPECT_TRUE(agree.Read().Has("checked"));
  ASSERT_TRUE(agree.DoAction());
  EXPECT_TRUE(a11y::WaitUntil([&] { return !agree.Read().Has("checked"); }, 5s));
  EXPECT_TRUE(a11y::WaitUntil([&] { return !install.Read().Has("enabled"); }, 5s)) << "Install still enabled";
  EXPECT_FALSE(install.Read().Has("focusable")) << "a disabled Install takes the focus";
  ASSERT_TRUE(agree.DoAction());
  EXPECT_TRUE(a11y::WaitUntil([&] { return agree.Read().Has("checked"); }, 5s));
  ASSERT_TRUE(a11y::WaitUntil([&] { return install.Read().Has("enabled"); }, 5s)) << "Install not enabled again";

  // Install, by its action: the progress bar's value rises.
  EXPECT_EQ(install.ActionName(), "click");
  ASSERT_TRUE(install.DoAction());
  Object progress = a11y::WaitFor(window, "progress bar", ExpectedName(kRunningPage[0], kChinese), 30s);
  ASSERT_TRUE(progress) << a11y::Describe(a11y::ShownNodes(window)) << Log();
  a11y::ExpectTreeRules(window, "install page");
  // The progress bar is labelled by the status text, which names the stage
  // (download, verification, installation) in the display language. The
  // stage is said once: no page around the bar is named by it again.
  const auto labels = progress.Related("labelled-by");
  ASSERT_EQ(labels.size(), 1u);
  std::vector<std::string> stages;
  for (const char* key : {"download_label", "verify_label", "install_label"}) {
    const std::string format = ui::GetLanguageText("install_page", key, kChinese);
    stages.push_back(format.substr(0, format.find('%')));
  }
  auto names_stage = [&](const std::string& text) {
    return std::any_of(stages.begin(), stages.end(), [&](const std::string& s) { return !s.empty() && text.rfind(s, 0) == 0; });
  };
  const std::string status = labels[0].Read().name;
  EXPECT_TRUE(names_stage(status)) << status;
  for (Object up = progress.Parent(); up; up = up.Parent()) {
    EXPECT_FALSE(names_stage(up.Read().name)) << up.Read().role << " " << up.Read().name;
  }
  // The slideshow's dots are no Tab stops; each is named by the sentence
  // drawn into its picture.
  std::vector<std::string> dots;
  for (const a11y::Found& f : a11y::Everything(window)) {
    if (f.node.role == "radio button") {
      EXPECT_FALSE(f.node.Has("focusable")) << a11y::Describe(f);
      dots.push_back(f.node.name);
    }
  }
  std::vector<std::string> sentences;
  for (size_t i = 1; i <= dots.size(); ++i) {
    std::string sentence = toolkit::ParseMarkup(ui::GetLanguageText("install_page", "anima_text_" + std::to_string(i), kChinese)).text;
    std::replace(sentence.begin(), sentence.end(), '\n', ' ');
    sentences.push_back(sentence);
  }
  EXPECT_EQ(dots, sentences);
  std::vector<double> values;
  Object start;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    if (auto v = progress.Value(); v && (values.empty() || *v != values.back())) values.push_back(*v);
    if (const auto now = progress.Related("labelled-by"); !now.empty()) {
      const std::string text = now[0].Read().name;
      EXPECT_TRUE(text.empty() || names_stage(text)) << text;
    }
    start = a11y::FindShown(window, "push button", a11y::PlainText(ui::GetLanguageText("install_page", "start_app", kChinese)));
    if (start) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(values.size(), 2u) << "the progress value did not change: " << ::testing::PrintToString(values);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
  EXPECT_GT(values.back(), values.front());
  // The finish page's Start button.
  ASSERT_TRUE(start) << "no Start button on the finish page\n" << a11y::Describe(a11y::ShownNodes(window)) << Log();
  EXPECT_TRUE(start.Read().Has("enabled"));
  a11y::ExpectTreeRules(window, "finish page");
  // No failure text describes Start on success.
  EXPECT_TRUE(start.Related("described-by").empty());
  EXPECT_TRUE(LogHas(" Install Totally Take ")) << Log();
}

}  // namespace

namespace {

using EventsA11yTest = a11y::A11yTest;

TEST_F(EventsA11yTest, FocusStateAndPageChangesAreAnnounced) {
  auto app = Start(kChinese);
  ASSERT_TRUE(app) << Output();
  Object window = MainWindow();
  ASSERT_TRUE(window);
  const std::string install_name = ExpectedName(kSettingPage[3], kChinese);
  const std::string agree_name = ExpectedName(kSettingPage[4], kChinese);
  Object install = a11y::WaitFor(window, "push button", install_name, 10s);
  Object agree = a11y::WaitFor(window, "check box", agree_name, 5s);
  ASSERT_TRUE(install && agree);
  a11y::EventRecorder events({"object:state-changed", "object:children-changed"});
  auto has = [&](const std::string& wanted) {
    return events.WaitFor([&](const std::string& e) { return e == wanted; }, 5s);
  };

  // The focus moved by assistive technology, from Install Now (focused as
  // the window opens) to the check box: one focus at a time.
  ASSERT_TRUE(a11y::GrabFocus(agree));
  EXPECT_TRUE(has("object:state-changed:focused 1 " + agree_name)) << ::testing::PrintToString(events.events());
  EXPECT_TRUE(has("object:state-changed:focused 0 " + install_name)) << ::testing::PrintToString(events.events());
  // Unticking the licence: the box is no longer checked, Install disabled.
  ASSERT_TRUE(agree.DoAction());
  EXPECT_TRUE(has("object:state-changed:checked 0 " + agree_name)) << ::testing::PrintToString(events.events());
  EXPECT_TRUE(has("object:state-changed:enabled 0 " + install_name)) << ::testing::PrintToString(events.events());
  // The lower panel switches to the licence: the shown page's controls
  // change.
  Object link =
      a11y::WaitFor(window, "link", LinkName(ui::GetLanguageText("install_page", "license_link", kChinese)), 5s);
  ASSERT_TRUE(link.DoAction());
  EXPECT_TRUE(events.WaitFor([](const std::string& e) { return e.rfind("object:children-changed:add", 0) == 0; }, 5s))
      << ::testing::PrintToString(events.events());
}

}  // namespace
