// Keyboard use, links inside buttons and the licence's context menu on the
// shipped main window.
#include <gtest/gtest.h>

#include "toolkit/layout_parser.h"
#include "toolkit/markup.h"
#include "toolkit_test_util.h"

namespace {

using toolkit::Key;
using toolkit_test::OpenShipped;
using toolkit_test::Record;
using toolkit_test::Types;

// Opens the window anew for each test and lays it out at once, because these tests set the focus
// and read rectangles directly. Recording begins last, so opening the window leaves no entries.
class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = OpenShipped("InstallMainWnd.xml");
    ASSERT_TRUE(host_);
    host_->Show();
    host_->EnsureLayout();
    seen_ = Record(*host_);
  }
  // Presses the key the given number of times and notes the focused control after each press. A
  // press that leaves nothing focused adds an empty name, so the result has one entry per press.
  std::vector<std::string> FocusOrder(Key key, int presses) {
    std::vector<std::string> names;
    for (int i = 0; i < presses; ++i) {
      EXPECT_TRUE(host_->KeyPress(key));
      names.push_back(host_->focus() ? host_->focus()->name() : "");
    }
    return names;
  }
  std::unique_ptr<toolkit::HeadlessHost> host_;
  std::shared_ptr<std::vector<toolkit_test::Recorded>> seen_;
};

TEST_F(Keyboard, TabAndShiftTabWalkTheShownEnabledControlsAndWrap) {
  // The compact setting page shows the title buttons, Install and the
  // licence row; the settings panel below is shown too at full height.
  const auto forward = FocusOrder(Key::Tab, 12);
  ASSERT_FALSE(forward.empty());
  // Nothing has the focus at the start, so the first Tab goes to the first control in the order.
  EXPECT_EQ(forward[0], "minbtn");
  EXPECT_EQ(forward[1], "closebtn");
  EXPECT_EQ(forward[2], "install_btn");
  EXPECT_EQ(forward[3], "license_checkbox");
  EXPECT_EQ(forward[4], "install_setting");
  // It wraps: the walk repeats with the same period.
  const auto at = std::find(forward.begin() + 1, forward.end(), "minbtn");
  // The search starts at the second entry so that it does not find forward[0] itself. Reaching the
  // end would mean that 12 presses were too few for a full round.
  ASSERT_NE(at, forward.end());
  // As forward[0] is already minbtn, the index of its next appearance is the length of a round. If
  // it came back at index 9, entries 9 to 11 would be compared with 0 to 2.
  const size_t period = static_cast<size_t>(at - forward.begin());
  for (size_t i = period; i < forward.size(); ++i) EXPECT_EQ(forward[i], forward[i - period]);
  // Shift+Tab goes back the same way.
  host_->SetFocus(host_->FindControl("install_setting"));
  // Starts on install_setting, which is not listed itself because a name is noted only after the
  // press.
  EXPECT_EQ(FocusOrder(Key::BackTab, 4),
            (std::vector<std::string>{"license_checkbox", "install_btn", "closebtn", "minbtn"}));
  // Hidden and disabled controls are skipped.
  host_->FindControl("install_btn")->SetEnabled(false);
  host_->FindControl("license_checkbox")->SetVisible(false);
  host_->SetFocus(host_->FindControl("closebtn"));
  // install_btn is now disabled and license_checkbox hidden, so a single Tab from closebtn must
  // pass over both.
  EXPECT_EQ(FocusOrder(Key::Tab, 1), std::vector<std::string>{"install_setting"});
}

TEST_F(Keyboard, SpaceAndEnterPressTheFocusedControlEscapeIsSwallowed) {
  host_->SetFocus(host_->FindControl("install_btn"));
  EXPECT_TRUE(host_->KeyPress(Key::Space));
  EXPECT_TRUE(host_->KeyPress(Key::Enter));
  // Both keys raise the same notification as a mouse click, one per press.
  EXPECT_EQ(Types(*seen_), (std::vector<std::string>{"click:install_btn", "click:install_btn"}));
  seen_->clear();
  toolkit::Control* box = host_->FindControl("license_checkbox");
  host_->SetFocus(box);
  ASSERT_TRUE(box->IsSelected());
  EXPECT_TRUE(host_->KeyPress(Key::Space));
  EXPECT_FALSE(box->IsSelected());
  // The order matters: the click is reported first and selectchanged follows, as a handler sees it
  // with the mouse.
  EXPECT_EQ(Types(*seen_), (std::vector<std::string>{"click:license_checkbox", "selectchanged:license_checkbox"}));
  // Without a focused control Enter is not handled; Escape never closes.
  host_->SetFocus(nullptr);
  // Both keys act on the focused control, so with none there is nothing to press and they go
  // unhandled.
  EXPECT_FALSE(host_->KeyPress(Key::Enter));
  EXPECT_FALSE(host_->KeyPress(Key::Space));
  EXPECT_TRUE(host_->KeyPress(Key::Escape));
  EXPECT_FALSE(host_->closed());
  // A window that takes no input (a box is open over it) ignores the keys.
  host_->SetFocus(host_->FindControl("install_btn"));
  seen_->clear();
  // The focus was put on install_btn beforehand, so Space would click it. The refusal can
  // therefore only come from the blocked input.
  host_->BlockInput();
  EXPECT_FALSE(host_->KeyPress(Key::Space));
  EXPECT_FALSE(host_->KeyPress(Key::Tab));
  host_->UnblockInput();
  EXPECT_TRUE(seen_->empty());
}

