// The image carousel of the install page: the skin's carousel images, each
// with its line of text, rendered once into one strip, and the slide from
// one image to another drawn step by step as offsets into that strip.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/geometry.h"
#include "toolkit/image.h"
#include "toolkit/ui_loop.h"

typedef struct _cairo cairo_t;

namespace toolkit {
class Control;
class WindowHost;
}  // namespace toolkit

class ImageCarousel {
 public:
  static constexpr int kFrameWidth = 650;
  static constexpr int kFrameHeight = 300;
  static constexpr int kSlideSteps = 25;
  static constexpr int kStepDelayMs = 50;

  struct TextStyle {
    std::string font_family;
    bool white = false;  // else RGB 74, 74, 74
  };

  // The most images the carousel shows: the slide table and the dots know
  // five; further images are left out.
  static constexpr int kMaxImages = 5;

  // `image_play`: the control the images show in (its rectangle now is the
  // carousel area); `dots`: the options drawn over the images at each step.
  ImageCarousel(toolkit::Control& image_play, toolkit::WindowHost& owner, int image_count,
                std::vector<toolkit::Control*> dots);

  // Draws image i with texts[i - 1] (main, then extra) into the strip for
  // i = 1 .. the first missing image, plus a copy of image 1 after the last
  // for 2 to 5 images; adds image 1 as "FirstFrame" and the strip as
  // "Merge" to the window's images, where the first ones added stay (a later
  // Render shows them again). Returns the number of images drawn.
  int Render(const std::vector<std::string>& main_texts, const std::vector<std::string>& extra_texts,
             const TextStyle& style);

  // A main text as drawn: its first "{n}" breaks the line, any later one is
  // drawn as it stands.
  static std::string MainText(std::string text);

  // Draws a text into a frame's box as the carousel does: centred, at 11
  // points in the style's font and colour; `main` texts are bold and start
  // at the top of the box, extra texts are regular and centred vertically.
  static void DrawFrameText(cairo_t* cr, const std::string& text, const TextStyle& style, bool main,
                            const toolkit::Rect& box);
  // The style of the last Render.
  const TextStyle& text_style() const { return style_; }

  // The start and end offsets, in frames, of the slide from image `from` to
  // image `to` among `count` images; nullopt when nothing slides.
  static std::optional<std::pair<int, int>> SlideOffsets(int from, int to, int count);
  // The strip offset in pixels at a step (1 to 25) of a slide.
  static int StepOffset(int start_px, int end_px, int step);

  // Starts sliding from `from` to `to`: the first step is drawn at once, the
  // others every 50 ms by a timer, so the window keeps working meanwhile. A
  // slide under way is cut short where it is.
  void Slide(int from, int to);
  bool sliding() const { return timer_.running(); }
  // Ends a slide under way at its last step.
  void FinishSlide();
  // Draws the strip at this pixel offset into the carousel area, then the dots.
  void DrawAt(int offset_px);

  // The strip, kept in the window's images as "Merge"; nullptr before Render.
  const toolkit::Image* strip() const { return strip_; }
  int image_count() const { return image_count_; }
  int steps_drawn() const { return steps_drawn_; }

 private:
  void Step();
  // The offset shown is kept in image_play's background too, so that a
  // repaint of the window between steps shows the same picture.
  void KeepAsBackground(int offset_px);

  toolkit::Control& image_play_;
  toolkit::Rect area_;
  toolkit::WindowHost& owner_;
  int image_count_;
  std::vector<toolkit::Control*> dots_;
  const toolkit::Image* strip_ = nullptr;
  TextStyle style_;
  toolkit::Timer timer_;
  int slide_start_ = 0;
  int slide_end_ = 0;
  int step_ = 0;
  int steps_drawn_ = 0;
};
