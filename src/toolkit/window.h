// The model of one window built from a layout: the window's own attributes,
// its font table, default styles, the control tree, the named image cache
// and the notifications sent to the window's handler. Hosts (a real window
// or the headless one) draw and drive it. Belongs to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/image.h"

namespace toolkit {

class Archive;

struct Font {
  int index = 0;
  std::string family;
  int size = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool is_default = false;
};

struct Notification {
  std::string type;  // "click", "link", "selectchanged", "itemselect", ...
  Control* sender = nullptr;
  int64_t wparam = 0;
  int64_t lparam = 0;
};

class Window {
 public:
  using NotifyHandler = std::function<void(const Notification&)>;
  using ChangeHandler = std::function<void(Control&, ControlChange)>;

  Window(std::string layout_entry, std::vector<Attribute> attributes, std::vector<Font> fonts,
         std::map<std::string, std::vector<Attribute>, std::less<>> defaults,
         std::unique_ptr<Control> root, const Archive* archive);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& layout_entry() const { return layout_entry_; }
  // The <Window> element's attributes (size, caption, sizebox, roundcorner ...).
  const std::vector<Attribute>& attributes() const { return attributes_; }
  std::string AttributeOr(std::string_view key, std::string_view fallback) const;

  const std::vector<Font>& fonts() const { return fonts_; }
  // The font of that index; the default font (or index 0) when missing.
  const Font* FindFont(int index) const;
  // Default attribute sets by name ("VScrollBar", a control type ...).
  const std::vector<Attribute>* DefaultAttributes(std::string_view name) const;

  Control* root() const { return root_.get(); }
  Control* FindControl(std::string_view name) const;
  // The text of every named control by name; of controls sharing a name, the
  // one FindControl finds (the first in document order).
  std::map<std::string, std::string, std::less<>> NamedTexts() const;
  // Options of one group, in document order.
  std::vector<Control*> GroupMembers(std::string_view group) const;

  ImageCache& images() { return images_; }
  const Archive* archive() const { return archive_; }

  uint32_t disabled_text_color() const { return disabled_text_color_; }
  void SetDisabledTextColor(uint32_t argb) { disabled_text_color_ = argb; }

  void SetNotifyHandler(NotifyHandler handler) { notify_ = std::move(handler); }
  void SendNotify(Control& sender, std::string type, int64_t wparam = 0, int64_t lparam = 0);
  // A user's click on a control: "click" first, so the handler sees the state
  // before it, then an option is selected or a checkbox toggled.
  void Activate(Control& control);

  void SetChangeHandler(ChangeHandler handler) { on_change_ = std::move(handler); }
  // Who lays the window out (its host): asked before a control's rectangle
  // is read, so that rectangles always reflect the latest changes.
  void SetLayoutHook(std::function<void()> hook) { layout_hook_ = std::move(hook); }
  void EnsureLayout() const {
    if (layout_hook_) layout_hook_();
  }
  void OnControlChanged(Control& control, ControlChange change);

 private:
  std::string layout_entry_;
  std::vector<Attribute> attributes_;
  std::vector<Font> fonts_;
  std::map<std::string, std::vector<Attribute>, std::less<>> defaults_;
  std::unique_ptr<Control> root_;
  const Archive* archive_;
  ImageCache images_;
  uint32_t disabled_text_color_ = 0xFFA7A6AA;
  NotifyHandler notify_;
  ChangeHandler on_change_;
  std::function<void()> layout_hook_;
};

}  // namespace toolkit
