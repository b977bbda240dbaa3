#!/usr/bin/python3
"""Build skin/License.xml from the plain licence texts in license/.

    /usr/bin/python3 tools/skin-art/make_license.py

Source format (UTF-8): a line starting with "# " is a heading, paragraphs are
separated by blank lines. Each licence becomes the one-line `text` attribute of
a RichEdit in the toolkit markup: headings in {f 2}..{/f} (bold), a single
line break after a heading and an empty line ({n}{/n}{n}{/n}) between
paragraphs. Only the standard library is needed.
"""

import os
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OUT = os.path.join(ROOT, "skin", "License.xml")

LICENSES = ("english", "chinese", "chinesetrad")
BREAK = "{n}{/n}"


def blocks(path):
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    out = []
    for chunk in text.split("\n\n"):
        chunk = " ".join(line.strip() for line in chunk.strip().splitlines())
        if not chunk:
            continue
        if "{" in chunk or "}" in chunk:
            raise SystemExit("%s: braces are reserved for markup: %s" % (path, chunk[:60]))
        if chunk.startswith("# "):
            out.append(("h", chunk[2:].strip()))
        else:
            out.append(("p", chunk))
    return out


def markup(items):
    parts = []
    for i, (kind, text) in enumerate(items):
        if kind == "h":
            parts.append("{f 2}" + text + "{/f}")
        else:
            parts.append(text)
        if i + 1 < len(items):
            nxt = items[i + 1][0]
            # a section heading sits right above its first paragraph
            parts.append(BREAK if kind == "h" and i > 0 and nxt == "p" else BREAK + BREAK)
    return "".join(parts)


def main():
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<Window>", "  <VerticalLayout>"]
    for name in LICENSES:
        text = markup(blocks(os.path.join(HERE, "license", name + ".txt")))
        lines.append('    <RichEdit name="license_%s" readonly="true" multiline="true" showhtml="true" text=%s />'
                     % (name, quoteattr(text, {'"': "&quot;"})))
    lines += ["  </VerticalLayout>", "</Window>", ""]
    with open(OUT, "w", encoding="utf-8", newline="\n") as fh:
        fh.write("\n".join(lines))
    print("wrote", os.path.relpath(OUT, ROOT))


if __name__ == "__main__":
    main()
