/*
 * Checks the state a headless window keeps without any real screen: position, visibility, focus,
 * close result, named bitmaps and icon. Each test opens shipped layouts, changes the host through
 * its calls and reads the state straight back, with no message loop running. The expected
 * positions follow from a screen of 1920 x 1080 and the sizes given in the layouts.
 */
#include <gtest/gtest.h>

#include "toolkit_test_util.h"

namespace {

using toolkit::Point;
using toolkit::Size;

TEST(WindowStateTest, CentringOnTheScreenOrTheOwner) {
  auto owner = toolkit_test::OpenShipped("InstallMainWnd.xml");
  auto box = toolkit_test::OpenShipped("MessageBox.xml");
  ASSERT_TRUE(owner && box);
  EXPECT_EQ(box->size(), (Size{500, 190})) << "the layout's declared size";
  // Without an owner the box is centred on the screen, at 710,445.
  box->CentreOn(nullptr);
  EXPECT_EQ(box->position().x, (1920 - 500) / 2);
  EXPECT_EQ(box->position().y, (1080 - 190) / 2);
  owner->Move(100, 50);
  owner->Show();
  // The owner is 650 x 560 at 100,50, so the box moves to 100 + 75 = 175 and 50 + 185 = 235.
  box->CentreOn(owner.get());
  EXPECT_EQ(box->position().x, 100 + (650 - 500) / 2);
  EXPECT_EQ(box->position().y, 50 + (560 - 190) / 2);
  // A minimised owner: the screen instead.
  owner->Minimise();
  box->CentreOn(owner.get());
  // Back to 710 instead of 175.
  EXPECT_EQ(box->position().x, (1920 - 500) / 2);
}

TEST(WindowStateTest, ShowHideMinimiseRestoreAndClose) {
  auto host = toolkit_test::OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  // Starts at a value that Close is not given, so the 7 below proves that the handler ran.
  int closed_with = -1;
  host->SetCloseHandler([&](int result) { closed_with = result; });
  EXPECT_FALSE(host->visible());
  host->Show();
  EXPECT_TRUE(host->visible());
  EXPECT_TRUE(host->focused());
  host->Minimise();
  EXPECT_TRUE(host->minimised());
  EXPECT_FALSE(host->focused());
  host->Restore();
  EXPECT_FALSE(host->minimised());
  host->Hide();
  EXPECT_FALSE(host->visible());
  host->Show(false);
  EXPECT_TRUE(host->visible());
  // One call hides the window, marks it closed, passes 7 to the handler and keeps it for result().
  host->Close(7);
  EXPECT_TRUE(host->closed());
  EXPECT_FALSE(host->visible());
  EXPECT_EQ(closed_with, 7);
  EXPECT_EQ(host->result(), 7);
}

TEST(WindowStateTest, NamedBitmapsOfTheImageCacheAreDrawnByName) {
  auto host = toolkit_test::OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->FindControl("main_tablayout")->SelectItem(1);
  toolkit::Control* play = host->FindControl("image_play");
  ASSERT_TRUE(host->window().images().Add("FirstFrame", toolkit_test::SolidImage(650, 300, 0, 0.5, 0)));
  // A name already taken is refused, and the pixel read below is still the first bitmap's green.
  // Its component of 0.5 becomes 0x80.
  EXPECT_FALSE(host->window().images().Add("FirstFrame", toolkit::Image::Create(2, 2))) << "the first stays";
  // The background image can be the name of a cached bitmap as well as a file of the skin.
  play->SetBkImage("FirstFrame");
  // No explicit layout: reading a rectangle brings it up to date.
  EXPECT_EQ(host->PixelAt(play->rect().Centre()), 0xFF008000u);
  // The dots are painted straight onto the window on top of a slide step.
  const std::vector<toolkit::Control*> dots = {host->FindControl("image_play_option1")};
  host->PaintControlsNow(dots);
  // Only the direct painting counts as a present; the PixelAt before it did not.
  EXPECT_EQ(host->presents(), 1);
}

}  // namespace

#include "platform/resources.h"

namespace {

TEST(WindowStateTest, WindowIconFromTheProgramsResources) {
  auto host = toolkit_test::OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  const auto icon = platform::FindResource(platform::kIconResourceType, platform::kIconResourceId);
  // Stops here if the program carries no icon, since SetIcon could not succeed with empty data.
  ASSERT_FALSE(icon.empty());
  EXPECT_TRUE(host->SetIcon(icon));
  EXPECT_TRUE(host->icon_set());
  const uint8_t garbage[] = {1, 2, 3, 4};
  // Four bytes that form no icon are refused through the return value.
  EXPECT_FALSE(host->SetIcon(garbage));
}

}  // namespace