TEST_F(Keyboard, FocusIsDrawnAsAFrame) {
  toolkit::Control* install = host_->FindControl("install_btn");
  const toolkit::Rect r = install->rect();
  // Taken just inside the left edge at half height, where a frame around the button would pass. It
  // has to be read before SetFocus to serve as the comparison.
  const uint32_t before = host_->PixelAt({r.left + 1, r.top + r.height() / 2});
  host_->SetFocus(install);
  const uint32_t focused = host_->PixelAt({r.left + 1, r.top + r.height() / 2});
  const uint32_t focused_next = host_->PixelAt({r.left + 1, r.top + r.height() / 2 + 1});
  // Two neighbouring pixels are examined and a change in either is enough, since a dotted frame
  // can leave one of them as it was.
  EXPECT_TRUE(before != focused || before != focused_next);
}

TEST_F(Keyboard, TypingGoesToTheFocusedEditAndSpaceTypesABlank) {
  toolkit::Control* edit = host_->FindControl("install_file_path_edit");
  edit->SetText("ab");
  host_->SetFocus(edit);
  // On a button or checkbox Space is a press, but a focused edit takes it as a character: "ab", a
  // blank and "c" give "ab c".
  EXPECT_TRUE(host_->KeyPress(Key::Space));
  EXPECT_TRUE(host_->KeyPress(Key::Other, "c"));
  EXPECT_EQ(edit->Text(), "ab c");
  // Tab is not typed into the edit; it still moves the focus on.
  EXPECT_TRUE(host_->KeyPress(Key::Tab));
  EXPECT_NE(host_->focus(), edit);
}

TEST(ButtonLinks, LinkInsideAButtonsTextFiresItsLinkAndTheRestClicks) {
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), "InstallMainWnd.xml");
  ASSERT_TRUE(window);
  toolkit::HeadlessHost host(std::move(window));
  host.Show();
  auto seen = Record(host);
  toolkit::Control* button = host.FindControl("install_setting");
  // Turned on for this button so that the {a} in its text counts as a link; the rectangle of link
  // 0 is needed below.
  button->SetAttribute("showhtml", "true");
  button->SetText("Custom {a}Install{/a}");
  host.EnsureLayout();
  const toolkit::Rect link = host.LinkRect(*button, 0);
  ASSERT_FALSE(link.empty());
  host.MouseMove(link.Centre());
  EXPECT_EQ(host.hot(), nullptr) << "the link is hot, not the button";
  host.Click(link.Centre());
  // Exactly one entry: the link takes the click, and the button around it does not report one as
  // well.
  EXPECT_EQ(Types(*seen), std::vector<std::string>{"link:install_setting"});
  seen->clear();
  // Outside the link the button is clicked as before.
  const toolkit::Rect r = button->rect();
  // Picks a point clear of the link: 2 pixels inside the left edge if the link starts more than 3
  // pixels in, otherwise 2 pixels inside the right edge. With the button at x 486 to 620 that is
  // 488 or 618.
  const toolkit::Point outside{link.left > r.left + 3 ? r.left + 2 : r.right - 2, r.top + r.height() / 2};
  // Confirms the choice before clicking, since a negative index means no link at that point.
  ASSERT_LT(host.LinkAt(*button, outside), 0);
  host.Click(outside);
  EXPECT_EQ(Types(*seen), std::vector<std::string>{"click:install_setting"});
  // The licence row's own link still fires.
  seen->clear();
  toolkit::Control* licence_link = host.FindControl("license_link");
  licence_link->SetText("I agree to the {a}Licence{/a}");
  host.EnsureLayout();
  host.Click(host.LinkRect(*licence_link, 0).Centre());
  EXPECT_EQ(Types(*seen), std::vector<std::string>{"link:license_link"});
}

TEST(LicenceMenu, RightClickOffersCopyAndSelectAll) {
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), "InstallMainWnd.xml");
  ASSERT_TRUE(window);
  toolkit::HeadlessHost host(std::move(window));
  host.Show();
  host.FindControl("set_layout")->SelectItem(0);  // the licence panel
  toolkit::Control* text = host.FindControl("license_text");
  // The licence panel gets its text from another control, license_english, so there is real
  // content to copy.
  text->SetText(host.FindControl("license_english")->Text());
  host.EnsureLayout();
  // The height comes from the panel and not from the text, which is much taller than the part
  // shown; its own centre could lie outside the visible area.
  const toolkit::Point inside{text->rect().left + 20, host.FindControl("set_layout")->rect().top + 40};
  ASSERT_TRUE(host.ContextMenu(inside));
  EXPECT_EQ(host.menu_control(), text);
  host.CopyText(*text);
  // The expected text is the parsed markup with its tags removed, so the test does not depend on
  // the wording of the licence.
  const std::string plain = toolkit::ParseMarkup(text->Text()).text;
  EXPECT_EQ(host.clipboard(), plain);
  EXPECT_EQ(host.clipboard().find("{"), std::string::npos) << "no markup on the clipboard";
  host.SelectAllText(*text);
  EXPECT_EQ(host.selected_all(), text);
  // Elsewhere there is no menu.
  EXPECT_FALSE(host.ContextMenu(host.FindControl("closebtn")->rect().Centre()));
  // A click elsewhere ends the selection.
  host.Click(inside);
  // The same point that opened the menu now gets a plain click, which is enough to drop the
  // selection.
  EXPECT_EQ(host.selected_all(), nullptr);
}

}  // namespace
