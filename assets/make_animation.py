#!/usr/bin/python3
"""Makes assets/portrait.gif, a small animation for the examples: the
built-in portrait (assets/builtin.bmp) zooming in on the face in 6 frames of
170 x 212 pixels, 120 ms each, looping for ever.

Run: /usr/bin/python3 assets/make_animation.py   (needs python3-pil)
"""

import os

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = (170, 212)
FRAMES = 6

portrait = Image.open(os.path.join(HERE, "builtin.bmp")).convert("RGB")
frames = []
for i in range(FRAMES):
    # From the whole picture to its middle two thirds, about the face.
    inset = i / (FRAMES - 1) / 6
    left, top = portrait.width * inset, portrait.height * inset * 0.6
    box = (round(left), round(top), round(portrait.width - left), round(portrait.height * (1 - inset * 1.4)))
    frames.append(portrait.crop(box).resize(SIZE, Image.LANCZOS))
frames[0].save(os.path.join(HERE, "portrait.gif"), save_all=True, append_images=frames[1:], duration=120, loop=0,
               optimize=False)
