#!/usr/bin/python3
"""Check the skin content: images, language files and licence texts.

    /usr/bin/python3 tools/skin-art/check_skin.py

Standard library only; when python3-cairo is installed it also looks inside
the images (transparent zones of the waiting frames, a light text band on the
carousel images). Prints one line per problem and exits with 1 if there is any.
"""

import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SKIN = os.path.join(ROOT, "skin")

try:
    import cairo  # optional, for pixel checks
except ImportError:  # pragma: no cover
    cairo = None

IMAGES = {
    "skin/backgroud.png": (650, 360),
    "skin/backgroud_complete.png": (650, 360),
    "skin/logo.png": (72, 72),
    "skin/logo_running.png": (64, 64),
    "skin/waiting.png": (320, 320),
    "skin/bg_setting.png": (650, 200),
    "skin/bg_message.png": (650, 200),
    "skin/button_min.png": (80, 20),
    "skin/button_close.png": (80, 20),
    "skin/btn_browse.png": (440, 28),
    "skin/btn_min.png": (440, 28),
    "skin/btn_yes.png": (440, 28),
    "skin/btn_no.png": (440, 28),
    "skin/btn_install.png": (800, 40),
    "skin/btn_start_now.png": (800, 40),
    "skin/checkbox_p.png": (20, 20),
    "skin/checkbox_h.png": (20, 20),
    "skin/Combo_nor.png": (300, 28),
    "skin/combo_over.png": (300, 28),
    "skin/OptionNormal.png": (6, 6),
    "skin/OptionSelected.png": (6, 6),
    "skin/bkprogress.png": (590, 6),
    "skin/progress.png": (590, 6),
    "skin/message_help.png": (40, 40),
    "skin/message_exclamation.png": (40, 40),
    "skin/warning.png": (24, 24),
}
for i in range(1, 4):
    IMAGES["skin/anima/%d.png" % i] = (650, 300)
for i in range(21):
    IMAGES["skin/gif/bg%02d.png" % i] = (320, 320)
RES_IMAGES = {"res/downloader-icon.png": (48, 48), "res/downloader-icon-256.png": (256, 256)}

LANGUAGES = ("english", "japanese", "chinese", "spanish", "german", "french", "russian", "portuguese",
             "arabic", "italiano", "chinesetrad", "korean", "nederland", "indonesian", "turkish", "hindi",
             "thai", "malay", "swedish", "czech")
INSTALL_KEYS = ("select_language_text install_btn install_setting license_link browser_btn space_need space_free "
                "install_label install_path_text install_minbtn install_closebtn finish_label start_app "
                "agree_improvement extra_text text_fail_retry retry_btn text_fail_advice anima_text_1 "
                "anima_text_2 anima_text_3 anima_text_4 anima_text_5 download_label verify_label").split()
MESSAGE_KEYS = ("ClickShortcutToLaunchText FinshDesText FinshQueText ReplaceDesText ReplaceQueText CancelDesText "
                "CancelQueText AppExistDesText AppExistQueText PathErrorDesText PathErrorQueText YesText NoText "
                "ReplaceText CancelText InstallRunTimeOutDesText InstallRunTimeOutQueText MD5FailDesText "
                "MD5FailQueText UrlFailDexText UrlFailQueText InternetFailDesText InternetFailQueText "
                "InternetTimeoutDesText InternetTimeoutQueText ConfirmText NoEnoughSpaceDesText "
                "OkButtonText DownloadFailDesText DownloadFailQueText SetupFailDesText SetupStartFailDesText "
                "FolderFailDesText").split()
LICENSES = ("license_english", "license_chinese", "license_chinesetrad")
PRODUCT = "MorvenneClipforge"

problems = []


def fail(msg):
    problems.append(msg)
    print("FAIL:", msg)


# ---------------------------------------------------------------- images
def png_size(path):
    with open(path, "rb") as fh:
        head = fh.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    w, h, depth, ctype = struct.unpack(">IIBB", head[16:26])
    return w, h, depth, ctype


