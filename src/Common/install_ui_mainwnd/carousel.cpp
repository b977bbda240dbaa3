// The install page's image carousel on the main window.
#include <string>
#include <vector>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "ui/ImageCarousel.h"
#include "toolkit/markup.h"
#include "ui/language_table.h"

namespace {
// Software whose carousel images are dark carry white texts.
constexpr int kWhiteTextSoftwareId = 10;
}  // namespace

void InstallUIMainWnd::StartCarousel() {
  if (!controls_.image_play) return;
  std::vector<toolkit::Control*> dots(carousel_options_.begin(), carousel_options_.end());
  carousel_ = std::make_shared<ImageCarousel>(*controls_.image_play, *host_, carousel_image_count_, std::move(dots));

  std::vector<std::string> main_texts;
  std::vector<std::string> extra_texts;
  for (int i = 1;; ++i) {
    const toolkit::Control* main_text = window_->FindControl("anima_text_" + std::to_string(i));
    const toolkit::Control* extra_text = window_->FindControl("anima_text_extra_" + std::to_string(i));
    if (!main_text && !extra_text) break;
    if (main_text) main_texts.push_back(main_text->Text());
    if (extra_text) extra_texts.push_back(extra_text->Text());
  }
  ImageCarousel::TextStyle style;
  style.font_family = ui::LanguageAt(language_index_).carousel_font;
  style.white = session_->config() && session_->config()->Software_id == kWhiteTextSoftwareId;
  carousel_->Render(main_texts, extra_texts, style);
  // The sentences are drawn into the pictures: each dot is named by its
  // picture's sentence, for screen readers.
  for (size_t i = 0; i < carousel_options_.size() && i < main_texts.size(); ++i) {
    std::string sentence = toolkit::ParseMarkup(main_texts[i]).text;
    for (char& c : sentence) {
      if (c == '\n') c = ' ';
    }
    if (carousel_options_[i] && sentence.find_first_not_of(' ') != std::string::npos) {
      carousel_options_[i]->SetAccessibleName(std::move(sentence));
    }
  }

  carousel_current_ = 1;
  if (!carousel_options_.empty()) {
    // Selecting it again (a second run) changes nothing and slides nowhere.
    carousel_options_.front()->SetSelected(true);
  }
  controls_.image_play->SetBkImage("FirstFrame");
  if (carousel_->image_count() > 1) host_->SetTimer(kCarouselTimerId, seams_.carousel_interval_ms);
}

void InstallUIMainWnd::StopCarousel() { host_->KillTimer(kCarouselTimerId); }

void InstallUIMainWnd::OnCarouselTimer() {
  // One image has nowhere to go, whatever dots the layout carries.
  if (!carousel_ || carousel_->image_count() <= 1) return;
  const int c = carousel_current_;
  const int next = (c >= 1 && c <= 4 && static_cast<int>(carousel_options_.size()) >= c + 1) ? c + 1 : 1;
  if (next - 1 < static_cast<int>(carousel_options_.size())) {
    carousel_options_[static_cast<size_t>(next - 1)]->SetSelected(true);
  }
}

void InstallUIMainWnd::OnCarouselOptionSelected(toolkit::Control* option) {
  int k = 0;
  for (size_t i = 0; i < carousel_options_.size() && i < ImageCarousel::kMaxImages; ++i) {
    if (carousel_options_[i] == option) k = static_cast<int>(i) + 1;
  }
  if (k == 0 || !option->IsSelected()) return;
  host_->SetTimer(kCarouselTimerId, seams_.carousel_interval_ms);
  if (carousel_) carousel_->Slide(carousel_current_, k);
  carousel_current_ = k;
}
