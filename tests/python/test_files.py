"""strivane.load(), save() and stripes_file(): files byte by byte, every picture
format in and out, strivane-cli's files, refusals, and the GIL let go while a
file is read."""

import errno
import os
import resource
import struct
import subprocess
import sys
import threading
import zlib

import numpy as np
import pytest

import strivane
from conftest import BUILTIN, bmp_bytes, cli_arguments, png_bytes, run_cli

# 2 x 3: rows of 9 bytes padded to 12 in the file.
SMALL = np.array(
    [[(255, 0, 0), (0, 255, 0), (0, 0, 255)], [(1, 2, 3), (250, 128, 7), (0, 0, 0)]],
    dtype=np.uint8,
)


@pytest.mark.parametrize("top_down", [False, True], ids=["bottom row first", "top row first"])
def test_load_reads_red_first_rows_top_first(top_down, tmp_path):
    (tmp_path / "small.bmp").write_bytes(bmp_bytes(SMALL, top_down))
    loaded = strivane.load(tmp_path / "small.bmp")
    assert loaded.dtype == np.uint8 and loaded.flags.c_contiguous
    np.testing.assert_array_equal(loaded, SMALL)


def test_load_of_an_empty_file_is_an_empty_picture(tmp_path):
    (tmp_path / "empty.bmp").write_bytes(b"")
    assert strivane.load(str(tmp_path / "empty.bmp")).shape == (0, 0, 3)


@pytest.mark.parametrize("stored", [SMALL, SMALL[::-1, ::2], np.zeros((0, 4, 3), np.uint8)[:, :0]],
                         ids=["picture", "flipped view of every other column", "empty"])
def test_save_then_load_gives_the_picture(stored, tmp_path):
    strivane.save(tmp_path / "saved.bmp", stored)
    np.testing.assert_array_equal(strivane.load(tmp_path / "saved.bmp"), stored)


def test_save_writes_a_24_bit_bmp_bottom_row_first(tmp_path):
    strivane.save(tmp_path / "saved.bmp", SMALL)
    assert (tmp_path / "saved.bmp").read_bytes() == bmp_bytes(SMALL, pixels_per_metre=0)


