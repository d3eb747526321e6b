"""strivane.dask: badly chunked pictures give the whole picture's result, on
a distributed cluster and on Dask's threads; the chunks it picks."""

import dask
import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster

import strivane
import strivane.dask



@pytest.fixture(scope="module")
def client():
    # Light on a shared 2-core machine: one worker process-free, two threads.
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            yield client


def test_badly_chunked_builtin_picture_on_a_cluster(client, builtin):
    # 637 x 510: no chunk edge on a cell boundary (rows of 10, columns of 15).
    chunked = da.from_array(builtin, chunks=((101, 250, 286), (77, 433), (2, 1)))
    result = strivane.dask.stripes(chunked).compute()
    np.testing.assert_array_equal(result, strivane.stripes(builtin))


PICTURE = np.random.default_rng(29).integers(0, 256, (300, 400, 4), dtype=np.uint8)
BAD_CHUNKS = ((37, 101, 4, 158), (55, 123, 1, 221))

# Options whose cells and bands cross the chunk edges in every way: bands
# across cell-row tops, gaps longer than the period, RGB's extra band below
# the last cell row (300 = 42 x 7 + 6), and fields that keep one block.
DASK_OPTIONS = {
    "defaults": {},
    "cmy, small cells, gap": {"mode": "cmy", "period": 7, "gap": 4, "thickness": 3},
    "gap of 5 in 7 rows, extra band": {"period": 7, "gap": 5, "thickness": 2},
    "gap longer than the period": {"period": 10, "gap": 15},
    "gap longer than the period, cmy": {"mode": "cmy", "period": 6, "gap": 13, "thickness": 1},
    "period taller than the chunks": {"period": 160, "thickness": 70},
    "bgr": {"channel_order": "bgr", "background": (9, 99, 199)},
    "negative period: one block": {"period": -3},
    "negative gap: one block": {"gap": -4},
    "huge period: one block": {"period": 2**31 - 1, "gap": 5},
}


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("options", DASK_OPTIONS.values(), ids=DASK_OPTIONS.keys())
def test_badly_chunked_picture_gives_the_whole_result(options, channels):
    picture = PICTURE[..., :channels]
    chunked = da.from_array(picture, chunks=(*BAD_CHUNKS, (channels,)))
    with dask.config.set(scheduler="threads"):
        result = strivane.dask.stripes(chunked, **options).compute()
    np.testing.assert_array_equal(result, strivane.stripes(picture, **options))


def test_aligned_chunks_are_used_as_they_are():
    chunked = da.from_array(PICTURE, chunks=(100, 150, 4))
    result = strivane.dask.stripes(chunked, period=10, thickness=5)
    assert result.chunks == chunked.chunks
    assert not any(name.startswith("rechunk") for name in result.dask.layers)


ALIGNED = {
    "edges to the nearest boundary": ({"chunks": ((33, 33, 34), (45, 45), 3)}, {}, ((30, 40, 30), (45, 45), (3,))),
    "auto chunks of cells": ({"chunks": (32, 40, 3)}, {"period": 8, "thickness": 4},
                             ((32, 32, 32, 4), (36, 48, 6), (3,))),
    "small chunks merging": ({"chunks": ((3, 3, 94), (90,), 3)}, {}, ((10, 90), (90,), (3,))),
    "horizontal swaps the pitches": ({"chunks": ((33, 33, 34), (45, 45), 3)}, {"orientation": "horizontal"},
                                     ((30, 30, 40), (50, 40), (3,))),
    "four stripes to a cell": ({"chunks": ((33, 33, 34), (45, 45), 3)}, {"stripes": "r:000000-ff0000,g:000000-00ff00,"
                                                                      "b:000000-0000ff,g:000000-00ff00"},
                               ((30, 40, 30), (40, 50), (3,))),
    "scale keeps the picture's pitches": ({"chunks": ((33, 33, 34), (45, 45), 3)}, {"scale": 4},
                                          ((30, 40, 30), (45, 45), (3,))),
    "thickness 0: one block": ({"chunks": ((33, 33, 34), (45, 45), 3)}, {"thickness": 0}, ((100,), (90,), (3,))),
}


@pytest.mark.parametrize("chunks, options, expected", ALIGNED.values(), ids=ALIGNED.keys())
def test_aligned_chunks(chunks, options, expected):
    assert strivane.dask.aligned_chunks((100, 90, 3), **chunks, **options) == expected


@pytest.mark.parametrize(
    "options, error",
    [({"period": 2**31}, ValueError), ({"edge": "outside"}, ValueError), ({"out": PICTURE}, TypeError)],
    ids=["period 2**31", "unknown edge", "out"],
)
def test_bad_options_are_refused_at_once(options, error):
    with pytest.raises(error):
        strivane.dask.stripes(da.from_array(PICTURE), **options)


def test_a_division_by_zero_comes_with_the_result():
    result = strivane.dask.stripes(da.from_array(PICTURE, chunks=50), period=0)
    with pytest.raises(ZeroDivisionError, match="period"), dask.config.set(scheduler="threads"):
        result.compute()


STYLES = {
    "horizontal": {"orientation": "horizontal", "period": 7, "gap": 3, "thickness": 2},
    "scale": {"scale": 2, "period": 6},
}


@pytest.mark.parametrize("options", STYLES.values(), ids=STYLES.keys())
def test_style_badly_chunked_picture_gives_the_whole_result(options):
    chunked = da.from_array(PICTURE, chunks=(*BAD_CHUNKS, (4,)))
    with dask.config.set(scheduler="threads"):
        result = strivane.dask.stripes(chunked, **options).compute()
    np.testing.assert_array_equal(result, strivane.stripes(PICTURE, **options))


def test_stripes_files_on_process_workers_gives_each_file_its_result(tmp_path):
    # Three pictures and a file that is none: the three are written as
    # --output-dir names them, the fourth fails alone.
    pictures = {}
    for i, name in enumerate(["a.png", "b.bmp", "c.webp"]):
        picture = np.random.default_rng(i).integers(0, 256, (40 + i, 30, 3), dtype=np.uint8)
        strivane.save(tmp_path / name, picture)
        pictures[name] = picture
    (tmp_path / "d.png").write_bytes(b"not a picture")
    out = tmp_path / "out"
    out.mkdir()
    inputs = [tmp_path / name for name in ["a.png", "b.bmp", "c.webp", "d.png"]]
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster):
            results = strivane.dask.stripes_files(inputs, out, format="png", period=6)
    assert [result.output for result in results] == [str(out / f"{name}.png") for name in "abcd"]
    for name, result in zip(["a.png", "b.bmp", "c.webp"], results):
        assert result.error is None, result.error
        np.testing.assert_array_equal(strivane.load(result.output), strivane.stripes(pictures[name], period=6))
    assert isinstance(results[3].error, ValueError) and "d.png" in str(results[3].error)
    assert not (out / "d.png").exists()


def test_stripes_files_refuses_two_inputs_for_one_output(tmp_path):
    with pytest.raises(ValueError, match="would be written to the same file"):
        strivane.dask.stripes_files([tmp_path / "x" / "a.png", tmp_path / "y" / "a.jpg"], tmp_path, format="png")
