#!/usr/bin/python3
"""Draws the window's pictures into res/: the button pictures (normal and
hover), the application icon and its desktop sizes. Run it again after a
change; the build embeds the PNG files it writes (Debian: python3-pil,
fonts-dejavu-core).

    res/draw_pictures.py
"""
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SCALE = 4  # drawn large, then scaled down for smooth edges

# Normal and hover looks: face colours (top, bottom), edge, glyph and word.
NORMAL = ((86, 120, 170), (40, 62, 102), (28, 40, 66), (255, 255, 255))
HOVER = ((255, 196, 90), (226, 120, 24), (140, 70, 10), (255, 255, 255))


def face(size, look, radius):
    """A rounded face with a vertical gradient on a transparent ground."""
    w, h = size[0] * SCALE, size[1] * SCALE
    top, bottom, edge, _ = look
    grad = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(grad)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,))
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, w - 1, h - 1], radius * SCALE, fill=255)
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    img.paste(grad, (0, 0), mask)
    ImageDraw.Draw(img).rounded_rectangle([0, 0, w - 1, h - 1], radius * SCALE, outline=edge + (255,),
                                          width=2 * SCALE)
    return img


def disc(d, cx, cy, r, ink):
    d.ellipse([cx - r, cy - r, cx + r, cy + r], outline=ink, width=2 * SCALE)
    d.ellipse([cx - r // 4, cy - r // 4, cx + r // 4, cy + r // 4], outline=ink, width=2 * SCALE)


def glyph(name, d, w, h, ink):
    """The symbol above the word of a large button (canvas coordinates)."""
    s = SCALE
    cx, cy = w // 2, 19 * s
    if name == "Burn":
        disc(d, cx, cy, 13 * s, ink)
        d.polygon([(cx + 6 * s, cy - 14 * s), (cx + 14 * s, cy - 4 * s), (cx + 4 * s, cy - 2 * s)], fill=(255, 90, 40, 255))
    elif name == "Erase":
        disc(d, cx, cy, 13 * s, ink)
        d.line([(cx - 11 * s, cy + 11 * s), (cx + 11 * s, cy - 11 * s)], fill=ink, width=3 * s)
    elif name == "Eject":
        d.polygon([(cx, cy - 11 * s), (cx + 12 * s, cy + 2 * s), (cx - 12 * s, cy + 2 * s)], fill=ink)
        d.rectangle([cx - 12 * s, cy + 6 * s, cx + 12 * s, cy + 10 * s], fill=ink)
    elif name == "Load":
        d.polygon([(cx, cy + 6 * s), (cx + 12 * s, cy - 7 * s), (cx - 12 * s, cy - 7 * s)], fill=ink)
        d.rectangle([cx - 12 * s, cy + 9 * s, cx + 12 * s, cy + 13 * s], fill=ink)
    elif name == "Help":
        font = ImageFont.truetype(FONT, 26 * s)
        d.text((cx, cy), "?", font=font, fill=ink, anchor="mm")


def large(name, look):
    """A 50 x 55 command button with its symbol and its word."""
    img = face((50, 55), look, 8)
    d = ImageDraw.Draw(img)
    w, h = img.size
    ink = look[3] + (255,)
    glyph(name, d, w, h, ink)
    font = ImageFont.truetype(FONT, 11 * SCALE)
    d.text((w // 2, 45 * SCALE), name, font=font, fill=ink, anchor="mm")
    return img.resize((50, 55), Image.LANCZOS)


def small(sign, look):
    """A 30 x 24 list button with a plus, a minus or a cross."""
    img = face((30, 24), look, 5)
    d = ImageDraw.Draw(img)
    w, h = img.size
    s = SCALE
    ink = look[3] + (255,)
    cx, cy, r, t = w // 2, h // 2, 7 * s, 3 * s
    if sign in "+-":
        d.rectangle([cx - r, cy - t // 2, cx + r, cy + t // 2], fill=ink)
    if sign == "+":
        d.rectangle([cx - t // 2, cy - r, cx + t // 2, cy + r], fill=ink)
    if sign == "x":
        d.line([(cx - r + s, cy - r + s), (cx + r - s, cy + r - s)], fill=ink, width=t)
        d.line([(cx - r + s, cy + r - s), (cx + r - s, cy - r + s)], fill=ink, width=t)
    return img.resize((30, 24), Image.LANCZOS)


def app_icon(size):
    """The application icon: a disc with a flame-coloured burn mark."""
    big = 256 * SCALE
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c, r = big // 2, big // 2 - 4 * SCALE
    d.ellipse([c - r, c - r, c + r, c + r], fill=(200, 210, 228, 255), outline=(40, 62, 102, 255), width=10 * SCALE)
    d.pieslice([c - r + 30 * SCALE, c - r + 30 * SCALE, c + r - 30 * SCALE, c + r - 30 * SCALE], 200, 320,
               fill=(226, 120, 24, 255))
    d.ellipse([c - 40 * SCALE, c - 40 * SCALE, c + 40 * SCALE, c + 40 * SCALE], fill=(40, 62, 102, 255))
    d.ellipse([c - 16 * SCALE, c - 16 * SCALE, c + 16 * SCALE, c + 16 * SCALE], fill=(0, 0, 0, 0))
    return img.resize((size, size), Image.LANCZOS)


def main():
    # Pairs: the first is the hover picture, the second the normal one.
    pictures = {}
    for first, name in ((157, "Burn"), (159, "Eject"), (161, "Erase"), (163, "Load"), (153, "Help")):
        pictures[first] = large(name, HOVER)
        pictures[first + 1] = large(name, NORMAL)
    for first, sign in ((145, "-"), (147, "+"), (149, "x")):
        pictures[first] = small(sign, HOVER)
        pictures[first + 1] = small(sign, NORMAL)
    pictures[128] = app_icon(32)
    for number, img in pictures.items():
        img.save(os.path.join(HERE, f"picture{number}.png"), optimize=True)
    for size in (16, 32, 48, 64, 128, 256):
        os.makedirs(os.path.join(HERE, "icons"), exist_ok=True)
        app_icon(size).save(os.path.join(HERE, "icons", f"korvath-{size}.png"), optimize=True)


if __name__ == "__main__":
    main()
