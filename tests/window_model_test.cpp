/*
 * Exercises the toolkit's window model, image cache and layout parser on small packages zipped in
 * memory. The fixture loads one window and listens to it; its tests act on controls and compare
 * the recorded notifications and change count with the state the controls then report. Both
 * records add up through a test, so an expected size includes the earlier steps unless the test
 * clears the list. The remaining tests build their own data and use no fixture.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/resources.h"
#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/layout_parser.h"

namespace {

// A notification copied as plain values, so a test can inspect it after the handler has returned.
struct Seen {
  std::string type;
  std::string sender;
  // Read inside the handler, so it shows whether the state had already changed when the
  // notification went out.
  bool selected_at_notify;
  int64_t wparam;
  int64_t lparam;
};

class WindowModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The starting states matter to the tests: o1 is selected, o3 sits in a group of its own,
    // "off" is disabled and the combo's second item is hidden.
    bytes_ = testing_support::MakeZip({{"w.xml",
                                        "<Window><VerticalLayout>"
                                        "<Option name=\"o1\" group=\"g\" selected=\"true\" />"
                                        "<Option name=\"o2\" group=\"g\" />"
                                        "<Option name=\"o3\" group=\"other\" />"
                                        "<CheckBox name=\"cb\" />"
                                        "<Button name=\"off\" enabled=\"false\" />"
                                        "<Combo name=\"combo\"><ListLabelElement text=\"a\" />"
                                        "<ListLabelElement text=\"b\" visible=\"false\" /></Combo>"
                                        "<TabLayout name=\"tabs\"><Label /><Label /></TabLayout>"
                                        "<Progress name=\"bar\" min=\"0\" max=\"100\" />"
                                        "</VerticalLayout></Window>"}});
    archive_ = toolkit::Archive::Open(bytes_);
    window_ = toolkit::LoadWindow(*archive_, "w.xml");
    ASSERT_TRUE(window_);
    // The handlers are set after loading, so nothing that loading itself does, such as selecting
    // o1, is recorded.
    window_->SetNotifyHandler([this](const toolkit::Notification& n) {
      seen_.push_back({n.type, n.sender->name(), n.sender->IsSelected(), n.wparam, n.lparam});
    });
    window_->SetChangeHandler([this](toolkit::Control&, toolkit::ControlChange) { ++changes_; });
  }
  // The result is dereferenced unchecked, so the name must exist in the layout above.
  toolkit::Control& C(const char* name) { return *window_->FindControl(name); }

  // Members are destroyed in reverse order: the window goes before its archive, and the archive
  // before the bytes it was opened from.
  std::vector<unsigned char> bytes_;
  std::unique_ptr<toolkit::Archive> archive_;
  std::unique_ptr<toolkit::Window> window_;
  std::vector<Seen> seen_;
  int changes_ = 0;
};

TEST_F(WindowModelTest, OptionsOfOneGroupExcludeEachOther) {
  window_->Activate(C("o2"));
  EXPECT_FALSE(C("o1").IsSelected());
  EXPECT_TRUE(C("o2").IsSelected());
  // Two entries mean that o1 losing its selection sends no notification of its own.
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].type, "click");
  EXPECT_EQ(seen_[1].type, "selectchanged");
  EXPECT_EQ(seen_[1].sender, "o2");

  // Another group is untouched, and clicking a selected option keeps it.
  C("o3").SetSelected(true);
  EXPECT_TRUE(C("o2").IsSelected());
  seen_.clear();
  window_->Activate(C("o2"));
  EXPECT_TRUE(C("o2").IsSelected());
  ASSERT_EQ(seen_.size(), 1u) << "no selectchanged without a change";
}

TEST_F(WindowModelTest, CheckboxClickIsNotifiedBeforeItsStateChanges) {
  window_->Activate(C("cb"));
  ASSERT_GE(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].type, "click");
  // The click saw the box unchecked, yet it is checked once Activate returns; a handler reading
  // the state during a click gets the old one.
  EXPECT_FALSE(seen_[0].selected_at_notify);
  EXPECT_TRUE(C("cb").IsSelected());
  // Unlike a selected option, a checked box is switched off by a second click.
  window_->Activate(C("cb"));
  EXPECT_FALSE(C("cb").IsSelected());

  seen_.clear();
  window_->Activate(C("off"));
  EXPECT_TRUE(seen_.empty()) << "a disabled control takes no clicks";
}

TEST_F(WindowModelTest, ComboTabAndProgress) {
  toolkit::Control& combo = C("combo");
  EXPECT_EQ(combo.CurrentSelection(), -1);
  EXPECT_EQ(combo.ItemCount(), 2);
  EXPECT_FALSE(combo.ItemAt(1)->IsVisible());
  // A hidden item still counts and can be selected by index.
  EXPECT_TRUE(combo.SelectItem(1));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].type, "itemselect");
  // wparam carries the new index and lparam the previous one, here -1 for no selection.
  EXPECT_EQ(seen_[0].wparam, 1);
  EXPECT_EQ(seen_[0].lparam, -1);
  // Passing false changes the selection silently: the index becomes 0 while the list stays at one
  // entry.
  EXPECT_TRUE(combo.SelectItem(0, false));
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(combo.CurrentSelection(), 0);
  // With two items the valid indexes are 0 and 1, so 2 is refused.
  EXPECT_FALSE(combo.SelectItem(2));

  toolkit::Control& tabs = C("tabs");
  EXPECT_EQ(tabs.CurrentSelection(), 0);
  const int before = changes_;
  EXPECT_TRUE(tabs.SelectItem(1));
  EXPECT_EQ(tabs.CurrentSelection(), 1);
  EXPECT_GT(changes_, before) << "a page change asks for a new layout";
  EXPECT_EQ(seen_.size(), 1u) << "tab changes notify nobody";

  // Values are clamped to the layout's range of 0 to 100, so 150 becomes 100.
  C("bar").SetValue(150);
  EXPECT_EQ(C("bar").Value(), 100);
  C("bar").SetValue(42);
  EXPECT_EQ(C("bar").Value(), 42);
}

TEST_F(WindowModelTest, ChangesAreReportedOnlyWhenSomethingChanges) {
  toolkit::Control& bar = C("bar");
  bar.SetText("x");
  const int after_first = changes_;
  bar.SetText("x");
  // The bar is already visible, so this call, like the repeated text, must not count as a change.
  bar.SetVisible(true);
  EXPECT_EQ(changes_, after_first);
  bar.SetFixedHeight(12);
  EXPECT_EQ(bar.FixedHeight(), 12);
  EXPECT_GT(changes_, after_first);
}

TEST(NamedTexts, EveryNamedControlOnceAsFindControlSeesIt) {
  const std::vector<unsigned char> bytes = testing_support::MakeZip(
      {{"w.xml",
        "<Window><VerticalLayout name=\"outer\" text=\"o\">"
        "<HorizontalLayout><Label name=\"dup\" text=\"deep first\" /><Label text=\"unnamed\" /></HorizontalLayout>"
        "<Label name=\"dup\" text=\"shallow second\" />"
        "<Label name=\"empty\" text=\"\" /><Button name=\"btn\" text=\"Go\" />"
        "</VerticalLayout></Window>"}});
  auto archive = toolkit::Archive::Open(bytes);
  auto window = toolkit::LoadWindow(*archive, "w.xml");
  ASSERT_TRUE(window);
  // Changed after loading, to show that the map holds current texts and not those of the XML.
  window->FindControl("btn")->SetText("Changed");

  const auto texts = window->NamedTexts();
  // For a repeated name the first in document order wins, even when it is nested deeper. Unnamed
  // controls are left out, but a named one with an empty text stays.
  const std::map<std::string, std::string, std::less<>> expected = {
      {"outer", "o"}, {"dup", "deep first"}, {"empty", ""}, {"btn", "Changed"}};
  EXPECT_EQ(texts, expected);
  for (const auto& [name, text] : texts) EXPECT_EQ(window->FindControl(name)->Text(), text) << name;
}

TEST(ImageCache, DecodesPackageImagesAndKeepsTheFirstNamedImage) {
  const auto icon = platform::FindResource(platform::kIconResourceType, platform::kIconResourceId);
  const auto bytes = testing_support::MakeZip(
      {{"skin/Icon.png", std::string(icon.begin(), icon.end())}, {"skin/broken.png", "not a png"}});
  auto archive = toolkit::Archive::Open(bytes);
  toolkit::ImageCache cache(archive.get());
  // Lookup ignores case and the kind of slash: this spelling and the one below reach the same
  // entry and the same decoded image.
  const toolkit::Image* image = cache.Load("skin\\icon.PNG");
  ASSERT_NE(image, nullptr);
  EXPECT_GT(image->width(), 0);
  EXPECT_EQ(cache.Load("skin/icon.png"), image) << "decoded once";
  EXPECT_EQ(cache.Load("skin/broken.png"), nullptr);
  EXPECT_EQ(cache.Load("skin/none.png"), nullptr);

  EXPECT_TRUE(cache.Add("FirstFrame", toolkit::Image::Create(650, 300)));
  // A taken name is refused and the first image stays, hence the width of 650 below.
  EXPECT_FALSE(cache.Add("FirstFrame", toolkit::Image::Create(10, 10)));
  ASSERT_NE(cache.Find("FirstFrame"), nullptr);
  EXPECT_EQ(cache.Find("FirstFrame")->width(), 650);
  EXPECT_FALSE(cache.Add("empty", toolkit::Image()));
}

TEST(Fragment, LanguageFileIsParsedAndSearchedByName) {
  auto tree = toolkit::ParseFragment(
      "<VerticalLayout><VerticalLayout name=\"language_x\">"
      "<VerticalLayout name=\"install_page\"><Label name=\"install_btn\" text=\"Install\" /></VerticalLayout>"
      "<VerticalLayout name=\"message_page\"><Label name=\"YesText\" text=\"{f 0}Yes{/f}\" /></VerticalLayout>"
      "</VerticalLayout></VerticalLayout>",
      "language/language_x.xml");
  ASSERT_TRUE(tree);
  const toolkit::Control* page = tree->Find("message_page");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Find("YesText")->Text(), "{f 0}Yes{/f}");
  // Find searches only beneath the control it is called on, and install_btn lies under the sibling
  // page.
  EXPECT_EQ(page->Find("install_btn"), nullptr);

  toolkit::LayoutError error;
  // The input breaks off inside a tag; the error repeats the entry name passed in and gives a line
  // above zero.
  EXPECT_FALSE(toolkit::ParseFragment("<VerticalLayout>\n<Label", "language/bad.xml", &error));
  EXPECT_EQ(error.entry, "language/bad.xml");
  EXPECT_GT(error.line, 0);
}

}  // namespace
