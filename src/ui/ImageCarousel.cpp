/*
 * Draws captioned images side by side into one wide strip and slides a frame-sized view along it.
 * Render builds the strip and leaves it in the window's image cache; until it has succeeded strip_
 * is null and Slide does nothing. Slide turns two image numbers into pixel offsets, and Step, run
 * once directly and then by the timer, moves between them. Each step is drawn straight onto the
 * window and also recorded as the control's background, so that a later repaint shows the same
 * position.
 */
#include "ui/ImageCarousel.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>

#include "toolkit/control.h"
#include "toolkit/fonts.h"
#include "toolkit/window_host.h"

namespace {

constexpr int kTextPoints = 11;
constexpr double kGrey = 74.0 / 255.0;

}  // namespace

void ImageCarousel::DrawFrameText(cairo_t* cr, const std::string& text, const TextStyle& style, bool main,
                                  const toolkit::Rect& box) {
  const bool bold = main;
  const bool centre_vertically = !main;
  if (text.empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.font_family.c_str());
  pango_font_description_set_size(font, kTextPoints * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, box.width() * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, text.c_str(), -1);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // A text lower than its box is centred: 31 pixels in a box of 65 starts 17 below the top. A
  // taller one starts at the top, and the clip cuts off its end.
  const int y = centre_vertically ? box.top + std::max(0, (box.height() - height) / 2) : box.top;
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
  cairo_clip(cr);
  if (style.white) {
    cairo_set_source_rgb(cr, 1, 1, 1);
  } else {
    cairo_set_source_rgb(cr, kGrey, kGrey, kGrey);
  }
  cairo_move_to(cr, box.left, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

ImageCarousel::ImageCarousel(toolkit::Control& image_play, toolkit::WindowHost& owner, int image_count,
                             std::vector<toolkit::Control*> dots)
    : image_play_(image_play),
      area_(image_play.rect()),
      owner_(owner),
      image_count_(std::clamp(image_count, 0, kMaxImages)),
      dots_(std::move(dots)) {}

int ImageCarousel::Render(const std::vector<std::string>& main_texts, const std::vector<std::string>& extra_texts,
                          const TextStyle& style) {
  toolkit::InstallFontAliases();
  style_ = style;
  toolkit::ImageCache& cache = owner_.window().images();
  strip_ = nullptr;
  // One slot more than there are images: the last holds a copy of the first frame, so that a slide
  // between the last image and the first moves by a single frame.
  toolkit::Image strip = toolkit::Image::Create((image_count_ + 1) * kFrameWidth, kFrameHeight);
  if (strip.empty()) return 0;
  cairo_t* strip_cr = cairo_create(strip.surface());
  int drawn = 0;
  for (int i = 1; i <= image_count_; ++i) {
    char path[48];
    std::snprintf(path, sizeof path, "skin\\anima\\%d.png", i);
    const toolkit::Image* image = cache.Load(path);
    // The first image that fails to load ends the strip, and the return value counts only the
    // frames before it.
    if (!image) break;
    toolkit::Image frame = toolkit::Image::Create(kFrameWidth, kFrameHeight);
    cairo_t* cr = cairo_create(frame.surface());
    cairo_set_source_surface(cr, image->surface(), 0, 0);
    cairo_paint(cr);
    const size_t t = static_cast<size_t>(i - 1);
    if (t < main_texts.size()) {
      DrawFrameText(cr, MainText(main_texts[t]), style, true, {30, 40, 30 + kFrameWidth - 60, 40 + 100});
    }
    if (t < extra_texts.size()) DrawFrameText(cr, extra_texts[t], style, false, {194, 40, 194 + 178, 40 + 65});
    cairo_destroy(cr);
    cairo_surface_flush(frame.surface());

    auto put = [&](int x) {
      cairo_set_source_surface(strip_cr, frame.surface(), x, 0);
      cairo_rectangle(strip_cr, x, 0, kFrameWidth, kFrameHeight);
      cairo_fill(strip_cr);
    };
    put((i - 1) * kFrameWidth);
    if (i == 1) {
      // The copy has to be made before the next line moves the frame into the cache.
      if (image_count_ >= 2) put(image_count_ * kFrameWidth);
      cache.Add("FirstFrame", std::move(frame));
    }
    drawn = i;
  }
  cairo_destroy(strip_cr);
  cairo_surface_flush(strip.surface());
  // A later start (Try again) draws them anew; the cache keeps the first.
  cache.Add("Merge", std::move(strip));
  // The local strip has been moved from, so the pointer for drawing comes from the cache, under
  // the name KeepAsBackground also uses.
  strip_ = cache.Find("Merge");
  return drawn;
}

std::string ImageCarousel::MainText(std::string text) {
  // Only the first marker becomes a line break; a second one stays in the text as it is.
  const size_t at = text.find("{n}");
  if (at != std::string::npos) text.replace(at, 3, "\n");
  return text;
}

// Image numbers count from 1, the returned slots from 0. With n = 5, going from 5 to 1 gives slots
// 4 to 5, ending on the copy of the first frame, and 1 to 5 gives 5 to 4, starting on that copy.
// With n = 4, 1 to 4 likewise gives 4 to 3, while 2 to 4 is plainly 1 to 3.
std::optional<std::pair<int, int>> ImageCarousel::SlideOffsets(int from, int to, int n) {
  if (from < 1 || from > 5 || to < 1 || to > 5 || from == to) return std::nullopt;
  if (from == 1) {
    if (to == 4) return std::make_pair(n == 4 ? 4 : 0, 3);
    if (to == 5) return std::make_pair(n == 5 ? 5 : 0, 4);
    return std::make_pair(0, to - 1);
  }
  if (to == 1) return std::make_pair(from - 1, n == from ? from : 0);
  return std::make_pair(from - 1, to - 1);
}

int ImageCarousel::StepOffset(int s, int e, int step) {
  // Dividing first makes all steps equally wide in whole pixels, so the last step lands exactly on
  // e only if the distance is a multiple of kSlideSteps.
  return s < e ? s + (e - s) / kSlideSteps * step : s - (s - e) / kSlideSteps * step;
}

void ImageCarousel::Slide(int from, int to) {
  if (image_count_ == 1 || !strip_) return;
  const auto offsets = SlideOffsets(from, to, image_count_);
  if (!offsets) return;
  // Stopped only once the request has proved valid, so a refused one leaves a running slide alone.
  // A new slide begins at its own start slot, not where the old one had got to.
  timer_.Stop();
  slide_start_ = offsets->first * kFrameWidth;
  slide_end_ = offsets->second * kFrameWidth;
  step_ = 0;
  Step();
  if (step_ < kSlideSteps) timer_.Start(kStepDelayMs, [this] { Step(); });
}

// Jumps a running slide to its last step; without a running timer nothing is drawn.
void ImageCarousel::FinishSlide() {
  if (!timer_.running()) return;
  timer_.Stop();
  step_ = kSlideSteps;
  DrawAt(StepOffset(slide_start_, slide_end_, step_));
}

void ImageCarousel::Step() {
  ++step_;
  DrawAt(StepOffset(slide_start_, slide_end_, step_));
  if (step_ >= kSlideSteps) timer_.Stop();
}

void ImageCarousel::DrawAt(int offset_px) {
  if (!strip_) return;
  // The upper bound is the offset of the last slot, so the view never reaches past the strip.
  offset_px = std::clamp(offset_px, 0, strip_->width() - kFrameWidth);
  KeepAsBackground(offset_px);
  const int width = std::min(area_.width(), kFrameWidth);
  const int height = std::min(area_.height(), kFrameHeight);
  owner_.DrawImageNow(*strip_, {offset_px, 0, offset_px + width, height},
                      {area_.left, area_.top, area_.left + width, area_.top + height});
  // The frame has just covered the dots, so they are painted again on top of it.
  owner_.PaintControlsNow(dots_);
  ++steps_drawn_;
}

void ImageCarousel::KeepAsBackground(int offset_px) {
  // Written without a change notice: the step is put on the screen directly
  // below, and a repaint of the whole window for each step would cost more
  // than the step itself.
  image_play_.SetAttribute("bkimage", "file='Merge' source='" + std::to_string(offset_px) + ",0," +
                                          std::to_string(offset_px + kFrameWidth) + "," +
                                          std::to_string(kFrameHeight) + "'");
}
