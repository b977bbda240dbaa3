// Which part of a control is on the screen: the one rule the painter draws
// by and the input router hits by, so that what is seen is what is clicked.
#pragma once

#include "toolkit/control.h"
#include "toolkit/geometry.h"
#include "toolkit/layout_engine.h"

namespace toolkit {

// The visible part of a control inside its parent's clip; a floating
// control is not clipped by its parent. Empty when nothing of it shows.
inline Rect VisiblePart(const Control& c, const Rect& parent_clip) {
  if (!c.IsVisible() || c.rect().empty()) return {};
  return c.BoolAttribute("float", false) ? c.rect() : parent_clip.Intersect(c.rect());
}

// The clip a control gives its children: its visible part, less its scroll
// bar and inset when its content scrolls.
inline Rect ChildClip(const Control& c, const Rect& visible) {
  return c.scroll_range() > 0 ? visible.Intersect(ClientRect(c)) : visible;
}

}  // namespace toolkit
