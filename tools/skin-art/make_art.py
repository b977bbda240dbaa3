#!/usr/bin/python3
"""Draw every image of the skin package.

Run with Debian's interpreter from anywhere inside the repository:

    /usr/bin/python3 tools/skin-art/make_art.py

It needs python3-cairo only. Every image is drawn from vectors (or, for the
scroll bar bitmap, pixel by pixel), so two runs give identical files.
"""

import math
import os
import struct

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SKIN = os.path.join(ROOT, "skin")
IMG = os.path.join(SKIN, "skin")
RES = os.path.join(ROOT, "res")

# ---------------------------------------------------------------- palette
ACCENT = "#28BF74"        # link colour, brand green
ACCENT_LIGHT = "#3FD48A"
ACCENT_DEEP = "#1E9E62"
TEAL_DEEP = "#178F6B"
ORANGE = "#E18407"        # link hover, attention
ORANGE_LIGHT = "#F29A24"
RED_ORANGE = "#FF612E"    # failure headline and warning sign
PANEL = "#F7F7F7"
BORDER = "#E6E6E6"
TEXT_DARK = "#333333"
TEXT_GREY = "#4A4A4A"
MUTED = "#8A9299"
LINE = "#CDD3D8"

# primary buttons (white text on them)
PRIMARY = {
    "normal": ("#27B56F", "#1FA261", None),
    "hot": ("#30C47B", "#27B16D", None),
    "pushed": ("#1B9157", "#1A8B54", None),
    "disabled": ("#C3C9CD", "#B8BEC3", None),
}
# secondary buttons (dark text on them)
SECONDARY = {
    "normal": ("#FFFFFF", "#F4F6F7", "#CDD3D8"),
    "hot": ("#F3FBF7", "#E9F7F0", "#28BF74"),
    "pushed": ("#DFF3E8", "#DFF3E8", "#1FA261"),
    "disabled": ("#F5F6F7", "#F5F6F7", "#E2E5E8"),
}
STATES = ("normal", "hot", "pushed", "disabled")


def rgb(h, a=1.0):
    h = h.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, a)


def src(ctx, h, a=1.0):
    ctx.set_source_rgba(*rgb(h, a))


def lin(x0, y0, x1, y1, stops):
    g = cairo.LinearGradient(x0, y0, x1, y1)
    for off, col, a in stops:
        g.add_color_stop_rgba(off, *rgb(col, a))
    return g


def rad(cx, cy, r, stops):
    g = cairo.RadialGradient(cx, cy, 0, cx, cy, r)
    for off, col, a in stops:
        g.add_color_stop_rgba(off, *rgb(col, a))
    return g


