// The program's own modal message box, drawn with the skin: one kind fixes
// its icon, its texts (from the language file) and which buttons it shows.
// The box only answers; whoever asked decides what follows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/window.h"
#include "toolkit/window_host.h"
#include "ui/skinned_window.h"

namespace toolkit {
class Archive;
class Control;
}  // namespace toolkit

class MessageBoxWnd {
 public:
  using HostFactory = ui::HostFactory;

  static constexpr const char* kWindowClassName = "MESSAGEBOX_UI_Frame";
  // How the box was answered: its Yes or No button, or closed without
  // either (its close button, Escape, or the program quitting).
  enum class Answer { kYes, kNo, kClosed };
  // The codes the box's modal loop ends with.
  static constexpr int kResultYes = 1;
  static constexpr int kResultNo = 2;
  static constexpr int kResultClosed = 3;
  // The kind with a layout of its own (a link in its question).
  static constexpr int kFixedLayoutKind = 5;

  // `title` names the box in task bars and window switchers: the product's
  // window title.
  MessageBoxWnd(int kind, int language_index, std::string title);
  ~MessageBoxWnd();
  MessageBoxWnd(const MessageBoxWnd&) = delete;
  MessageBoxWnd& operator=(const MessageBoxWnd&) = delete;

  // The layout of a kind.
  static const char* LayoutFor(int kind);

  // Builds the window (UI thread): the layout, its host (headless when
  // `make_host` is empty), the bound controls and the kind's texts. False,
  // with the reason in `error`, when the layout cannot be built.
  bool Create(const toolkit::Archive& skin, std::string* error, const HostFactory& make_host = {});
  // Brings a minimised owner back, centres the box and runs it modally until
  // it is answered.
  Answer ShowModal(toolkit::WindowHost* owner);

  int kind() const { return kind_; }
  int language_index() const { return language_index_; }
  const std::string& title() const { return title_; }
  toolkit::WindowHost* host() const { return host_.get(); }

  struct Controls {
    toolkit::Control* closebtn = nullptr;
    toolkit::Control* minbtn = nullptr;
    toolkit::Control* btn_yes = nullptr;
    toolkit::Control* btn_no = nullptr;
    toolkit::Control* msg_describe = nullptr;
    toolkit::Control* msg_question = nullptr;
    toolkit::Control* iconimage = nullptr;
  };
  const Controls& controls() const { return controls_; }

 private:
  void BindControls();
  void FillTexts();
  void OnNotify(const toolkit::Notification& n);
  void OnClick(toolkit::Control* sender);

  int kind_;
  int language_index_;
  std::string title_;
  std::unique_ptr<toolkit::WindowHost> host_;
  Controls controls_;
};