# A smooth 45 x 67 picture, red, green and blue running different ways: what
# lossy formats keep closely, and where a flip or swapped channels shows.
_y, _x = np.mgrid[0:45, 0:67]
SMOOTH = np.dstack([_x * 255 // 66, _y * 255 // 44, 255 - (_x + _y) * 255 // 110]).astype(np.uint8)

PNG, JPEG, TIFF, WEBP = b"\x89PNG", b"\xff\xd8\xff", (b"II*\0", b"MM\0*"), b"RIFF"
GIF, AVIF, JXL = b"GIF8", b"\0\0\0 ftypavif", b"\xff\x0a"
# name saved as, save()'s options, the file's first bytes, and for a lossy
# file the largest mean difference per channel (None: lossless, exact).
ROUND_TRIPS = {
    "bmp": ("p.bmp", {}, b"BM", None),
    "png": ("p.png", {}, PNG, None),
    "tiff, deflate": ("p.tif", {}, TIFF, None),
    "tiff, uncompressed": ("p.TIFF", {"compression": "none"}, TIFF, None),
    "webp, lossless": ("p.webp", {}, WEBP, None),
    "webp, quality 90": ("p.webp", {"quality": 90}, WEBP, 2.5),
    "jpeg": ("p.JPG", {}, JPEG, 1),
    "jpeg, quality 60": ("p.jpeg", {"quality": 60}, JPEG, 2.5),
    "avif, lossless": ("p.avif", {}, AVIF, None),
    "avif, quality 80": ("p.AVIF", {"quality": 80}, AVIF, 2.5),
    "jpeg xl, lossless": ("p.jxl", {}, JXL, None),
    "jpeg xl, quality 80": ("p.jxl", {"quality": 80}, JXL, 2.5),
    # giflib's median cut works on colours of 5 bits a channel.
    "gif of more than 256 colours": ("p.gif", {}, GIF, 12),
    "format over the extension": ("p.bmp", {"format": "png"}, PNG, None),
    "format without an extension": ("picture", {"format": "JPEG"}, JPEG, 1),
    "no extension is bmp, as it always was": ("picture", {}, b"BM", None),
}


@pytest.mark.parametrize("name, options, signature, tolerance", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
def test_each_format_round_trips(name, options, signature, tolerance, varied, tmp_path):
    picture = varied if tolerance is None else SMOOTH
    strivane.save(tmp_path / name, picture, **options)
    assert (tmp_path / name).read_bytes().startswith(signature)
    # The format is read from the first bytes, whatever the name says.
    (tmp_path / name).rename(tmp_path / "renamed.bmp")
    loaded = strivane.load(tmp_path / "renamed.bmp")
    assert loaded.dtype == np.uint8 and loaded.shape == picture.shape
    if tolerance is None:
        np.testing.assert_array_equal(loaded, picture)
    else:
        difference = np.abs(loaded.astype(int) - picture).mean(axis=(0, 1))
        assert 0 < difference.max() <= tolerance, difference


# The quality and the compression reach the encoder: each pair of options
# gives a smaller file with the first than with the second.
SMALLER_FILES = {
    "jpeg, quality 1 against the default 95": ("p.jpg", {"quality": 1}, {}),
    "webp, quality 1 against quality 100": ("p.webp", {"quality": 1}, {"quality": 100}),
    "avif, quality 1 against quality 100": ("p.avif", {"quality": 1}, {"quality": 100}),
    "jpeg xl, quality 1 against quality 100": ("p.jxl", {"quality": 1}, {"quality": 100}),
    "tiff, deflate against none": ("p.tif", {"compression": "deflate"}, {"compression": "none"}),
}


@pytest.mark.parametrize("name, smaller, larger", SMALLER_FILES.values(), ids=SMALLER_FILES.keys())
def test_options_reach_the_encoder(name, smaller, larger, tmp_path):
    sizes = []
    for options in smaller, larger:
        strivane.save(tmp_path / name, SMOOTH, **options)
        sizes.append((tmp_path / name).stat().st_size)
    assert sizes[0] < sizes[1]


# 1 x 4 pixels: opaque, transparent, half and nearly transparent.
TRANSLUCENT = np.array([[(10, 20, 30, 255), (10, 20, 30, 0), (200, 100, 0, 128), (255, 255, 255, 1)]], np.uint8)


@pytest.mark.parametrize("background", [None, (0, 64, 255)], ids=["default white", "blue"])
def test_load_composites_alpha_over_the_background(background, tmp_path):
    (tmp_path / "alpha.png").write_bytes(png_bytes(TRANSLUCENT))
    options = {} if background is None else {"background": background}
    loaded = strivane.load(tmp_path / "alpha.png", **options)
    colour = np.array(background or (255, 255, 255))
    alpha = TRANSLUCENT[..., 3:].astype(int)
    expected = (TRANSLUCENT[..., :3] * alpha + colour * (255 - alpha) + 127) // 255
    np.testing.assert_array_equal(loaded, expected)


LOAD_REFUSALS = {
    "no such file": (None, {}, FileNotFoundError, r"^\[Errno 2\] No such file or directory: '.*missing.bmp'$"),
    "a folder": ("folder", {}, IsADirectoryError, "Is a directory: '.*missing.bmp'"),
    "no picture format": (b"PNG!" + bytes(60), {}, ValueError, "not a BMP, PNG, JPEG, TIFF, WebP, GIF, HEIF, AVIF or JPEG XL file"),
    "bitmap cut short": (b"BM\0\0\0", {}, OSError, "read error"),
    "png cut short": ("png", {}, ValueError, "missing.bmp: PNG: "),
    "background above 255": ("png", {"background": (0, 256, 0)}, ValueError, "background green must be from 0 to 255"),
    "background of two": ("png", {"background": (0, 0)}, ValueError, "three integers"),
    "background of floats": ("png", {"background": (0.5, 0, 0)}, TypeError, "background red takes an integer"),
}


def test_a_missing_file_gives_errno_and_filename(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        strivane.load(tmp_path / "missing.png")
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(tmp_path / "missing.png")


@pytest.mark.parametrize("content, options, error, message", LOAD_REFUSALS.values(), ids=LOAD_REFUSALS.keys())
def test_load_refusals(content, options, error, message, tmp_path):
    path = tmp_path / "missing.bmp"
    if content == "png":
        content = png_bytes(TRANSLUCENT)[:-20]
    if content == "folder":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    with pytest.raises(error, match=message):
        strivane.load(path, **options)


SAVE_REFUSALS = {
    "alpha": (np.zeros((2, 2, 4), np.uint8), "old.bmp", {}, ValueError, "H x W x 3"),
    "floats": (np.zeros((2, 2, 3)), "old.bmp", {}, TypeError, "uint8"),
    "no such folder": (SMALL, "no-such-folder/old.bmp", {}, FileNotFoundError, "no-such-folder/old.bmp'$"),
    "unknown extension": (SMALL, "old.psd", {}, ValueError, 'extension of ".*old.psd" names no picture format'),
    "unknown format": (SMALL, "old.png", {"format": "psd"}, ValueError, 'format takes "bmp", .*not "psd"'),
    "heif is not written": (SMALL, "old.heic", {}, ValueError, "HEIF files are read, not written"),
    "nor named": (SMALL, "old.png", {"format": "heic"}, ValueError, 'format takes "bmp", .*not "heic"'),
    "quality for png": (SMALL, "old.png", {"quality": 90}, ValueError, "quality is for JPEG, WebP, AVIF and JPEG XL files, not PNG"),
    "quality 0": (SMALL, "old.jpg", {"quality": 0}, ValueError, "quality must be from 1 to 100, not 0"),
    "quality 101": (SMALL, "old.webp", {"quality": 101}, ValueError, "not 101"),
    "quality of text": (SMALL, "old.jpg", {"quality": "95"}, TypeError, "quality takes an integer"),
    "compression for jpeg": (SMALL, "old.jpg", {"compression": "none"}, ValueError, "compression is for TIFF"),
    "unknown compression": (SMALL, "old.tif", {"compression": "lzw"}, ValueError, 'not "lzw"'),
    "no pixels in png": (np.zeros((0, 3, 3), np.uint8), "old.png", {}, ValueError, "old.png: PNG: .*no pixels"),
    "webp too wide": (np.zeros((1, 16384, 3), np.uint8), "old.webp", {}, ValueError, "old.webp: WebP: .*16383"),
}


@pytest.mark.parametrize("array, name, options, error, message", SAVE_REFUSALS.values(), ids=SAVE_REFUSALS.keys())
def test_save_refusals_leave_the_folder_as_it_was(array, name, options, error, message, tmp_path):
    path = tmp_path / name
    if path.parent.exists():
        path.write_bytes(b"old")
    before = {entry.name: entry.read_bytes() for entry in tmp_path.iterdir()}
    with pytest.raises(error, match=message):
        strivane.save(path, array, **options)
    assert {entry.name: entry.read_bytes() for entry in tmp_path.iterdir()} == before


FILE_OPTIONS = [
    {},
    {"mode": "cmy", "period": 20, "thickness": 4, "gap": 6, "background": (0, 64, 128)},
    {"mode": "none"},
    {"period": -7, "thickness": 2**31 - 1},
]


@pytest.mark.parametrize("options", FILE_OPTIONS, ids=repr)
@pytest.mark.parametrize("source", ["builtin", "small"])
def test_stripes_file_writes_the_file_strivane_cli_writes(source, options, tmp_path):
    picture = BUILTIN
    if source == "small":
        picture = tmp_path / "small.bmp"
        picture.write_bytes(bmp_bytes(SMALL))
    strivane.stripes_file(picture, tmp_path / "module.bmp", **options)
    run_cli([*cli_arguments(options), picture, tmp_path / "cli.bmp"])
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()


# Other formats in and out: the file strivane-cli writes for the same
# output name and options.
FORMAT_OUTPUTS = {
    "png from its extension": ("out.png", {}, []),
    "jpeg at a quality": ("out.jpg", {"quality": 80}, ["--quality", "80"]),
    "tiff named by format": ("out", {"format": "tiff", "compression": "none"},
                             ["--format", "tiff", "--compression", "none"]),
}


@pytest.mark.parametrize("name, options, cli_options", FORMAT_OUTPUTS.values(), ids=FORMAT_OUTPUTS.keys())
def test_stripes_file_takes_and_gives_every_format(name, options, cli_options, varied, tmp_path):
    strivane.save(tmp_path / "in.png", varied)
    (tmp_path / "module").mkdir()
    (tmp_path / "cli").mkdir()
    strivane.stripes_file(tmp_path / "in.png", tmp_path / "module" / name, period=3, **options)
    run_cli(["--period", "3", *cli_options, tmp_path / "in.png", tmp_path / "cli" / name])
    assert (tmp_path / "module" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


FILE_REFUSALS = {
    "period 0": ({"period": 0}, ZeroDivisionError, "^period: 0 divides by zero$"),
    "thickness 0": ({"thickness": 0}, ValueError, "^thickness: 0 divides by zero$"),
    "period 2**31": ({"period": 2**31}, ValueError, "period must be"),
    "unknown mode": ({"mode": "cym"}, ValueError, 'mode takes "rgb", "cmy", "none", not "cym"'),
    "no such input": ({"input": "missing.bmp"}, FileNotFoundError, "missing.bmp"),
    "no picture file": ({"input": "text.bmp"}, ValueError, "text.bmp: unknown format"),
    "quality for a bmp file": ({"quality": 90}, ValueError, "quality is for JPEG, WebP, AVIF and JPEG XL files, not BMP"),
}


@pytest.mark.parametrize("arguments, error, message", FILE_REFUSALS.values(), ids=FILE_REFUSALS.keys())
def test_stripes_file_refusals_leave_the_output(arguments, error, message, tmp_path):
    (tmp_path / "text.bmp").write_bytes(b"not a picture" * 10)
    output = tmp_path / "out.bmp"
    output.write_bytes(b"old")
    arguments = {"input": BUILTIN, **arguments}
    with pytest.raises(error, match=message):
        strivane.stripes_file(tmp_path / arguments.pop("input"), output, **arguments)
    assert output.read_bytes() == b"old"


# The GIL is let go while a file is read: the picture comes through a pipe
# that this thread fills while the other reads it. Held, both would wait
# for ever (CTest's timeout fails the test).
READERS = {
    "load": lambda fifo, folder: strivane.load(fifo),
    "stripes_file": lambda fifo, folder: strivane.stripes_file(fifo, folder / "out.bmp"),
}


@pytest.mark.parametrize("read", READERS.values(), ids=READERS.keys())
def test_files_are_read_without_the_gil(read, tmp_path):
    fifo = tmp_path / "pipe.bmp"
    os.mkfifo(fifo)
    failures = []

    def reader():
        try:
            read(fifo, tmp_path)
        except Exception as error:  # reported by the test's thread
            failures.append(error)

    thread = threading.Thread(target=reader)
    thread.start()
    with open(fifo, "wb") as pipe:
        pipe.write(bmp_bytes(SMALL))
    thread.join()
    assert failures == []


def _png(width, height, interlace, *chunks):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, interlace))
    return b"\x89PNG\r\n\x1a\n" + header + b"".join(chunk(kind, data) for kind, data in chunks)


def _jpeg_ending_at_once(tmp_path, width, height):
    """A baseline JPEG claiming width x height whose data end right after its scan header."""
    strivane.save(tmp_path / "small.jpg", np.zeros((16, 16, 3), np.uint8))
    data = bytearray((tmp_path / "small.jpg").read_bytes())
    sof = data.index(b"\xff\xc0")
    data[sof + 5:sof + 9] = struct.pack(">HH", height, width)
    sos = data.index(b"\xff\xda")
    return bytes(data[:sos + 2 + struct.unpack(">H", data[sos + 2:sos + 4])[0]]) + b"\xff\xd9"


HOSTILE = {
    "interlaced PNG claiming 46000 x 46000": (
        lambda tmp: _png(46000, 46000, 1, (b"IDAT", zlib.compress(b"\0" * 9)), (b"IEND", b"")),
        "too short for a picture of 46000 x 46000"),
    "PNG tEXt claiming 2 GiB": (
        lambda tmp: _png(16, 16, 0) + struct.pack(">I", 0x7FFFFFFF) + b"tEXt" + b"k\0" * 20,
        "PNG: the file ends early"),
    "baseline JPEG ending at once": (lambda tmp: _jpeg_ending_at_once(tmp, 65500, 43000), "JPEG: the data end early"),
}


@pytest.mark.parametrize("make, message", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_files_are_refused_in_little_memory(make, message, tmp_path):
    path = tmp_path / "hostile"
    path.write_bytes(make(tmp_path))
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(ValueError, match=message):
        strivane.load(path)
    # The process's largest resident set grew by less than 64 MiB.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 64 << 10


# An animation of 4 frames of 6 x 5 by Pillow, each a colour of its own
# with a square that moves, shown 40, 80, 120 and 160 ms.
def animation(path, **save):
    from PIL import Image

    frames = []
    for i in range(4):
        frame = Image.new("RGB", (6, 5), (60 * i, 200 - 40 * i, 17 * i))
        frame.paste((255, 255, 0), (i, 1, i + 2, 3))
        frames.append(frame)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[40, 80, 120, 160], **save)
    return [np.asarray(frame) for frame in frames]


@pytest.mark.parametrize("name, save", [("a.gif", {"loop": 0}), ("a.webp", {"lossless": True})], ids=["gif", "webp"])
def test_load_frames_and_load_frame_give_each_frame(name, save, tmp_path):
    frames = animation(tmp_path / name, **save)
    loaded = strivane.load_frames(tmp_path / name)
    assert len(loaded) == 4
    got = list(loaded)
    assert [delay for _, delay in got] == [40, 80, 120, 160]
    for (array, _), frame in zip(got, frames):
        np.testing.assert_array_equal(array, frame)
    np.testing.assert_array_equal(strivane.load(tmp_path / name, frame=2), frames[2])
    np.testing.assert_array_equal(strivane.load(tmp_path / name), frames[0])
    with pytest.raises(IndexError, match="frame 4 of .* which holds 4 frames"):
        strivane.load(tmp_path / name, frame=4)


def test_a_still_picture_is_one_frame(tmp_path):
    strivane.save(tmp_path / "p.png", SMALL)
    frames = list(strivane.load_frames(tmp_path / "p.png"))
    assert len(frames) == 1 and frames[0][1] == 0
    np.testing.assert_array_equal(frames[0][0], SMALL)
    np.testing.assert_array_equal(strivane.load(tmp_path / "p.png", frame=0), SMALL)
    with pytest.raises(IndexError):
        strivane.load(tmp_path / "p.png", frame=1)


def test_stripes_file_writes_every_frame_or_the_one_asked_for(tmp_path):
    frames = animation(tmp_path / "a.gif", loop=0)
    strivane.stripes_file(tmp_path / "a.gif", tmp_path / "out.webp", period=2, thickness=1)
    written = list(strivane.load_frames(tmp_path / "out.webp"))
    assert [delay for _, delay in written] == [40, 80, 120, 160]
    for (array, _), frame in zip(written, frames):
        np.testing.assert_array_equal(array, strivane.stripes(frame, period=2, thickness=1))
    strivane.stripes_file(tmp_path / "a.gif", tmp_path / "third.png", mode="none", frame=2)
    np.testing.assert_array_equal(strivane.load(tmp_path / "third.png"), frames[2])


@pytest.mark.parametrize("name", ["s.gif", "s.webp"])
def test_save_frames_writes_an_animation_load_frames_reads_back(name, tmp_path):
    frames = [np.full((5, 7, 3), (40 * i, 255 - 40 * i, 9), np.uint8) for i in range(4)]
    frames[2][1:3, 2:5] = (255, 255, 0)
    strivane.save_frames(tmp_path / name, iter(frames), delays=[30, 60, 90, 120], loops=2)
    back = list(strivane.load_frames(tmp_path / name))
    assert [delay for _, delay in back] == [30, 60, 90, 120]
    for (array, _), frame in zip(back, frames):
        np.testing.assert_array_equal(array, frame)
    with pytest.raises(ValueError, match="not 5 x 7 as frame 0 is"):
        strivane.save_frames(tmp_path / name, [frames[0], np.zeros((4, 7, 3), np.uint8)])
    with pytest.raises(ValueError, match="save_frames writes GIF or WebP, not PNG"):
        strivane.save_frames(tmp_path / "s.png", frames)


def test_errors_stay_english_where_a_japanese_catalog_is_found(tmp_path):
    """Only strivane-cli opens the message catalog. A program under a
    Japanese locale whose gettext would find the catalog (as it finds an
    installed one in /usr/share/locale) still gets English from the module."""
    path = tmp_path / "cut.png"
    path.write_bytes(png_bytes(np.zeros((4, 4, 4), dtype=np.uint8))[:40])
    script = """
import ctypes, locale, sys
import strivane
libc = ctypes.CDLL(None)
libc.bindtextdomain(b"strivane", sys.argv[2].encode())
libc.dgettext.restype = ctypes.c_char_p
locale.setlocale(locale.LC_ALL, "ja_JP.UTF-8")
print(libc.dgettext(b"strivane", b"the file ends early").decode())
try:
    strivane.load(sys.argv[1])
except ValueError as error:
    print(error)
"""
    result = subprocess.run([sys.executable, "-c", script, str(path), os.environ["STRIVANE_BUILD_LOCALEDIR"]],
                            capture_output=True, text=True, check=True)
    found, message = result.stdout.splitlines()
    assert found == "ファイルが途中で終わっています"  # the catalog is there to be found
    assert message == f"{path}: PNG: the file ends early"