def check_images():
    for table, base in ((IMAGES, os.path.join(SKIN, "skin")), (RES_IMAGES, ROOT)):
        for rel, size in table.items():
            path = os.path.join(base, rel.split("/", 1)[1] if table is IMAGES else rel)
            if not os.path.isfile(path):
                fail("missing image %s" % os.path.relpath(path, ROOT))
                continue
            info = png_size(path)
            if info is None:
                fail("%s is not a PNG" % rel)
            elif info[:2] != size:
                fail("%s is %dx%d, expected %dx%d" % (rel, info[0], info[1], size[0], size[1]))
    # entry names: lower case except the three spelled with capitals
    for dirpath, _, files in os.walk(os.path.join(SKIN, "skin")):
        for name in files:
            if name != name.lower() and name not in ("Combo_nor.png", "OptionNormal.png", "OptionSelected.png"):
                fail("unexpected capitals in %s" % name)
    check_scrollbar()
    if cairo is not None:
        check_pixels()


def check_scrollbar():
    path = os.path.join(SKIN, "scrollbar.bmp")
    if not os.path.isfile(path):
        fail("missing skin/scrollbar.bmp")
        return
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        fail("scrollbar.bmp is not a BMP")
        return
    off = struct.unpack_from("<I", data, 10)[0]
    w, h = struct.unpack_from("<ii", data, 18)
    bpp = struct.unpack_from("<H", data, 28)[0]
    comp = struct.unpack_from("<I", data, 30)[0]
    if bpp != 24 or comp != 0:
        fail("scrollbar.bmp must be an uncompressed 24-bit BMP (is %d bpp, compression %d)" % (bpp, comp))
        return
    row = (w * 3 + 3) // 4 * 4
    if len(data) < off + row * abs(h):
        fail("scrollbar.bmp is truncated")
        return
    sys.path.insert(0, HERE)
    sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
    import make_art  # the source rectangles live with the drawing code
    for part, rects in make_art.scroll_rects().items():
        for r in rects:
            if r[2] > w or r[3] > abs(h):
                fail("scroll bar piece %s %s lies outside the %dx%d bitmap" % (part, r, w, h))
    magenta = sum(1 for y in range(abs(h)) for i in range(0, w * 3, 3)
                  if data[off + y * row + i:off + y * row + i + 3] == b"\xff\x00\xff")
    if magenta == 0:
        fail("scrollbar.bmp has no #FF00FF mask pixels")


def load(path):
    s = cairo.ImageSurface.create_from_png(path)
    return s, s.get_data(), s.get_stride()


def pixel(buf, stride, x, y):
    b, g, r, a = buf[y * stride + x * 4:y * stride + x * 4 + 4]
    return r, g, b, a


