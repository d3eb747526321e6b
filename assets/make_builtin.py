#!/usr/bin/python3
"""Makes assets/builtin.bmp, the picture Strivane starts with.

The source is the portrait of the astronaut Eileen Collins that Debian's
python3-skimage package ships as skimage/data/astronaut.png (512 x 512; see
README.md beside this script). It is scaled to 637 rows, the width by the same
factor, and the middle 510 columns are kept. The result is written as a
24-bit BMP file with a 40-byte info header, 2834 pixels per metre and the
bottom row first: 975,938 bytes.

Run: /usr/bin/python3 assets/make_builtin.py   (needs python3-skimage)
"""

import os
import struct

import numpy as np
from skimage import data, transform

WIDTH = 510
HEIGHT = 637
PELS_PER_METER = 2834


def main():
    source = data.astronaut()  # 512 x 512 x 3, uint8, rows top to bottom
    rows, cols = source.shape[:2]
    scaled_cols = round(cols * HEIGHT / rows)
    scaled = transform.resize(source, (HEIGHT, scaled_cols), order=3, mode="edge",
                              anti_aliasing=True, preserve_range=True)
    left = (scaled_cols - WIDTH) // 2
    picture = np.clip(np.rint(scaled[:, left:left + WIDTH]), 0, 255).astype(np.uint8)

    stride = (WIDTH * 3 + 3) // 4 * 4
    pixel_bytes = stride * HEIGHT
    header = struct.pack("<2sIHHI", b"BM", 54 + pixel_bytes, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, pixel_bytes,
                          PELS_PER_METER, PELS_PER_METER, 0, 0)
    body = bytearray()
    for row in picture[::-1]:  # bottom row first
        body += row[:, ::-1].tobytes()  # blue, green, red
        body += bytes(stride - WIDTH * 3)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "builtin.bmp")
    with open(out, "wb") as f:
        f.write(header + bytes(body))
    print(out, len(header) + len(body), "bytes")


if __name__ == "__main__":
    main()
