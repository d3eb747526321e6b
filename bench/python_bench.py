#!/usr/bin/python3
"""The Python module's figures, each a ratio to a plain baseline timed in the
same run (medians of several repetitions):

- stripes(picture, out=warm) against numpy.copyto(warm, picture), and
  stripes(picture) against picture.copy(), on a 4000 x 3000 picture;
- strivane.dask.stripes() on a 10000 x 10000 picture, computed on a
  distributed LocalCluster of 4 workers, against one stripes() call.

Run from the source folder on a Release build:

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py

--also FOLDER times the module of another build (FOLDER/strivane/_strivane*.so,
say an older commit's) in the same process, each call in turn with this one's,
so that a change is measured under the same load as what it replaces.
"""

import argparse
import glob
import importlib.util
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


def load_build(folder):
    """The extension module of the build in `folder`, loaded beside this one."""
    paths = glob.glob(f"{folder}/strivane/_strivane*.so")
    if not paths:
        raise SystemExit(f"no strivane/_strivane*.so in {folder}")
    spec = importlib.util.spec_from_file_location("_strivane", paths[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def in_memory(repetitions, others):
    source = picture(3000, 4000)
    warm = np.empty_like(source)
    copy_target = np.empty_like(source)
    builds = [("", strivane)] + [(f" [{folder}]", load_build(folder)) for folder in others]
    works = [lambda: np.copyto(copy_target, source), source.copy]
    for _, module in builds:
        works += [lambda m=module: m.stripes(source, out=warm), lambda m=module: m.stripes(source),
                  # The engine's own order (blue first) spares the conversion of each row.
                  lambda m=module: m.stripes(source, out=warm, channel_order="bgr")]
    copyto, copy, *seconds = median_seconds(works, repetitions)
    for index, (name, _) in enumerate(builds):
        out, new, bgr = seconds[3 * index:3 * index + 3]
        report("stripes(out=warm), 4000 x 3000" + name, out, "numpy.copyto into warm", copyto, 1.5)
        report("stripes(), 4000 x 3000" + name, new, "array.copy()", copy, 1.5)
        report("stripes(out=warm, channel_order=bgr)" + name, bgr, "numpy.copyto into warm", copyto, 1.5)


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
    parser.add_argument("--also", action="append", default=[], metavar="FOLDER",
                        help="also time the module built in FOLDER, in turn with this one")
    arguments = parser.parse_args()
    in_memory(arguments.repetitions, arguments.also)
    if not arguments.skip_dask:
        on_dask(max(3, arguments.repetitions // 3), arguments.workers)


if __name__ == "__main__":
    main()
