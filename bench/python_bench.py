#!/usr/bin/python3
"""The Python module's figures, each a ratio to a plain baseline timed in the
same run (medians of several repetitions):

- stripes(picture, out=warm) against numpy.copyto(warm, picture), and
  stripes(picture) against picture.copy(), on a 4000 x 3000 picture;
- strivane.dask.stripes() on a 10000 x 10000 picture, computed on a
  distributed LocalCluster of 4 workers, against one stripes() call.

Run from the source folder on a Release build:

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py
"""

import argparse
import statistics
import time

import numpy as np

import strivane
import strivane.dask


def median_seconds(works, repetitions):
    """The median time of each of `works`, taken in turn so that a busy
    moment on a shared machine weighs on all of them alike."""
    for work in works:
        work()  # warm: pages touched, tables built
    times = [[] for _ in works]
    for _ in range(repetitions):
        for work, taken in zip(works, times):
            start = time.perf_counter()
            work()
            taken.append(time.perf_counter() - start)
    return [statistics.median(taken) for taken in times]


def picture(height, width):
    """Varied pixels, as a photograph has: no run of equal bytes to favour."""
    return np.random.default_rng(7).integers(0, 256, (height, width, 3), dtype=np.uint8)


def report(name, seconds, baseline_name, baseline, target):
    ratio = seconds / baseline
    print(f"{name:<46} {seconds * 1e3:9.2f} ms  {baseline_name:<24} {baseline * 1e3:9.2f} ms  "
          f"{ratio:5.2f}x  (target <= {target}x)")


def in_memory(repetitions):
    source = picture(3000, 4000)
    warm = np.empty_like(source)
    copy_target = np.empty_like(source)
    seconds, baseline = median_seconds(
        [lambda: strivane.stripes(source, out=warm), lambda: np.copyto(copy_target, source)], repetitions)
    report("stripes(out=warm), 4000 x 3000", seconds, "numpy.copyto into warm", baseline, 1.5)
    seconds, baseline = median_seconds([lambda: strivane.stripes(source), source.copy], repetitions)
    report("stripes(), 4000 x 3000", seconds, "array.copy()", baseline, 1.5)
    # The engine's own order (blue first) spares the conversion of each row.
    seconds, baseline = median_seconds(
        [lambda: strivane.stripes(source, out=warm, channel_order="bgr"), lambda: np.copyto(copy_target, source)],
        repetitions)
    report("stripes(out=warm, channel_order=bgr)", seconds, "numpy.copyto into warm", baseline, 1.5)


def on_dask(repetitions, workers):
    import dask.array as da
    from distributed import Client, LocalCluster

    source = picture(10000, 10000)
    # Threads in one process: the picture is in this process's memory, and
    # worker processes would first be sent 300 MB each way.
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=False, dashboard_address=None) as cluster:
        with Client(cluster):
            for name, chunks in [
                ("aligned chunks", strivane.dask.aligned_chunks(source.shape)),
                ("1000 x 1000 chunks, rechunked", (1000, 1000, 3)),
            ]:
                chunked = da.from_array(source, chunks=chunks)
                seconds, single = median_seconds(
                    [lambda: strivane.dask.stripes(chunked).compute(), lambda: strivane.stripes(source)], repetitions)
                report(f"dask, {workers} workers, {name}", seconds, "one stripes() call", single, 3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--skip-dask", action="store_true")
    arguments = parser.parse_args()
    in_memory(arguments.repetitions)
    if not arguments.skip_dask:
        on_dask(max(3, arguments.repetitions // 3), arguments.workers)


if __name__ == "__main__":
    main()
