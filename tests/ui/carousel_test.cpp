/*
 * Checks the image carousel from its arithmetic up to the pixels it draws. The table tests call
 * the static offset functions directly; the fixture's tests run a headless main window in which
 * timer ticks and dot selections are passed on to the window, which slides a 650 pixel wide view
 * along one strip. The strip holds the images side by side and then a copy of image 1, so going
 * from the last image to the first can move forward. The background string of "image_play" tells
 * where the view stands. Slides advance while the event loop runs, so a test must wait for the end
 * before it checks the final frame.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <glib.h>

#include <cmath>

#include "toolkit/headless_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"
#include "ui/ImageCarousel.h"
#include "ui_test_support.h"

namespace {

using ui_test::MainWindowTest;

// Images count from 1 and the offsets are frame positions in the strip, where frame n is the copy
// of image 1. So 3 to 1 of 3 runs from frame 2 to frame 3, and 1 to 4 of 4 starts on the copy and
// goes back from frame 4 to frame 3. The same image twice, image 0, or 1 to 6 of 6 gives no slide.
TEST(ImageCarouselTable, SlideOffsets) {
  using P = std::pair<int, int>;
  struct Case {
    int from, to, n;
    std::optional<P> offsets;
  };
  const Case cases[] = {
      {1, 2, 3, P{0, 1}}, {1, 3, 3, P{0, 2}}, {2, 3, 3, P{1, 2}}, {3, 1, 3, P{2, 3}},
      {2, 1, 3, P{1, 0}}, {3, 2, 3, P{2, 1}}, {2, 1, 2, P{1, 2}}, {1, 4, 4, P{4, 3}},
      {1, 4, 5, P{0, 3}}, {1, 5, 5, P{5, 4}}, {4, 1, 4, P{3, 4}}, {4, 1, 5, P{3, 0}},
      {5, 1, 5, P{4, 5}}, {5, 2, 5, P{4, 1}}, {2, 5, 5, P{1, 4}}, {4, 3, 5, P{3, 2}},
      {1, 1, 3, std::nullopt}, {3, 3, 3, std::nullopt}, {0, 2, 3, std::nullopt}, {1, 6, 6, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageCarousel::SlideOffsets(c.from, c.to, c.n), c.offsets) << c.from << "->" << c.to << " of " << c.n;
  }
}

// The last argument is the step, counted from 1, and step 25 lands exactly on the target. The
// number of steps is the same for both lengths, so the stride grows with the distance: 650 / 25 =
// 26 pixels for one frame, 1300 / 25 = 52 for two. Step 12 from 1300 to 1950 stands at 1300 + 312
// = 1612.
TEST(ImageCarouselTable, EveryStepMoves26PixelsPerFrame) {
  EXPECT_EQ(ImageCarousel::StepOffset(0, 650, 1), 26);
  EXPECT_EQ(ImageCarousel::StepOffset(0, 650, 25), 650);
  EXPECT_EQ(ImageCarousel::StepOffset(0, 1300, 1), 52);
  EXPECT_EQ(ImageCarousel::StepOffset(1950, 650, 1), 1950 - 52);
  EXPECT_EQ(ImageCarousel::StepOffset(1950, 650, 25), 650);
  EXPECT_EQ(ImageCarousel::StepOffset(1300, 1950, 12), 1300 + 26 * 12);
}

class CarouselTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    Build();
  }
  // A new window asking the world outside through `seams`, on its install
  // page in English.
  void Build(WindowSeams seams = {}) {
    // The seams go in when the window is created, so a test that wants others calls Build again
    // before it starts the carousel.
    CreateWindow(std::move(seams));
    wnd_->SelectLanguage(0);
    // The install page, with the window's own timer and option handling
    // wired as the window's event table does.
    Find("main_tablayout")->SelectItem(1);
    // The tests name this timer by its number, 2000. The timer order test sets it again itself and
    // counts on its ticks arriving here.
    wnd_->host()->SetTimerHandler([this](int id) {
      if (id == InstallUIMainWnd::kCarouselTimerId) wnd_->OnCarouselTimer();
    });
    // A clicked dot and a call of SetSelected(true) both arrive as "selectchanged", so the tests
    // can use either to begin a slide.
    wnd_->window()->SetNotifyHandler([this](const toolkit::Notification& n) {
      if (n.type == "selectchanged") wnd_->OnCarouselOptionSelected(n.sender);
    });
  }
  // Gives false if the slide still runs after 3000 ms. A window without a carousel counts as
  // finished.
  bool WaitForSlideEnd() {
    return toolkit::RunUntil([this] { return !wnd_->carousel() || !wnd_->carousel()->sliding(); }, 3000);
  }
  std::string Background() { return Find("image_play")->BkImage(); }
  // Must match the carousel's own string character by character. The offset is the left edge in
  // pixels: 650 gives the source "650,0,1300,300", which is image 2.
  static std::string FrameAt(int offset) {
    return "file='Merge' source='" + std::to_string(offset) + ",0," + std::to_string(offset + 650) + ",300'";
  }
};

TEST_F(CarouselTest, StartRendersTheStripAndShowsImageOne) {
  wnd_->StartCarousel();
  ASSERT_TRUE(wnd_->carousel());
  EXPECT_EQ(wnd_->carousel_image_count(), 3);
  const toolkit::Image* strip = wnd_->window()->images().Find("Merge");
  ASSERT_TRUE(strip);
  // Three images and the copy of image 1: 4 * 650 = 2600 pixels.
  EXPECT_EQ(strip->width(), 4 * 650);
  EXPECT_EQ(strip->height(), 300);
  ASSERT_TRUE(wnd_->window()->images().Find("FirstFrame"));
  // Until the first slide the background is this separate image and not a part of the strip.
  EXPECT_EQ(Background(), "FirstFrame");
  EXPECT_EQ(wnd_->carousel_current(), 1);
  EXPECT_TRUE(Find("image_play_option1")->IsSelected());
  EXPECT_TRUE(wnd_->host()->HasTimer(2000));
  wnd_->StopCarousel();
  EXPECT_FALSE(wnd_->host()->HasTimer(2000));
}

// A second start (a Try again) draws the frames anew with the texts of the
// moment, yet the window's images keep the first strip and frame.
TEST_F(CarouselTest, ASecondStartKeepsTheFirstStripAndFrame) {
  auto pixels = [this](const char* name) {
    const toolkit::Image* image = wnd_->window()->images().Find(name);
    // A missing image gives an empty string, so the ASSERT_FALSE checks below also prove that both
    // images exist.
    if (!image) return std::string();
    // Cairo may still hold drawing back; the flush has to come before the surface's memory is
    // read. The bytes are then copied, so they can be compared after the second start.
    cairo_surface_flush(image->surface());
    const auto* data = cairo_image_surface_get_data(image->surface());
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<size_t>(cairo_image_surface_get_stride(image->surface()) * image->height()));
  };
  wnd_->StartCarousel();
  const std::string strip = pixels("Merge");
  const std::string first = pixels("FirstFrame");
  ASSERT_FALSE(strip.empty());
  ASSERT_FALSE(first.empty());
  // The new text has to differ from the old one. Otherwise frames drawn anew would look the same
  // and the comparison below would prove nothing.
  ASSERT_NE(Find("anima_text_1")->Text(), "W W W W W W");
  Find("anima_text_1")->SetText("W W W W W W");
  wnd_->StopCarousel();
  wnd_->StartCarousel();
  // Compared with == inside EXPECT_TRUE, so a failure prints the message and not two buffers of
  // about 3 MB each (2600 * 300 pixels of 4 bytes).
  EXPECT_TRUE(pixels("Merge") == strip) << "the strip of the first start stays";
  EXPECT_TRUE(pixels("FirstFrame") == first) << "the first frame of the first start stays";
  EXPECT_EQ(Background(), "FirstFrame");
  // The second carousel must work on the very image the window kept, not on an equal copy.
  EXPECT_EQ(wnd_->carousel()->strip(), wnd_->window()->images().Find("Merge"));
}

TEST_F(CarouselTest, TimerOrderIsOneTwoThreeOneAndTheLastStepGoesOnToTheCopy) {
  WindowSeams fast;
  // With 5 ms between ticks the test does not wait for the normal interval. A slide takes over a
  // second, though, so ticks would cut into it if the timer were left running.
  fast.carousel_interval_ms = 5;
  Build(std::move(fast));
  wnd_->StartCarousel();
  std::vector<int> order{wnd_->carousel_current()};
  std::vector<std::string> ends;
  for (int i = 0; i < 4; ++i) {
    const int before = wnd_->carousel_current();
    ASSERT_TRUE(toolkit::RunUntil([&] { return wnd_->carousel_current() != before; }, 3000));
    order.push_back(wnd_->carousel_current());
    // Timer steps wait for the slide: the interval restarts at each selection.
    wnd_->StopCarousel();
    // With the timer stopped the view must still arrive at its last frame, which is what gets
    // recorded next.
    ASSERT_TRUE(WaitForSlideEnd());
    ends.push_back(Background());
    // StopCarousel took the timer away; without setting it again the next round would wait in vain
    // for a new image.
    wnd_->host()->SetTimer(2000, 5);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 2}));
  // 3 -> 1 slides forward onto the copy of image 1 after image 3.
  EXPECT_EQ(ends, (std::vector<std::string>{FrameAt(650), FrameAt(1300), FrameAt(1950), FrameAt(650)}));
}

TEST_F(CarouselTest, DotClicksSlideThereAndRestartTheInterval) {
  wnd_->StartCarousel();
  // The dots' rectangles come from the layout, and the clicks below aim at their centres.
  wnd_->host()->EnsureLayout();
  auto click_dot = [&](int k) {
    toolkit::Control* dot = Find(("image_play_option" + std::to_string(k)).c_str());
    wnd_->host()->Click(dot->rect().Centre());
  };
  struct Case {
    int dot;
    int first_step_offset;  // forward or backward
    std::string end;
  };
  // The rows run in order and each starts where the one before ended. After the second row the
  // view stands on the copy at 1950, yet the third starts from frame 0 and shows 52 after one
  // step: both frames hold image 1, so the jump back can't be seen.
  const Case cases[] = {
      {3, 52, FrameAt(1300)},       // 1 -> 3 forward across image 2 (0 to 2 frames)
      {1, 1300 + 26, FrameAt(1950)},  // 3 -> 1 forward (2 to 3 frames)
      {3, 52, FrameAt(1300)},
      {2, 1300 - 26, FrameAt(650)},   // 3 -> 2 backward
  };
  for (const Case& c : cases) {
    // With the timer removed first, finding it again after the click proves that the selection
    // started the interval anew.
    wnd_->host()->KillTimer(2000);
    click_dot(c.dot);
    EXPECT_EQ(wnd_->carousel_current(), c.dot);
    EXPECT_TRUE(wnd_->host()->HasTimer(2000));
    // The first step is drawn within the click itself, before the loop runs again.
    EXPECT_EQ(Background(), FrameAt(c.first_step_offset)) << "dot " << c.dot;
    EXPECT_TRUE(wnd_->carousel()->sliding());
    ASSERT_TRUE(WaitForSlideEnd());
    EXPECT_EQ(Background(), c.end) << "dot " << c.dot;
    EXPECT_TRUE(Find(("image_play_option" + std::to_string(c.dot)).c_str())->IsSelected());
  }
}

TEST_F(CarouselTest, SlideStepsAreTimedAndTheWindowKeepsWorking) {
  wnd_->StartCarousel();
  const int steps_before = wnd_->carousel()->steps_drawn();
  // Time is in microseconds: the selection may take at most 200000, or 0.2 s. A slide drawn to its
  // end inside the call would take more than a second and fail this.
  const gint64 start = g_get_monotonic_time();
  Find("image_play_option2")->SetSelected(true);
  // The slide has begun but the call came back at once.
  EXPECT_LT(g_get_monotonic_time() - start, 200000);
  EXPECT_EQ(wnd_->carousel()->steps_drawn(), steps_before + 1);
  ASSERT_TRUE(WaitForSlideEnd());
  const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
  EXPECT_EQ(wnd_->carousel()->steps_drawn(), steps_before + 25);
  // The first of the 25 steps is drawn at once, which leaves 24 waits; 1.15 s over 24 is about 48
  // ms for each.
  EXPECT_GE(seconds, 1.15);
  EXPECT_LT(seconds, 2.5);
  // The last step is on the window: its carousel area shows image 2's frame.
  auto* host = static_cast<toolkit::HeadlessHost*>(wnd_->host());
  const toolkit::Rect area = Find("image_play")->rect();
  const toolkit::Image* strip = wnd_->window()->images().Find("Merge");
  cairo_surface_flush(strip->surface());
  const auto* data = cairo_image_surface_get_data(strip->surface());
  const int stride = cairo_image_surface_get_stride(strip->surface());
  const int x = 300;
  const int y = 200;
  // The stride counts bytes, so the row is found before the cast to pixels. Image 2 starts at
  // column 650, so point (300, 200) of the area is column 950 of the strip.
  const uint32_t expected = reinterpret_cast<const uint32_t*>(data + y * stride)[650 + x];
  EXPECT_EQ(host->PixelAt({area.left + x, area.top + y}), expected);
}

TEST_F(CarouselTest, OneImageNeverSlides) {
  WindowSeams one_image;
  one_image.carousel_images = 1;
  Build(std::move(one_image));
  ASSERT_EQ(wnd_->carousel_image_count(), 1);
  wnd_->StartCarousel();
  EXPECT_FALSE(wnd_->host()->HasTimer(2000));
  // Even a single image gets its copy, so the strip is two frames wide.
  EXPECT_EQ(wnd_->window()->images().Find("Merge")->width(), 2 * 650);
  // No timer runs, so the tick is delivered by hand; it must leave image 1 in place.
  wnd_->OnCarouselTimer();
  EXPECT_EQ(wnd_->carousel_current(), 1);
  // The layout still has a second dot. Selecting it must neither start a slide nor change the
  // background.
  Find("image_play_option2")->SetSelected(true);
  EXPECT_FALSE(wnd_->carousel()->sliding());
  EXPECT_EQ(Background(), "FirstFrame");
}

TEST_F(CarouselTest, MoreThanFiveImagesShowTheFirstFive) {
  // Built directly on the window's control, before any start has stored a strip. The count is cut
  // from 7 to 5 by the constructor, so it can be checked before Render.
  ImageCarousel carousel(*Find("image_play"), *wnd_->host(), 7, {});
  EXPECT_EQ(carousel.image_count(), 5);
  // The shipped skin has three images: the strip stops at the first missing one.
  EXPECT_EQ(carousel.Render({}, {}, {"Microsoft YaHei", false}), 3);
  // The width follows the count of 5 plus the copy, 6 * 650 = 3900, and not the 3 images that
  // Render reports.
  EXPECT_EQ(carousel.strip()->width(), 6 * 650);
}

// Pixels of frame `frame` (1-based) of a strip rendered with these main
// texts, in a main window of its own (a window keeps its first strip).
std::vector<uint32_t> Frame(const std::vector<std::string>& texts, bool white, int frame) {
  toolkit::HeadlessHost host(toolkit::LoadWindow(*toolkit::SkinPackage(), InstallUIMainWnd::kLayoutFile));
  ImageCarousel carousel(*host.FindControl("image_play"), host, 3, {});
  carousel.Render(texts, {}, {"Microsoft YaHei", white});
  // The strip is borrowed from the carousel, while the host and carousel end with this function.
  // The pixels are therefore copied into the vector that is returned.
  const toolkit::Image* strip = carousel.strip();
  cairo_surface_flush(strip->surface());
  const auto* data = cairo_image_surface_get_data(strip->surface());
  const int stride = cairo_image_surface_get_stride(strip->surface());
  std::vector<uint32_t> pixels;
  for (int y = 0; y < 300; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    // Frame 1 starts at column 0, frame 2 at column 650.
    for (int x = 0; x < 650; ++x) pixels.push_back(row[(frame - 1) * 650 + x]);
  }
  return pixels;
}

TEST(ImageCarouselText, OnlyTheFirstMarkerBreaksTheLine) {
  EXPECT_EQ(ImageCarousel::MainText("First{n}second{n}third"), "First\nsecond{n}third");
  EXPECT_EQ(ImageCarousel::MainText("no marker"), "no marker");
  EXPECT_EQ(ImageCarousel::MainText("{n}"), "\n");
  // The closing "{/n}" is left as it stands; "{n}" alone is turned into a newline.
  EXPECT_EQ(ImageCarousel::MainText("{n}{/n}x"), "\n{/n}x");
}

// The marked text should come out as "First line", then "second{n}third". The comparisons rule out
// the other readings: a break at both markers gives three lines, and a break at the second marker
// alone gives "First line second", then "third". The empty text rules out that nothing was drawn.
TEST_F(CarouselTest, MarkedTextIsDrawnOnTwoLinesWithTheSecondMarkerLiteral) {
  const auto marked = Frame({"First line{n}second{n}third"}, false, 1);
  const auto three_lines = Frame({"First line{n}second\nthird"}, false, 1);
  const auto one_line = Frame({"First line second{n}third"}, false, 1);
  const auto none = Frame({""}, false, 1);
  EXPECT_NE(marked, three_lines);
  EXPECT_NE(marked, one_line);
  EXPECT_NE(marked, none);
}

// Pixels of `text` that differ from `plain`, by whether they became darker
// grey (74, 74, 74) or pure white.
std::pair<int, int> GreyAndWhite(const std::vector<uint32_t>& plain, const std::vector<uint32_t>& text) {
  int grey = 0;
  int white = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    // Unchanged pixels are skipped, so a white background isn't counted as white text.
    if (text[i] == plain[i]) continue;
    // The mask drops the alpha byte. Blended pixels at the edges of letters that match neither
    // colour exactly count for neither.
    if ((text[i] & 0xFFFFFF) == 0x4A4A4A) ++grey;
    if ((text[i] & 0xFFFFFF) == 0xFFFFFF) ++white;
  }
  return {grey, white};
}

// The carousel's text colours, drawn on a dark and on a white frame.
TEST(ImageCarouselText, GreyOrWhiteText) {
  for (bool white : {false, true}) {
    const double shade = white ? 0.0 : 1.0;  // a background the text shows on
    toolkit::Image plain = toolkit::Image::Create(650, 300);
    toolkit::Image text = toolkit::Image::Create(650, 300);
    for (toolkit::Image* image : {&plain, &text}) {
      cairo_t* cr = cairo_create(image->surface());
      cairo_set_source_rgb(cr, shade, shade, shade);
      cairo_paint(cr);
      // The two images differ in this call alone, so each pixel that differs belongs to the text.
      if (image == &text) ImageCarousel::DrawFrameText(cr, "WWWW MMMM", {"Microsoft YaHei", white}, true, {30, 40, 620, 140});
      cairo_destroy(cr);
      cairo_surface_flush(image->surface());
    }
    auto pixels = [](const toolkit::Image& image) {
      const auto* data = cairo_image_surface_get_data(image.surface());
      const int stride = cairo_image_surface_get_stride(image.surface());
      std::vector<uint32_t> out;
      for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 650; ++x) out.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
      }
      return out;
    };
    const auto [grey, whites] = GreyAndWhite(pixels(plain), pixels(text));
    // More than 20 pixels must have the full colour asked for, and none may have the other one.
    EXPECT_GT(white ? whites : grey, 20) << "white " << white;
    EXPECT_EQ(white ? grey : whites, 0) << "white " << white;
  }
}

TEST_F(CarouselTest, SoftwareIdPicksTheColourAndTheLanguageTheFont) {
  struct Case {
    int software;
    int language;
    bool white;
    const char* font;
  };
  // Software id 10 gives white with language 0 as well as 11, so the colour does not hang on the
  // language. Language 30 falls back to the font of language 0.
  const Case cases[] = {
      {10, 0, true, "Microsoft YaHei"}, {11, 0, false, "Microsoft YaHei"}, {0, 1, false, "Meiryo UI"},
      {10, 11, true, "batang"},         {3, 4, false, "Times New Roman"},  {0, 30, false, "Microsoft YaHei"},
  };
  for (const Case& c : cases) {
    // Id and language are both set before the start, because the style checked is that of the
    // carousel this start leaves in place.
    wnd_->session().config()->Software_id = c.software;
    wnd_->SelectLanguage(c.language);
    wnd_->StartCarousel();
    EXPECT_EQ(wnd_->carousel()->text_style().white, c.white) << c.software;
    EXPECT_EQ(wnd_->carousel()->text_style().font_family, c.font) << c.language;
  }
}

}  // namespace