def check_pixels():
    # waiting frames: the logo box and the product-name band stay transparent,
    # and something does move between frames
    seen = set()
    for i in range(21):
        path = os.path.join(SKIN, "skin", "gif", "bg%02d.png" % i)
        if not os.path.isfile(path):
            continue
        s, buf, stride = load(path)
        for (x0, y0, x1, y1), what in (((128, 96, 192, 160), "logo box"), ((60, 176, 260, 200), "name band")):
            if any(pixel(buf, stride, x, y)[3] for y in range(y0, y1) for x in range(x0, x1)):
                fail("gif/bg%02d.png draws into the %s" % (i, what))
        if pixel(buf, stride, 2, 2)[3] != 0:
            fail("gif/bg%02d.png is not transparent at its edge" % i)
        seen.add(bytes(buf))
    if len(seen) != 21:
        fail("the 21 waiting frames are not all different")
    # carousel images: the text band (x 30..620, y 40..140) is light and calm
    for i in range(1, 4):
        path = os.path.join(SKIN, "skin", "anima", "%d.png" % i)
        if not os.path.isfile(path):
            continue
        s, buf, stride = load(path)
        darkest = 255
        for y in range(40, 140, 2):
            for x in range(30, 620, 2):
                r, g, b, a = pixel(buf, stride, x, y)
                darkest = min(darkest, (299 * r + 587 * g + 114 * b) // 1000)
        if darkest < 215:
            fail("anima/%d.png: the text band is too dark (luminance %d)" % (i, darkest))


# ---------------------------------------------------------------- texts
CONV = re.compile(r"%([-+ #0]*)(\d*|\*)(\.\d*|\.\*)?(hh|h|ll|l|L|q|j|z|t|I64|I32|I)?(.)?", re.S)


def conversions(text):
    """The printf conversions of a text, '%%' excluded; a broken one gives '?'."""
    out = []
    i = 0
    while True:
        j = text.find("%", i)
        if j < 0:
            return out
        if text.startswith("%%", j):
            i = j + 2
            continue
        m = CONV.match(text, j)
        conv = m.group(5) if m else None
        if m and (m.group(2) == "*" or (m.group(3) or "").endswith("*")):
            conv = "?"
        out.append(conv if conv and conv.isalpha() else "?")
        i = m.end() if m and m.end() > j else j + 1


MARKUP = re.compile(r"\{(/?)(f|c|a|u|n|p|b|i|s|x|y|r)(?: [^{}]*)?\}")


def check_markup(where, text):
    stack = []
    for m in MARKUP.finditer(text):
        closing, tag = m.group(1) == "/", m.group(2)
        if tag == "n":
            continue  # a line break: "{n}{/n}", or a bare "{n}" in the carousel texts
        if not closing:
            stack.append(tag)
        elif not stack or stack[-1] != tag:
            fail("%s: markup {/%s} does not close the open tag" % (where, tag))
            return
        else:
            stack.pop()
    if stack:
        fail("%s: markup left open: %s" % (where, ", ".join(stack)))
    for m in re.finditer(r"\{f ([^}]*)\}", text):
        if not m.group(1).strip().isdigit():
            fail("%s: font markup needs a number: %s" % (where, m.group(0)))
    for m in re.finditer(r"\{c ([^}]*)\}", text):
        if not re.fullmatch(r"#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?", m.group(1).strip()):
            fail("%s: colour markup needs #rrggbb: %s" % (where, m.group(0)))


def check_language(name):
    rel = "language/language_%s.xml" % name
    path = os.path.join(SKIN, "language", "language_%s.xml" % name)
    if not os.path.isfile(path):
        fail("missing %s" % rel)
        return
    raw = open(path, "rb").read()
    if not raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'):
        fail("%s: must start with the UTF-8 XML declaration" % rel)
    try:
        raw.decode("utf-8")
        root = ET.fromstring(raw)
    except (UnicodeDecodeError, ET.ParseError) as e:
        fail("%s: %s" % (rel, e))
        return
    inner = list(root)
    if root.tag != "VerticalLayout" or len(inner) != 1 or inner[0].tag != "VerticalLayout" \
            or not (inner[0].get("name") or "").startswith("language_"):
        fail("%s: expected VerticalLayout > VerticalLayout name=\"language_...\"" % rel)
        return
    pages = {p.get("name"): p for p in inner[0] if p.tag == "VerticalLayout"}
    for page, keys in (("install_page", INSTALL_KEYS), ("message_page", MESSAGE_KEYS)):
        if page not in pages:
            fail("%s: no %s" % (rel, page))
            continue
        labels = {}
        for el in pages[page]:
            if el.tag != "Label":
                fail("%s/%s: unexpected element %s" % (rel, page, el.tag))
                continue
            key = el.get("name")
            if key in labels:
                fail("%s/%s: %s appears twice" % (rel, page, key))
            labels[key] = el.get("text")
        for key in keys:
            if key not in labels:
                fail("%s/%s: missing %s" % (rel, page, key))
            elif labels[key] is None or not labels[key].strip():
                fail("%s/%s: %s is empty" % (rel, page, key))
        for key in labels:
            if key not in keys:
                fail("%s/%s: unknown key %s" % (rel, page, key))
        for key, text in labels.items():
            if text is None:
                continue
            where = "%s %s" % (rel, key)
            check_markup(where, text)
            conv = conversions(text)
            if key in ("install_label", "download_label", "verify_label"):
                if len(conv) != 1 or conv[0] not in "fFeEgGaA":
                    fail("%s: needs exactly one floating-point placeholder, has %s" % (where, conv))
                elif "%0.f%%" not in text:
                    fail("%s: write the percentage as \"%%0.f%%%%\"" % where)
            elif key == "space_free":
                if len(conv) != 1 or conv[0] not in "fFeEgGaA":
                    fail("%s: needs exactly one floating-point placeholder, has %s" % (where, conv))
            elif key == "space_need":
                if len(conv) > 1 or (conv and conv != ["s"]):
                    fail("%s: may hold at most one %%s, has %s" % (where, conv))
            elif key == "SetupFailDesText":
                if conv != ["s"]:
                    fail("%s: needs exactly one %%s for the setup's status, has %s" % (where, conv))
            elif conv:
                fail("%s: a %% sign must be written %%%%: %s" % (where, conv))
            if key in ("license_link", "text_fail_advice") and not re.search(r"\{a\}.+?\{/a\}", text):
                fail("%s: needs a {a}..{/a} link" % where)
            if key.startswith("anima_text_"):
                # the carousel replaces the first bare "{n}" itself; nothing else is markup there
                if text.count("{n}") > 1:
                    fail("%s: at most one {n}" % where)
                if re.search(r"\{(?!n\})[^{}]*\}", text):
                    fail("%s: the carousel draws markup other than {n} literally" % where)
            if "\n" in text or "\r" in text:
                fail("%s: raw line break in the text" % where)
    if PRODUCT not in raw.decode("utf-8"):
        fail("%s: the product name %s never appears" % (rel, PRODUCT))


def check_license():
    rel = "License.xml"
    path = os.path.join(SKIN, rel)
    if not os.path.isfile(path):
        fail("missing skin/License.xml")
        return
    raw = open(path, "rb").read()
    if not raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'):
        fail("License.xml: must start with the UTF-8 XML declaration")
    try:
        root = ET.fromstring(raw)
    except ET.ParseError as e:
        fail("License.xml: %s" % e)
        return
    layout = list(root)
    if root.tag != "Window" or len(layout) != 1 or layout[0].tag != "VerticalLayout":
        fail("License.xml: expected Window > VerticalLayout")
        return
    found = {}
    for el in layout[0]:
        if el.tag != "RichEdit":
            fail("License.xml: unexpected element %s" % el.tag)
            continue
        found[el.get("name")] = el
        for attr, value in (("readonly", "true"), ("multiline", "true"), ("showhtml", "true")):
            if el.get(attr) != value:
                fail("License.xml %s: %s must be %s" % (el.get("name"), attr, value))
    for name in LICENSES:
        if name not in found:
            fail("License.xml: missing %s" % name)
            continue
        text = found[name].get("text") or ""
        where = "License.xml " + name
        check_markup(where, text)
        if "\n" in text or "\r" in text:
            fail("%s: raw line break in the text" % where)
        if "{f 2}" not in text or "{n}{/n}{n}{/n}" not in text:
            fail("%s: headings in {f 2} and paragraphs apart with {n}{/n}{n}{/n} expected" % where)
        if PRODUCT not in text or "Glimmerbay" not in text:
            fail("%s: names neither the product nor its maker" % where)
        if "%" in text:
            fail("%s: contains a %% sign" % where)
        if name == "license_english":
            plain = re.sub(r"\{[^{}]*\}", " ", text)
            words = len(plain.split())
            if not 650 <= words <= 950:
                fail("%s: %d words, expected about 700 to 900" % (where, words))


def check_placeholders():
    for dirpath, _, files in os.walk(SKIN):
        for name in files:
            if name.endswith((".xml", ".txt")):
                path = os.path.join(dirpath, name)
                if b"#@!" in open(path, "rb").read():
                    fail("%s still holds a #@! placeholder" % os.path.relpath(path, ROOT))


def main():
    check_images()
    for name in LANGUAGES:
        check_language(name)
    check_license()
    check_placeholders()
    if problems:
        print("%d problem(s) found" % len(problems))
        return 1
    print("skin content OK: %d images, %d language files, %d licences"
          % (len(IMAGES) + len(RES_IMAGES) + 1, len(LANGUAGES), len(LICENSES)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
