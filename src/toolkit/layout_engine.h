// Places every control of a window from its layout attributes: fixed width
// and height, auto-fill of the remaining space, padding (outer margin l,t,r,b),
// inset (inner margin), childpadding, float with pos, hidden controls taking
// no space, tab layouts showing their selected page only, and containers with
// a vertical scroll bar ("vscrollbar") whose content may be taller than they are.
#pragma once

#include "toolkit/geometry.h"

namespace toolkit {

class Control;
class Window;

// Lays the whole window out for a client area of that size.
void LayoutWindow(Window& window, Size client);

// Lays out one control inside `rect` (its own rectangle), and its subtree.
void LayoutControl(Control& control, const Rect& rect);

// The width of the vertical scroll bar of a scrolling container.
int ScrollBarWidth(const Control& container);

// The area a container gives its children (its rectangle minus the inset
// and a shown scroll bar), in window coordinates.
Rect ClientRect(const Control& container);

// The vertical scroll bar of a scrolling container and its thumb (empty
// when the content fits).
Rect ScrollBarRect(const Control& container);
Rect ScrollThumbRect(const Control& container);
// The bar's arrow buttons, when the window's scroll bar style draws them
// (empty otherwise), and the track between them that the thumb moves in.
Rect ScrollButtonRect(const Control& container, bool up);
Rect ScrollTrackRect(const Control& container);

}  // namespace toolkit
