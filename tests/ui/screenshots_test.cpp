// Writes the pictures people look at into the build folder: every message
// box kind in English, Chinese and Arabic, the install page with the
// carousel mid-slide, and the waiting window. Each picture is also checked
// for what must be in it.
#include <gtest/gtest.h>

#include <cairo.h>

#include "toolkit/headless_host.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"
#include "ui/CAlientWnd.h"
#include "ui/ImageCarousel.h"
#include "ui/MessageBoxWnd.h"
#include "ui_test_support.h"

namespace {

using ui_test::MainWindowTest;

std::string OutputPath(const std::string& name) { return std::string(UI_TEST_OUTPUT_DIR) + "/" + name; }

// How many pixels of a control's rectangle differ from the colour at its
// top-left corner: more than a few when something is drawn in it.
int InkIn(toolkit::HeadlessHost& host, const toolkit::Control& c) {
  const toolkit::Rect r = c.rect();
  const uint32_t ground = host.PixelAt({r.left, r.top});
  int ink = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (host.PixelAt({x, y}) != ground) ++ink;
    }
  }
  return ink;
}

TEST(Screenshots, EveryMessageBoxKindInEnglishChineseAndArabic) {
  const struct {
    int index;
    const char* name;
  } languages[] = {{0, "english"}, {2, "chinese"}, {8, "arabic"}};
  for (const auto& language : languages) {
    for (int kind = 0; kind <= 12; ++kind) {
      MessageBoxWnd box(kind, language.index, "MorvenneClipforge");
      std::string error;
      ASSERT_TRUE(box.Create(*toolkit::SkinPackage(), &error)) << error;
      auto& host = static_cast<toolkit::HeadlessHost&>(*box.host());
      const std::string path =
          OutputPath("message_box_" + std::string(language.name) + "_kind" + std::to_string(kind) + ".png");
      ASSERT_TRUE(host.SavePng(path)) << path;
      SCOPED_TRACE(path);
      const auto& c = box.controls();
      if (!c.msg_describe->Text().empty()) {
        EXPECT_GT(InkIn(host, *c.msg_describe), 100);
      }
      if (!c.btn_yes->Text().empty()) {
        EXPECT_GT(InkIn(host, *c.btn_yes), 100);
      }
      // The description stays inside the box.
      EXPECT_LE(c.msg_describe->rect().right, host.size().width);
    }
  }
}

class InstallPageScreenshot : public MainWindowTest {};

TEST_F(InstallPageScreenshot, CarouselMidSlideWithItsText) {
  CreateWindow();
  auto& host = static_cast<toolkit::HeadlessHost&>(*wnd_->host());
  host.Resize(650, 360);  // the install page is shown compact
  wnd_->window()->FindControl("main_tablayout")->SelectItem(1);
  wnd_->window()->SetNotifyHandler([this](const toolkit::Notification& n) {
    if (n.type == "selectchanged") wnd_->OnCarouselOptionSelected(n.sender);
  });
  const struct {
    int index;
    const char* name;
  } languages[] = {{0, "english"}, {2, "chinese"}, {8, "arabic"}};
  for (const auto& language : languages) {
    wnd_->SelectLanguage(language.index);
    wnd_->window()->FindControl("install_progress")->SetValue(37);
    wnd_->window()->FindControl("install_label")->SetText(wnd_->FormatProgressText(37));
    wnd_->StartCarousel();
    const std::string prefix = OutputPath("install_page_" + std::string(language.name));
    ASSERT_TRUE(host.SavePng(prefix + "_carousel_first.png"));
    const int before = wnd_->carousel()->steps_drawn();
    wnd_->window()->FindControl("image_play_option2")->SetSelected(true);
    // Twelve of the 25 steps: half way between images 1 and 2.
    ASSERT_TRUE(toolkit::RunUntil([&] { return wnd_->carousel()->steps_drawn() >= before + 12; }, 3000));
    wnd_->carousel()->FinishSlide();  // stops the timer; step 12 is drawn again for the picture
    const int offset = ImageCarousel::StepOffset(0, 650, 12);
    wnd_->carousel()->DrawAt(offset);
    ASSERT_TRUE(host.SavePng(prefix + "_carousel_mid_slide.png"));
    // Mid-slide the carousel shows the right part of image 1 and the left of image 2.
    const toolkit::Rect area = wnd_->controls().image_play->rect();
    const toolkit::Image* strip = wnd_->window()->images().Find("Merge");
    cairo_surface_flush(strip->surface());
    const auto* data = cairo_image_surface_get_data(strip->surface());
    const int stride = cairo_image_surface_get_stride(strip->surface());
    for (int x : {10, 300, 600}) {
      EXPECT_EQ(host.PixelAt({area.left + x, area.top + 150}),
                reinterpret_cast<const uint32_t*>(data + 150 * stride)[offset + x]);
    }
    // Back to image 1 without a slide; the next start shows image 1.
    wnd_->carousel_options().front()->SetSelected(true, false);
  }
}

TEST(Screenshots, WaitingWindow) {
  CAlientWnd wnd(1, "\"/nowhere/product\"", "MorvenneClipforge", 0, 0, [](const std::string&, int) { return 0; });
  std::string error;
  ASSERT_TRUE(wnd.Create(*toolkit::SkinPackage(), &error)) << error;
  auto& host = static_cast<toolkit::HeadlessHost&>(*wnd.host());
  host.FindControl("foreImage")->SetBkImage("skin/gif/bg07.png");
  ASSERT_TRUE(host.SavePng(OutputPath("waiting_window.png")));
  EXPECT_GT(InkIn(host, *host.FindControl("version")), 50);
  EXPECT_EQ(host.size(), (toolkit::Size{320, 320}));
}

}  // namespace
