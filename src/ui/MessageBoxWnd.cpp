/*
 * Turns a kind number into a modal message box and the button pressed into an answer. Create has
 * the skinned window hosted, then finds its controls, then fills them from the language file by
 * the kind's row in a table. ShowModal relies on the host that a successful Create leaves behind.
 * A click on a bound control closes that host with a result code, which RunModal returns and
 * ShowModal maps to an Answer. The control pointers are borrowed from the window in host_.
 */
#include "ui/MessageBoxWnd.h"

#include <array>
#include <utility>

#include "toolkit/layout_parser.h"
#include "ui/language_table.h"
#include "ui/skinned_window.h"
#include "ui/text_values.h"

namespace {

constexpr const char* kHelpIcon = "skin\\message_help.png";
constexpr const char* kExclamationIcon = "skin\\message_exclamation.png";
// The language files' name of the warning sign (the failure page's too).
constexpr const char* kWarningName = "img_warning";

// What a kind shows; null keys give empty texts, a null icon keeps the
// layout's own.
struct KindTexts {
  const char* icon;
  const char* describe;
  const char* question;
  const char* yes;
  const char* no;
  // False hides btn_no; true leaves the button as the layout has it.
  bool no_visible;
};

constexpr KindTexts kNoTexts = {nullptr, nullptr, nullptr, nullptr, nullptr, true};

// The position of a row is its kind, so the order must not change: kFixedLayoutKind, 5, has to
// stay the sixth row. A row may give a No text and still hide the button; the text is then set on
// the hidden button.
constexpr std::array<KindTexts, 13> kKinds = {{
    {kHelpIcon, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true},
    kNoTexts,
    {kHelpIcon, "CancelDesText", "CancelQueText", "YesText", "NoText", true},
    {kHelpIcon, "AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", false},
    {kExclamationIcon, "PathErrorDesText", nullptr, "OkButtonText", nullptr, false},
    // The layout of its own: its question holds the manual download link.
    {nullptr, "DownloadFailDesText", "DownloadFailQueText", "OkButtonText", nullptr, false},
    {kExclamationIcon, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", "CancelText", false},
    {kExclamationIcon, "MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", false},
    {kExclamationIcon, "UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", false},
    {kExclamationIcon, "InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText", false},
    {kExclamationIcon, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", "CancelText", false},
    {kExclamationIcon, "NoEnoughSpaceDesText", nullptr, "OkButtonText", nullptr, false},
    {kExclamationIcon, "ClickShortcutToLaunchText", nullptr, "ConfirmText", nullptr, false},
}};

// Kinds outside 0..12 take the texts of kind 1.
const KindTexts& TextsOf(int kind) {
  // Checked while kind is still an int, since a negative one cast to size_t would become a huge
  // index. With 13 rows, kind 12 is the last and kind 13 falls back.
  if (kind < 0 || kind >= static_cast<int>(kKinds.size())) return kNoTexts;
  return kKinds[static_cast<size_t>(kind)];
}

// A label missing from the page gives the same empty text as a null key. The result is a copy, so
// it outlives the page.
std::string TextOf(const toolkit::Control& page, const char* key) {
  if (!key) return {};
  const toolkit::Control* label = page.Find(key);
  return label ? ui::FillTextValues(label->Text()) : std::string();
}

}  // namespace

MessageBoxWnd::MessageBoxWnd(int kind, int language_index, std::string title)
    : kind_(kind), language_index_(language_index), title_(std::move(title)) {}

MessageBoxWnd::~MessageBoxWnd() = default;

const char* MessageBoxWnd::LayoutFor(int kind) {
  return kind == kFixedLayoutKind ? "MessageBox_down.xml" : "MessageBox.xml";
}

bool MessageBoxWnd::Create(const toolkit::Archive& skin, std::string* error, const HostFactory& make_host) {
  // The handler captures this, so the box has to stay at its address as long as the host can
  // notify it. A click arriving before BindControls would match no control, as the pointers are
  // still null.
  host_ = ui::HostSkinnedWindow(
      skin, {LayoutFor(kind_), title_, language_index_, [this](const toolkit::Notification& n) { OnNotify(n); }},
      make_host, error);
  if (!host_) return false;
  BindControls();
  FillTexts();
  // Escape answers the box as its close button does; its first button has
  // the focus when it opens, so that Enter answers with it.
  host_->SetEscapeControl(controls_.closebtn);
  host_->SetDefaultControl(controls_.btn_yes);
  return true;
}

void MessageBoxWnd::BindControls() {
  toolkit::Window& w = host_->window();
  controls_.closebtn = w.FindControl("closebtn");
  controls_.minbtn = w.FindControl("minbtn");
  controls_.btn_yes = w.FindControl("btn_yes");
  controls_.btn_no = w.FindControl("btn_no");
  controls_.msg_describe = w.FindControl("msg_describe");
  controls_.msg_question = w.FindControl("msg_question");
  controls_.iconimage = w.FindControl("iconimage");
}

void MessageBoxWnd::FillTexts() {
  const ui::Language& language = ui::LanguageAt(language_index_);
  const toolkit::Archive* skin = host_->window().archive();
  // Without an archive or a language file the box keeps the layout's texts, icon and buttons.
  if (!skin || !*language.file) return;
  // This local owns the whole tree: page, names and name point into it and are valid only until
  // the function returns.
  auto file = toolkit::LoadFragment(*skin, std::string("language\\") + language.file);
  const toolkit::Control* page = file ? file->Find("message_page") : nullptr;
  if (!page) return;  // the layout's own texts stay
  const KindTexts& k = TextsOf(kind_);
  if (k.icon && controls_.iconimage) {
    controls_.iconimage->SetBkImage(k.icon);
    // Named after what it shows: the layout's name is the question mark's.
    const toolkit::Control* names = file->Find(ui::kAccessibleNamesPage);
    // Compares addresses, not characters: it holds because the rows use the constant
    // kExclamationIcon itself. A row spelling out the same path as a literal might not match.
    if (const toolkit::Control* name = names && k.icon == kExclamationIcon ? names->Find(kWarningName) : nullptr) {
      controls_.iconimage->SetAccessibleName(ui::FillTextValues(name->Text()));
    }
  }
  if (!k.no_visible && controls_.btn_no) controls_.btn_no->SetVisible(false);
  const std::array<std::pair<toolkit::Control*, const char*>, 4> texts = {{
      {controls_.btn_yes, k.yes},
      {controls_.btn_no, k.no},
      {controls_.msg_describe, k.describe},
      {controls_.msg_question, k.question},
  }};
  for (const auto& [control, key] : texts) {
    // Every bound control is written, even with an empty text: kind 4 has no question key, so
    // whatever question the layout holds is cleared.
    if (control) control->SetText(TextOf(*page, key));
  }
}

MessageBoxWnd::Answer MessageBoxWnd::ShowModal(toolkit::WindowHost* owner) {
  if (owner && owner->minimised()) owner->Restore();
  host_->CentreOn(owner);
  switch (host_->RunModal(owner)) {
    case kResultYes: return Answer::kYes;
    case kResultNo: return Answer::kNo;
    // Covers kResultClosed and any code other than Yes or No, so an unexpected end of the loop is
    // not taken for consent.
    default: return Answer::kClosed;
  }
}

void MessageBoxWnd::OnNotify(const toolkit::Notification& n) {
  if (n.type == "click") OnClick(n.sender);
  // Links of the fixed layout are not acted on.
}

void MessageBoxWnd::OnClick(toolkit::Control* sender) {
  // A control the layout lacks is bound as null, so a null sender would otherwise match it and
  // could minimise or close the box.
  if (!sender) return;
  if (sender == controls_.minbtn) {
    host_->Minimise();
  } else if (sender == controls_.closebtn) {
    host_->Close(kResultClosed);
  } else if (sender == controls_.btn_yes) {
    host_->Close(kResultYes);
  } else if (sender == controls_.btn_no) {
    host_->Close(kResultNo);
  }
}
