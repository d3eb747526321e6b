"""What the Python module's tests share: the real strivane-cli, the built-in
picture, and BMP and PNG files laid out byte by byte."""

import os
import struct
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest

import strivane

# Set by CTest (tests/python.cmake); a run without them fails at once.
CLI = os.environ["STRIVANE_CLI"]
BUILTIN = Path(os.environ["STRIVANE_SOURCE_DIR"]) / "assets" / "builtin.bmp"

# The options strivane-cli takes, with its defaults.
CLI_DEFAULTS = {"mode": "rgb", "period": 10, "gap": 0, "thickness": 5, "background": (255, 255, 255)}


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # A green run means every test ran: a test that skips itself fails.
    report = (yield).get_result()
    if report.skipped and not hasattr(report, "wasxfail"):
        report.outcome = "failed"


def bmp_bytes(pixels, top_down=False, pixels_per_metre=2834):
    """A 24-bit BMP file of an H x W x 3 array (red first), padded rows."""
    height, width, _ = pixels.shape
    padding = b"\0" * (-3 * width % 4)
    rows = pixels if top_down else pixels[::-1]
    data = b"".join(np.ascontiguousarray(row[:, ::-1]).tobytes() + padding for row in rows)
    file_header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info_header = struct.pack(
        "<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 24, 0, len(data), pixels_per_metre,
        pixels_per_metre, 0, 0
    )
    return file_header + info_header + data


def png_bytes(pixels):
    """An 8-bit PNG file of an H x W x 4 array: red, green, blue, straight alpha."""
    height, width, _ = pixels.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + np.ascontiguousarray(row).tobytes() for row in pixels)  # filter 0: none
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # colour type 6: RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def cli_arguments(options):
    """strivane-cli's arguments for the options of strivane.stripes()."""
    options = {**CLI_DEFAULTS, **options}
    red, green, blue = options["background"]
    return ["--mode", options["mode"], "--period", str(options["period"]), "--gap", str(options["gap"]),
            "--thickness", str(options["thickness"]), "--red", str(red), "--green", str(green), "--blue", str(blue)]


def run_cli(arguments):
    result = subprocess.run([CLI, *map(str, arguments)], capture_output=True, env={**os.environ, "LC_ALL": "C"})
    assert result.returncode == 0, result.stderr.decode()
    return result


@pytest.fixture
def cli_stripes(tmp_path):
    """What strivane-cli makes of a picture (an array, or a BMP file)."""

    def run(picture, **options):
        if isinstance(picture, np.ndarray):
            (tmp_path / "cli-in.bmp").write_bytes(bmp_bytes(picture))
            picture = tmp_path / "cli-in.bmp"
        run_cli([*cli_arguments(options), picture, tmp_path / "cli-out.bmp"])
        return strivane.load(tmp_path / "cli-out.bmp")

    return run


@pytest.fixture(scope="session")
def builtin():
    return strivane.load(BUILTIN)


@pytest.fixture(scope="session")
def varied():
    """A 61 x 83 picture of varied pixels: sizes that are no multiple of any cell."""
    return np.random.default_rng(13).integers(0, 256, (61, 83, 3), dtype=np.uint8)