def rrect(ctx, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def surface(w, h):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    return s, cairo.Context(s)


def save(s, *parts):
    path = os.path.join(*parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    s.write_to_png(path)
    return path


# ---------------------------------------------------------------- logo
def draw_logo(ctx, x, y, size):
    """The product mark: a green rounded square, a white play sign inside a
    two-arrow conversion ring. Designed on a 72 unit grid."""
    ctx.save()
    ctx.translate(x, y)
    k = size / 72.0
    ctx.scale(k, k)
    rrect(ctx, 0, 0, 72, 72, 16)
    ctx.set_source(lin(0, 0, 72, 72, [(0, "#3AD58C", 1), (0.55, ACCENT, 1), (1, TEAL_DEEP, 1)]))
    ctx.fill()
    # soft light from the top
    rrect(ctx, 0, 0, 72, 72, 16)
    ctx.set_source(lin(0, 0, 0, 40, [(0, "#FFFFFF", 0.16), (1, "#FFFFFF", 0.0)]))
    ctx.fill()
    # conversion ring: two arcs with arrow heads
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_width(4.4)
    src(ctx, "#FFFFFF")
    cx, cy, r = 36.0, 36.0, 22.0
    for start in (math.radians(205), math.radians(25)):
        end = start + math.radians(118)
        ctx.new_path()
        ctx.arc(cx, cy, r, start, end)
        ctx.stroke()
        # arrow head at the end, pointing along the clockwise tangent
        px, py = cx + r * math.cos(end), cy + r * math.sin(end)
        tx, ty = -math.sin(end), math.cos(end)
        nx, ny = math.cos(end), math.sin(end)
        ctx.move_to(px + tx * 7.0, py + ty * 7.0)
        ctx.line_to(px - nx * 6.0 - tx * 1.0, py - ny * 6.0 - ty * 1.0)
        ctx.line_to(px + nx * 6.0 - tx * 1.0, py + ny * 6.0 - ty * 1.0)
        ctx.close_path()
        ctx.fill()
    # play sign
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_width(3.0)
    ctx.move_to(31.0, 27.5)
    ctx.line_to(31.0, 44.5)
    ctx.line_to(45.5, 36.0)
    ctx.close_path()
    ctx.fill_preserve()
    ctx.stroke()
    ctx.restore()


def make_logo(size, *path):
    s, ctx = surface(size, size)
    draw_logo(ctx, 0, 0, size)
    return save(s, *path)


# ---------------------------------------------------------------- backgrounds
def wave(ctx, w, y0, amp, length, phase):
    ctx.move_to(0, y0)
    steps = 64
    for i in range(steps + 1):
        x = w * i / steps
        ctx.line_to(x, y0 + amp * math.sin(2 * math.pi * x / length + phase))


def dot_grid(ctx, x0, y0, cols, rows, step, r, col, a):
    src(ctx, col, a)
    for j in range(rows):
        for i in range(cols):
            ctx.arc(x0 + i * step, y0 + j * step, r, 0, 2 * math.pi)
            ctx.fill()


def make_background(name, variant):
    w, h = 650, 360
    s, ctx = surface(w, h)
    ctx.rectangle(0, 0, w, h)
    ctx.set_source(lin(0, 0, 0, h, [(0, "#FFFFFF", 1), (0.55, "#FDFEFD", 1), (1, "#F2F7F4", 1)]))
    ctx.fill()
    if variant == 0:
        glow = [(-30, -40, 300, ACCENT, 0.085), (690, 420, 330, "#1F9E8F", 0.075)]
    else:
        glow = [(680, -60, 300, ACCENT, 0.075), (-40, 420, 330, "#1F9E8F", 0.08)]
    for gx, gy, gr, col, a in glow:
        ctx.rectangle(0, 0, w, h)
        ctx.set_source(rad(gx, gy, gr, [(0, col, a), (1, col, 0)]))
        ctx.fill()
    # two quiet waves along the bottom edge
    for amp, length, phase, y0, a in ((6, 420, 0.6 + variant, 338, 0.05), (5, 300, 2.2 + variant, 346, 0.06)):
        wave(ctx, w, y0, amp, length, phase)
        ctx.line_to(w, h)
        ctx.line_to(0, h)
        ctx.close_path()
        src(ctx, ACCENT, a)
        ctx.fill()
    if variant == 0:
        dot_grid(ctx, 26, 44, 5, 4, 10, 1.3, ACCENT, 0.28)
        dot_grid(ctx, 584, 250, 4, 3, 10, 1.3, ORANGE, 0.22)
    else:
        dot_grid(ctx, 26, 250, 5, 3, 10, 1.3, ACCENT, 0.28)
        dot_grid(ctx, 584, 60, 4, 4, 10, 1.3, ORANGE, 0.22)
    # small open rings as accents, far from the centre column
    ctx.set_line_width(2)
    for cx, cy, r, col, a in ((96, 150, 7, ACCENT, 0.22), (560, 128, 5, ORANGE, 0.25)) if variant == 0 else \
            ((560, 182, 7, ACCENT, 0.22), (92, 110, 5, ORANGE, 0.25)):
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        src(ctx, col, a)
        ctx.stroke()
    save(s, IMG, name)


def make_panel(name, footer):
    w, h = 650, 200
    s, ctx = surface(w, h)
    if footer:
        # message box: white body, quiet footer under the buttons
        src(ctx, "#FFFFFF")
        ctx.paint()
        ctx.rectangle(0, 0, w, 30)
        ctx.set_source(lin(0, 0, 0, 30, [(0, "#F4F9F6", 1), (1, "#FFFFFF", 1)]))
        ctx.fill()
        ctx.rectangle(0, 132, w, h - 132)
        src(ctx, PANEL)
        ctx.fill()
        ctx.rectangle(0, 132, w, 1)
        src(ctx, "#EDEDED")
        ctx.fill()
    else:
        # lower panel of the main window
        ctx.rectangle(0, 0, w, h)
        ctx.set_source(lin(0, 0, 0, h, [(0, PANEL, 1), (1, "#F3F5F4", 1)]))
        ctx.fill()
        ctx.rectangle(0, 0, w, 1)
        src(ctx, BORDER)
        ctx.fill()
        ctx.rectangle(0, 1, w, 1)
        src(ctx, "#FFFFFF", 0.9)
        ctx.fill()
    save(s, IMG, name)


# ---------------------------------------------------------------- buttons
def button_cell(ctx, x, w, h, style, radius):
    top, bottom, border = style
    rrect(ctx, x, 0, w, h, radius)
    ctx.set_source(lin(0, 0, 0, h, [(0, top, 1), (1, bottom, 1)]))
    ctx.fill()
    if border is None:
        # faint top highlight inside a primary button
        rrect(ctx, x + 1, 1, w - 2, h - 2, radius - 1)
        ctx.set_source(lin(0, 0, 0, h / 2.0, [(0, "#FFFFFF", 0.16), (1, "#FFFFFF", 0.0)]))
        ctx.fill()
    else:
        rrect(ctx, x + 0.5, 0.5, w - 1, h - 1, radius - 0.5)
        src(ctx, border)
        ctx.set_line_width(1)
        ctx.stroke()


def make_button_strip(name, w, h, styles, radius=4):
    s, ctx = surface(w * 4, h)
    for i, st in enumerate(STATES):
        button_cell(ctx, i * w, w, h, styles[st], radius)
    save(s, IMG, name)


def make_title_button(name, glyph):
    s, ctx = surface(80, 20)
    for i, st in enumerate(STATES):
        x = i * 20
        ctx.save()
        ctx.translate(x, 0)
        if st == "hot":
            bg, fg = (ORANGE if glyph == "close" else "#E6E9EB"), ("#FFFFFF" if glyph == "close" else TEXT_DARK)
        elif st == "pushed":
            bg, fg = ("#C47206" if glyph == "close" else "#D5DADD"), ("#FFFFFF" if glyph == "close" else "#222222")
        elif st == "disabled":
            bg, fg = None, "#CFD3D6"
        else:
            bg, fg = None, "#7D858C"
        if bg:
            rrect(ctx, 0, 0, 20, 20, 3)
            src(ctx, bg)
            ctx.fill()
        src(ctx, fg)
        if glyph == "close":
            ctx.set_line_width(1.5)
            ctx.set_line_cap(cairo.LINE_CAP_ROUND)
            ctx.move_to(6.0, 6.0)
            ctx.line_to(14.0, 14.0)
            ctx.move_to(14.0, 6.0)
            ctx.line_to(6.0, 14.0)
            ctx.stroke()
        else:
            ctx.rectangle(5, 10, 10, 1)
            ctx.fill()
        ctx.restore()
    save(s, IMG, name)


def make_checkbox(name, selected):
    s, ctx = surface(20, 20)
    rrect(ctx, 2.5, 2.5, 15, 15, 3)
    src(ctx, "#EAF8F1" if selected else "#FFFFFF")
    ctx.fill_preserve()
    src(ctx, ACCENT if selected else "#B5BDC4")
    ctx.set_line_width(1)
    ctx.stroke()
    if selected:
        ctx.set_line_width(2.2)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        src(ctx, ACCENT_DEEP)
        ctx.move_to(6.2, 10.2)
        ctx.line_to(8.9, 12.9)
        ctx.line_to(14.0, 7.4)
        ctx.stroke()
    save(s, IMG, name)


def make_combo(name, hot):
    w, h = 300, 28
    s, ctx = surface(w, h)
    rrect(ctx, 0.5, 0.5, w - 1, h - 1, 2)
    src(ctx, "#FFFFFF")
    ctx.fill_preserve()
    src(ctx, ACCENT if hot else LINE)
    ctx.set_line_width(1)
    ctx.stroke()
    # drop-down chevron inside the right 28 pixels
    ctx.set_line_width(1.6)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    src(ctx, ACCENT_DEEP if hot else "#6F777E")
    cx, cy = 286.0, 14.0
    ctx.move_to(cx - 4.5, cy - 2.0)
    ctx.line_to(cx, cy + 2.5)
    ctx.line_to(cx + 4.5, cy - 2.0)
    ctx.stroke()
    save(s, IMG, name)


def make_dot(name, col):
    s, ctx = surface(6, 6)
    ctx.arc(3, 3, 3, 0, 2 * math.pi)
    src(ctx, col)
    ctx.fill()
    save(s, IMG, name)


def make_progress():
    w, h = 590, 6
    s, ctx = surface(w, h)
    rrect(ctx, 0, 0, w, h, 3)
    src(ctx, "#E4E9EC")
    ctx.fill()
    save(s, IMG, "bkprogress.png")
    # the fill: the control cuts x 1..149, y 1..6 with 1 pixel corners and
    # stretches it, so the whole strip is one even bar with a soft sheen
    s, ctx = surface(w, h)
    ctx.rectangle(0, 0, w, h)
    src(ctx, ACCENT)
    ctx.fill()
    ctx.rectangle(0, 0, w, h)
    ctx.set_source(lin(0, 0, 0, h, [(0, "#FFFFFF", 0.22), (0.45, "#FFFFFF", 0.05), (1, "#000000", 0.06)]))
    ctx.fill()
    save(s, IMG, "progress.png")


# ---------------------------------------------------------------- icons
def make_message_icons():
    s, ctx = surface(40, 40)
    ctx.arc(20, 20, 20, 0, 2 * math.pi)
    ctx.set_source(lin(0, 0, 0, 40, [(0, "#34C982", 1), (1, ACCENT_DEEP, 1)]))
    ctx.fill()
    src(ctx, "#FFFFFF")
    ctx.set_line_width(3.4)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.new_path()
    ctx.arc(20, 15.5, 5.6, math.pi * 1.05, math.pi * 2.2)
    x1, y1 = ctx.get_current_point()
    ctx.curve_to(x1 - 2.4, y1 + 1.6, 20, 19.6, 20, 23.2)
    ctx.stroke()
    ctx.arc(20, 29.4, 2.2, 0, 2 * math.pi)
    ctx.fill()
    save(s, IMG, "message_help.png")

    s, ctx = surface(40, 40)
    ctx.arc(20, 20, 20, 0, 2 * math.pi)
    ctx.set_source(lin(0, 0, 0, 40, [(0, ORANGE_LIGHT, 1), (1, "#D27A05", 1)]))
    ctx.fill()
    src(ctx, "#FFFFFF")
    ctx.set_line_width(3.6)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(20, 10.5)
    ctx.line_to(20, 22.5)
    ctx.stroke()
    ctx.arc(20, 29.2, 2.3, 0, 2 * math.pi)
    ctx.fill()
    save(s, IMG, "message_exclamation.png")

    s, ctx = surface(24, 24)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_width(3.0)
    ctx.move_to(12, 3.2)
    ctx.line_to(21.8, 20.3)
    ctx.line_to(2.2, 20.3)
    ctx.close_path()
    src(ctx, RED_ORANGE)
    ctx.fill_preserve()
    ctx.stroke()
    src(ctx, "#FFFFFF")
    ctx.set_line_width(2.2)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(12, 8.8)
    ctx.line_to(12, 14.4)
    ctx.stroke()
    ctx.arc(12, 18.0, 1.35, 0, 2 * math.pi)
    ctx.fill()
    save(s, IMG, "warning.png")


# ---------------------------------------------------------------- carousel
def scene(ctx, x, y, w, h, sky0, sky1, hill0, hill1, sun):
    """A small landscape 'video frame'."""
    ctx.save()
    ctx.rectangle(x, y, w, h)
    ctx.clip()
    ctx.rectangle(x, y, w, h)
    ctx.set_source(lin(0, y, 0, y + h, [(0, sky0, 1), (1, sky1, 1)]))
    ctx.fill()
    ctx.arc(x + w * 0.72, y + h * 0.32, h * 0.13, 0, 2 * math.pi)
    src(ctx, sun)
    ctx.fill()
    ctx.move_to(x - 2, y + h)
    ctx.line_to(x + w * 0.30, y + h * 0.45)
    ctx.line_to(x + w * 0.55, y + h * 0.78)
    ctx.line_to(x + w * 0.55, y + h)
    ctx.close_path()
    src(ctx, hill0)
    ctx.fill()
    ctx.move_to(x + w * 0.32, y + h)
    ctx.line_to(x + w * 0.66, y + h * 0.52)
    ctx.line_to(x + w + 2, y + h)
    ctx.close_path()
    src(ctx, hill1)
    ctx.fill()
    ctx.restore()


def shadow(ctx, x, y, w, h, r, strength=1.0):
    for i in range(6, 0, -1):
        rrect(ctx, x - i * 0.5, y + 2 + i * 0.6, w + i, h + i * 0.4, r + i * 0.5)
        src(ctx, "#24403A", 0.018 * strength)
        ctx.fill()


def carousel_base(ctx, tint, glow_a, glow_b):
    w, h = 650, 300
    ctx.rectangle(0, 0, w, h)
    ctx.set_source(lin(0, 0, 0, h, [(0, "#FFFFFF", 1), (0.45, "#FFFFFF", 1), (1, tint, 1)]))
    ctx.fill()
    for gx, gy, gr, col, a in (glow_a, glow_b):
        ctx.rectangle(0, 0, w, h)
        ctx.set_source(rad(gx, gy, gr, [(0, col, a), (1, col, 0)]))
        ctx.fill()


def file_card(ctx, x, y, w, h, band, fold=14):
    shadow(ctx, x, y, w, h, 8)
    ctx.move_to(x + 8, y)
    ctx.line_to(x + w - fold, y)
    ctx.line_to(x + w, y + fold)
    ctx.line_to(x + w, y + h - 8)
    ctx.arc(x + w - 8, y + h - 8, 8, 0, math.pi / 2)
    ctx.line_to(x + 8, y + h)
    ctx.arc(x + 8, y + h - 8, 8, math.pi / 2, math.pi)
    ctx.line_to(x, y + 8)
    ctx.arc(x + 8, y + 8, 8, math.pi, 3 * math.pi / 2)
    ctx.close_path()
    src(ctx, "#FFFFFF")
    ctx.fill_preserve()
    src(ctx, "#DDE3E7")
    ctx.set_line_width(1)
    ctx.stroke()
    # folded corner
    ctx.move_to(x + w - fold, y)
    ctx.line_to(x + w - fold, y + fold - 3)
    ctx.arc_negative(x + w - fold + 3, y + fold - 3, 3, math.pi, math.pi / 2)
    ctx.line_to(x + w, y + fold)
    ctx.close_path()
    src(ctx, "#E8EDF0")
    ctx.fill()
    # format band (a coloured label without words)
    rrect(ctx, x + 10, y + h - 26, w - 20, 14, 4)
    src(ctx, band)
    ctx.fill()
    rrect(ctx, x + 16, y + h - 21, (w - 32) * 0.55, 4, 2)
    src(ctx, "#FFFFFF", 0.85)
    ctx.fill()


def make_carousel_1():
    s, ctx = surface(650, 300)
    carousel_base(ctx, "#EEF8F2", (80, 300, 260, ACCENT, 0.10), (600, 290, 240, "#2FA7C9", 0.07))
    ctx.translate(-26, 0)  # centre the group (x 178..530) in the frame
    # source video file
    file_card(ctx, 178, 152, 92, 116, "#5B6770")
    scene(ctx, 188, 166, 72, 52, "#DCEFFA", "#F3FAFE", "#7CCB9F", "#4FB07E", "#F6B24A")
    # play badge on the source
    ctx.arc(224, 192, 10, 0, 2 * math.pi)
    src(ctx, "#FFFFFF", 0.92)
    ctx.fill()
    ctx.move_to(220.5, 186.5)
    ctx.line_to(220.5, 197.5)
    ctx.line_to(229.5, 192)
    ctx.close_path()
    src(ctx, ACCENT_DEEP)
    ctx.fill()
    # conversion arrows
    for i, a in enumerate((0.35, 0.6, 1.0)):
        x = 292 + i * 18
        ctx.move_to(x, 198)
        ctx.line_to(x + 10, 210)
        ctx.line_to(x, 222)
        src(ctx, ACCENT, a)
        ctx.set_line_width(4)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.stroke()
    # a fan of target formats
    cards = ((392, 170, -8, ORANGE), (420, 160, 0, ACCENT), (448, 170, 8, "#2FA7C9"))
    for cx, cy, ang, band in cards:
        ctx.save()
        ctx.translate(cx + 36, cy + 50)
        ctx.rotate(math.radians(ang))
        ctx.translate(-36, -50)
        file_card(ctx, 0, 0, 72, 100, band, fold=12)
        ctx.move_to(29, 30)
        ctx.line_to(29, 52)
        ctx.line_to(47, 41)
        ctx.close_path()
        src(ctx, band, 0.9)
        ctx.fill()
        ctx.restore()
    # sparkles
    for sx, sy, r, col in ((372, 160, 4, ORANGE), (540, 200, 3, ACCENT), (150, 236, 3, "#2FA7C9")):
        sparkle(ctx, sx, sy, r, col)
    save(s, IMG, "anima", "1.png")


def sparkle(ctx, x, y, r, col):
    ctx.move_to(x, y - r * 2)
    ctx.curve_to(x + r * 0.3, y - r * 0.3, x + r * 0.3, y - r * 0.3, x + r * 2, y)
    ctx.curve_to(x + r * 0.3, y + r * 0.3, x + r * 0.3, y + r * 0.3, x, y + r * 2)
    ctx.curve_to(x - r * 0.3, y + r * 0.3, x - r * 0.3, y + r * 0.3, x - r * 2, y)
    ctx.curve_to(x - r * 0.3, y - r * 0.3, x - r * 0.3, y - r * 0.3, x, y - r * 2)
    src(ctx, col, 0.75)
    ctx.fill()


def make_carousel_2():
    s, ctx = surface(650, 300)
    carousel_base(ctx, "#FDF4EA", (560, 310, 260, ORANGE, 0.09), (60, 290, 240, ACCENT, 0.08))
    ctx.translate(30, 0)  # centre the group (x 64..526) in the frame
    # speed lines
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for y, x0, x1, a in ((178, 96, 176, 0.35), (196, 64, 170, 0.55), (214, 110, 172, 0.4),
                         (232, 80, 168, 0.5), (250, 120, 174, 0.3)):
        ctx.set_line_width(4)
        ctx.move_to(x0, y)
        ctx.line_to(x1, y)
        src(ctx, ACCENT, a)
        ctx.stroke()
    # film strip
    x, y, w, h = 186, 168, 300, 92
    shadow(ctx, x, y, w, h, 10, 1.4)
    rrect(ctx, x, y, w, h, 10)
    ctx.set_source(lin(0, y, 0, y + h, [(0, "#3E4A53", 1), (1, "#2F3A42", 1)]))
    ctx.fill()
    for i in range(15):
        hx = x + 10 + i * 19.6
        for hy in (y + 6, y + h - 14):
            rrect(ctx, hx, hy, 9, 8, 2)
            src(ctx, "#FFFFFF", 0.85)
            ctx.fill()
    frames = (("#DCEFFA", "#F3FAFE", "#7CCB9F", "#4FB07E", "#F6B24A"),
              ("#FCE7D2", "#FFF6EC", "#F0A868", "#D9843E", "#FFFFFF"),
              ("#E1F4EA", "#F6FCF8", "#5FBF8F", "#2E9C6C", "#F6B24A"))
    for i, f in enumerate(frames):
        fx = x + 12 + i * 94
        rrect(ctx, fx, y + 20, 88, 52, 3)
        ctx.save()
        ctx.clip()
        scene(ctx, fx, y + 20, 88, 52, *f)
        ctx.restore()
    # lightning badge
    bx, by = 500, 178
    shadow(ctx, bx - 26, by - 26, 52, 52, 26, 1.2)
    ctx.arc(bx, by, 26, 0, 2 * math.pi)
    ctx.set_source(lin(0, by - 26, 0, by + 26, [(0, ORANGE_LIGHT, 1), (1, "#D27A05", 1)]))
    ctx.fill()
    ctx.move_to(bx + 3, by - 16)
    ctx.line_to(bx - 9, by + 3)
    ctx.line_to(bx - 1, by + 3)
    ctx.line_to(bx - 4, by + 16)
    ctx.line_to(bx + 9, by - 4)
    ctx.line_to(bx + 1, by - 4)
    ctx.close_path()
    src(ctx, "#FFFFFF")
    ctx.fill()
    sparkle(ctx, 546, 222, 3.2, ACCENT)
    sparkle(ctx, 150, 154, 2.6, ORANGE)
    save(s, IMG, "anima", "2.png")


def make_carousel_3():
    s, ctx = surface(650, 300)
    carousel_base(ctx, "#EDF6F8", (110, 300, 250, "#2FA7C9", 0.08), (590, 300, 250, ACCENT, 0.09))
    # a player window
    ctx.translate(-30, 0)  # centre the group (x 185..524) in the frame
    x, y, w, h = 185, 150, 280, 100
    shadow(ctx, x, y, w, h, 8, 1.3)
    rrect(ctx, x, y, w, h, 8)
    src(ctx, "#FFFFFF")
    ctx.fill_preserve()
    src(ctx, "#DDE3E7")
    ctx.set_line_width(1)
    ctx.stroke()
    for i, col in enumerate(("#FF7B63", "#F6B24A", "#4FC487")):
        ctx.arc(x + 12 + i * 10, y + 10, 3, 0, 2 * math.pi)
        src(ctx, col)
        ctx.fill()
    rrect(ctx, x + 8, y + 20, w - 16, h - 28, 4)
    ctx.save()
    ctx.clip()
    scene(ctx, x + 8, y + 20, w - 16, h - 28, "#DCEFFA", "#F3FAFE", "#7CCB9F", "#4FB07E", "#F6B24A")
    ctx.restore()
    # crop frame over the picture
    ctx.set_line_width(2)
    src(ctx, "#FFFFFF")
    cx0, cy0, cx1, cy1 = x + 34, y + 32, x + 168, y + 84
    ctx.rectangle(cx0, cy0, cx1 - cx0, cy1 - cy0)
    ctx.set_dash([5, 4])
    ctx.stroke()
    ctx.set_dash([])
    ctx.set_line_width(3)
    for px, py, dx, dy in ((cx0, cy0, 1, 1), (cx1, cy0, -1, 1), (cx0, cy1, 1, -1), (cx1, cy1, -1, -1)):
        ctx.move_to(px + dx * 10, py)
        ctx.line_to(px, py)
        ctx.line_to(px, py + dy * 10)
        ctx.stroke()
    # timeline with trim handles
    tx, ty, tw = 185, 258, 280
    rrect(ctx, tx, ty, tw, 14, 4)
    src(ctx, "#E2E8EC")
    ctx.fill()
    for i in range(7):
        rrect(ctx, tx + 4 + i * 39.4, ty + 3, 35, 8, 2)
        src(ctx, "#C9D3D9")
        ctx.fill()
    sel0, sel1 = tx + 70, tx + 196
    ctx.rectangle(sel0, ty, sel1 - sel0, 14)
    src(ctx, ACCENT, 0.35)
    ctx.fill()
    for hx in (sel0 - 3, sel1 - 3):
        rrect(ctx, hx, ty - 4, 6, 22, 2)
        src(ctx, ACCENT_DEEP)
        ctx.fill()
    # scissors badge
    bx, by = 500, 186
    shadow(ctx, bx - 24, by - 24, 48, 48, 24, 1.2)
    ctx.arc(bx, by, 24, 0, 2 * math.pi)
    ctx.set_source(lin(0, by - 24, 0, by + 24, [(0, "#34C982", 1), (1, ACCENT_DEEP, 1)]))
    ctx.fill()
    src(ctx, "#FFFFFF")
    ctx.set_line_width(2.4)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for sgn in (-1, 1):
        ctx.new_path()
        ctx.arc(bx - 7, by + sgn * 7, 4.2, 0, 2 * math.pi)
        ctx.stroke()
        ctx.move_to(bx - 3.5, by + sgn * 4.5)
        ctx.line_to(bx + 11, by - sgn * 8)
        ctx.stroke()
    sparkle(ctx, 150, 200, 3, ORANGE)
    sparkle(ctx, 538, 234, 2.6, "#2FA7C9")
    save(s, IMG, "anima", "3.png")


# ---------------------------------------------------------------- waiting window
WAIT_C = (160.0, 128.0)


def make_waiting_background():
    s, ctx = surface(320, 320)
    x, y, w, h = 8, 8, 304, 304
    for i in range(8, 0, -1):
        rrect(ctx, x - i * 0.5, y + i * 0.5, w + i, h + i * 0.3, 16 + i * 0.5)
        src(ctx, "#203A33", 0.012)
        ctx.fill()
    rrect(ctx, x, y, w, h, 16)
    ctx.set_source(lin(0, y, 0, y + h, [(0, "#FFFFFF", 1), (1, "#F4F9F6", 1)]))
    ctx.fill()
    rrect(ctx, x, y, w, h, 16)
    ctx.set_source(rad(WAIT_C[0], WAIT_C[1], 120, [(0, ACCENT, 0.10), (1, ACCENT, 0.0)]))
    ctx.fill()
    rrect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, 15.5)
    src(ctx, BORDER)
    ctx.set_line_width(1)
    ctx.stroke()
    save(s, IMG, "waiting.png")


def make_waiting_frames():
    """21 frames, one turn per loop: a comet running round the logo and three
    breathing dots under the product name. The 64 x 64 logo box (128,96) and
    the name band (y 176..200) stay fully transparent."""
    n = 21
    cx, cy = WAIT_C
    ring = 47.0   # inner edge 46 clears the logo box corners (45.3), outer edge ends at y 176
    for f in range(n):
        s, ctx = surface(320, 320)
        t = f / float(n)
        ctx.set_line_width(2.0)
        ctx.arc(cx, cy, ring, 0, 2 * math.pi)
        src(ctx, ACCENT, 0.14)
        ctx.stroke()
        head = -math.pi / 2 + 2 * math.pi * t
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        segs = 24
        span = math.radians(150)
        for i in range(segs):
            a0 = head - span + span * i / segs
            a1 = head - span + span * (i + 1) / segs
            ctx.new_path()
            ctx.arc(cx, cy, ring, a0, a1)
            src(ctx, ACCENT_DEEP if i == segs - 1 else ACCENT, ((i + 1) / float(segs)) ** 1.6)
            ctx.stroke()
        for k in range(3):
            phase = 2 * math.pi * (t - k / 6.0)
            v = 0.5 + 0.5 * math.cos(phase)
            r = 2.6 + 1.2 * v
            ctx.arc(148 + k * 12, 232, r, 0, 2 * math.pi)
            src(ctx, ORANGE if k == 1 else ACCENT, 0.30 + 0.70 * v)
            ctx.fill()
        save(s, IMG, "gif", "bg%02d.png" % f)


# ---------------------------------------------------------------- scroll bar bitmap
MAGENTA = (255, 0, 255)

# Source rectangles (left, top, right, bottom) of the scroll bar pieces.
# Vertical bar, 9 pixels wide; states normal, hot, pushed, disabled left to right.
SCROLL_PARTS = {
    "up": (0, 9, 9),          # y, width, height of each state cell
    "down": (9, 9, 9),
    "thumb": (18, 9, 30),
    "rail": (48, 9, 9),
    "bk": (57, 9, 30),
    # horizontal bar, 9 pixels high
    "left": (90, 9, 9),
    "right": (99, 9, 9),
    "hthumb": (108, 30, 9),
    "hrail": (117, 9, 9),
    "hbk": (126, 30, 9),
}
SCROLL_SIZE = (120, 135)


def scroll_rects():
    out = {}
    for part, (y, w, h) in SCROLL_PARTS.items():
        out[part] = [(i * w, y, i * w + w, y + h) for i in range(4)]
    return out


def hexrgb(h):
    r, g, b, _ = rgb(h)
    return (round(r * 255), round(g * 255), round(b * 255))


def make_scrollbar():
    W, H = SCROLL_SIZE
    px = [[MAGENTA] * W for _ in range(H)]

    def put(x, y, c):
        px[y][x] = hexrgb(c) if isinstance(c, str) else c

    def fill(x0, y0, x1, y1, c):
        for yy in range(y0, y1):
            for xx in range(x0, x1):
                put(xx, yy, c)

    btn = {"normal": (None, "#A3AAB0"), "hot": ("#E6E9EC", "#5E666D"),
           "pushed": ("#D3D8DC", "#3F474E"), "disabled": (None, "#D6DADD")}
    thumb = {"normal": "#C5CBD0", "hot": "#A4ACB3", "pushed": "#87909A", "disabled": "#E2E5E8"}
    grip = {"normal": "#B0B7BD", "hot": "#8E979F", "pushed": "#6F7982", "disabled": "#D6DADD"}
    track = {"normal": "#F3F4F5", "hot": "#EDEFF1", "pushed": "#E7EAEC", "disabled": "#F7F7F7"}
    R = scroll_rects()

    def arrow(x0, y0, direction, c):
        # a filled 5 x 3 triangle centred in a 9 x 9 cell
        rows = ((4, 4), (3, 5), (2, 6))
        for i, (a, b) in enumerate(rows):
            for j in range(a, b + 1):
                if direction == "up":
                    put(x0 + j, y0 + 3 + i, c)
                elif direction == "down":
                    put(x0 + j, y0 + 5 - i, c)
                elif direction == "left":
                    put(x0 + 3 + i, y0 + j, c)
                else:
                    put(x0 + 5 - i, y0 + j, c)

    def rounded_block(x0, y0, x1, y1, c):
        fill(x0, y0, x1, y1, c)
        for cx, cy in ((x0, y0), (x1 - 1, y0), (x0, y1 - 1), (x1 - 1, y1 - 1)):
            put(cx, cy, MAGENTA)

    for i, st in enumerate(STATES):
        bg, fg = btn[st]
        for part, d in (("up", "up"), ("down", "down"), ("left", "left"), ("right", "right")):
            x0, y0, x1, y1 = R[part][i]
            if bg:
                rounded_block(x0, y0, x1, y1, bg)
            arrow(x0, y0, d, fg)
        # vertical thumb: a 5 pixel pill in the middle of the 9 pixel column
        x0, y0, x1, y1 = R["thumb"][i]
        rounded_block(x0 + 2, y0 + 1, x0 + 7, y1 - 1, thumb[st])
        x0, y0, x1, y1 = R["hthumb"][i]
        rounded_block(x0 + 1, y0 + 2, x1 - 1, y0 + 7, thumb[st])
        # grip marks drawn in the middle of the thumb
        x0, y0, x1, y1 = R["rail"][i]
        fill(x0 + 2, y0 + 2, x0 + 7, y0 + 7, thumb[st])
        for k in (3, 5):
            fill(x0 + 3, y0 + k, x0 + 6, y0 + k + 1, grip[st])
        x0, y0, x1, y1 = R["hrail"][i]
        fill(x0 + 2, y0 + 2, x0 + 7, y0 + 7, thumb[st])
        for k in (3, 5):
            fill(x0 + k, y0 + 3, x0 + k + 1, y0 + 6, grip[st])
        # track behind everything
        for part in ("bk", "hbk"):
            x0, y0, x1, y1 = R[part][i]
            fill(x0, y0, x1, y1, track[st])

    # 24-bit bottom-up BMP
    row = W * 3
    pad = (4 - row % 4) % 4
    data = bytearray()
    for y in range(H - 1, -1, -1):
        for (r, g, b) in px[y]:
            data += bytes((b, g, r))
        data += b"\0" * pad
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    path = os.path.join(SKIN, "scrollbar.bmp")
    with open(path, "wb") as fh:
        fh.write(header + info + data)


# ---------------------------------------------------------------- main
def main():
    os.makedirs(IMG, exist_ok=True)
    make_background("backgroud.png", 0)
    make_background("backgroud_complete.png", 1)
    make_logo(72, IMG, "logo.png")
    make_logo(64, IMG, "logo_running.png")
    make_waiting_background()
    make_panel("bg_setting.png", footer=False)
    make_panel("bg_message.png", footer=True)
    make_title_button("button_min.png", "min")
    make_title_button("button_close.png", "close")
    for name in ("btn_browse.png", "btn_min.png", "btn_no.png"):
        make_button_strip(name, 110, 28, SECONDARY)
    make_button_strip("btn_yes.png", 110, 28, PRIMARY)
    make_button_strip("btn_install.png", 200, 40, PRIMARY)
    make_button_strip("btn_start_now.png", 200, 40, PRIMARY)
    make_checkbox("checkbox_p.png", True)
    make_checkbox("checkbox_h.png", False)
    make_combo("Combo_nor.png", False)
    make_combo("combo_over.png", True)
    make_dot("OptionNormal.png", "#CBD2D7")
    make_dot("OptionSelected.png", ACCENT)
    make_progress()
    make_message_icons()
    make_carousel_1()
    make_carousel_2()
    make_carousel_3()
    make_waiting_frames()
    make_scrollbar()
    make_logo(48, RES, "downloader-icon.png")
    make_logo(256, RES, "downloader-icon-256.png")
    print("images written under", os.path.relpath(SKIN, ROOT), "and", os.path.relpath(RES, ROOT))


if __name__ == "__main__":
    main()
