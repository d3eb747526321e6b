"""strivane.load(), save() and stripes_file(): files byte by byte, strivane-cli's
files, refusals, and the GIL let go while a file is read."""

import os
import threading

import numpy as np
import pytest

import strivane
from conftest import BUILTIN, bmp_bytes, cli_arguments, run_cli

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


LOAD_REFUSALS = {
    "no such file": (None, OSError, "missing.bmp"),
    "not a bitmap": (b"PNG!" + bytes(60), ValueError, "ビットマップ画像が無効です"),
    "cut short": (b"BM\0\0\0", OSError, "ストリームからの読み取りエラー"),
}


@pytest.mark.parametrize("content, error, message", LOAD_REFUSALS.values(), ids=LOAD_REFUSALS.keys())
def test_load_refusals(content, error, message, tmp_path):
    path = tmp_path / "missing.bmp"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error, match=message):
        strivane.load(path)


SAVE_REFUSALS = {
    "alpha": (np.zeros((2, 2, 4), np.uint8), "folder", ValueError, "H x W x 3"),
    "floats": (np.zeros((2, 2, 3)), "folder", TypeError, "uint8"),
    "no such folder": (SMALL, "no-such-folder", OSError, "no-such-folder"),
}


@pytest.mark.parametrize("array, folder, error, message", SAVE_REFUSALS.values(), ids=SAVE_REFUSALS.keys())
def test_save_refusals_leave_the_old_file(array, folder, error, message, tmp_path):
    (tmp_path / "folder").mkdir()
    path = tmp_path / folder / "old.bmp"
    if folder == "folder":
        path.write_bytes(b"old")
    with pytest.raises(error, match=message):
        strivane.save(path, array)
    assert folder != "folder" or path.read_bytes() == b"old"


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


FILE_REFUSALS = {
    "period 0": ({"period": 0}, ZeroDivisionError, r"ゼロによる除算 \[period 0\]"),
    "thickness 0": ({"thickness": 0}, ZeroDivisionError, r"\[thickness 0\]"),
    "period 2**31": ({"period": 2**31}, ValueError, "period must be"),
    "unknown mode": ({"mode": "cym"}, ValueError, 'mode takes "rgb", "cmy", "none", not "cym"'),
    "no such input": ({"input": "missing.bmp"}, OSError, "missing.bmp"),
    "no picture file": ({"input": "text.bmp"}, ValueError, "text.bmp: unknown format"),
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
