"""The stripe engine on Dask arrays, block by block, with the whole picture's result.

    import dask.array as da
    import strivane.dask
    picture = da.from_array(strivane.load("portrait.bmp"), chunks=(256, 256, 3))
    striped = strivane.dask.stripes(picture, period=20, thickness=4)
    strivane.save("stripes.bmp", striped.compute())

    # Many files, a task each, on whatever cluster the Client reaches:
    results = strivane.dask.stripes_files(paths, "out", format="webp", period=20)
    failed = [result for result in results if result.error is not None]

stripes() moves only the chunk edges that do not fall on cell boundaries, to
the nearest boundary, then runs strivane.stripes() on each block.

Why blocks whose edges are cell boundaries give the whole picture's result.
Let P be the period, G the gap, T the thickness and C the stripes of a cell
(a cell is C x T columns wide), with P >= 1, T >= 1, G >= 0 and no position
in the picture reaching 2**31 (otherwise stripes() takes the array as one
block). A block covers rows [a, b) and columns [l, r), a and b multiples of
P or b the picture's height, l and r multiples of C x T or r its width.
- Cells. Cell row k reads and paints rows [kP, kP + P), cell j columns
  [jCT, jCT + CT). In the block these are the picture's cell row a/P + k and
  cell l/CT + j, over the same pixels. A cell of the block lies wholly inside
  it unless it reaches past the block's right or bottom edge; such an edge is
  either a cell boundary, so that the cell past it reads and paints nothing,
  or the picture's own edge, where the whole picture counts the same pixels
  outside (as white, or not at all with edge="inside"). So every cell
  averages the same pixels in the block as in the whole picture.
- Gap bands. Band k covers rows [kP - h, kP - h + G), h being G / 2 rounded
  half to even (0 <= h <= G), for k = 0 .. n, and one more in RGB, with
  n = height // P. When G < P, both h and G - h are below P, so the bands that
  touch [a, b) are those of k = a/P .. b/P: the block lays them as its own
  0 .. (b - a)/P, on the same rows, and its extra RGB band starts below b.
  When G >= P, the bands join into one run that covers every row of an inner
  block, in the block (its band 0 starts at -h <= 0, its band (b - a)/P ends
  at b - a - h + G >= b - a) as in the picture (b <= nP); the last block ends
  where the picture does and lays the picture's last bands.
- Alpha is composited pixel by pixel, and every pixel of the result is
  painted by the cell or band over it alone.
orientation="horizontal" is the transform of the transposed picture: the
same holds with rows and columns swapped, so row edges go on multiples of
C x T and column edges on multiples of P. scale=K makes each block's result
K times larger; edges on multiples of P and C x T in the picture stay cell
boundaries whether the fields count the picture's pixels or the result's.
"""

from __future__ import annotations

import dataclasses
import itertools
import os
import pathlib
from typing import Any, Sequence, Tuple

import dask
import dask.array as da
import numpy as np
from dask.array.core import normalize_chunks

from . import _strivane

Chunks = Tuple[Tuple[int, ...], Tuple[int, ...], Tuple[int, ...]]

# Positions in the engine are 32-bit values: a picture whose cells or bands
# reach past this is left whole, where the engine's own arithmetic holds.
_INT32_MAX = 2**31 - 1


def _pitches(shape: Sequence[int], options: dict[str, Any]) -> tuple[int, int] | None:
    """The spacing of cell boundaries down the rows and across the columns,
    or None when the picture must stay one block."""
    cell = _strivane._cell_geometry(**options)
    period, gap, thickness = cell["period"], cell["gap"], cell["thickness"]
    cell_width = cell["stripes_per_cell"] * thickness
    if period < 1 or thickness < 1 or gap < 0:
        return None
    # The engine may count positions in the result's pixels: bound those.
    height, width = (shape[0] * cell["scale"], shape[1] * cell["scale"])
    if cell["horizontal"]:
        height, width = width, height
    if (height // period + 2) * period + gap > _INT32_MAX or (width // cell_width + 1) * cell_width > _INT32_MAX:
        return None
    return (cell_width, period) if cell["horizontal"] else (period, cell_width)


def _aligned(sizes: Sequence[int], pitch: int) -> tuple[int, ...]:
    """Chunk sizes along one axis with each edge not on a multiple of
    `pitch` moved to the nearest one; edges already there stay."""
    total = sum(sizes)
    edges = set()
    for edge in itertools.accumulate(sizes[:-1]):
        if edge % pitch:
            edge = (edge + pitch // 2) // pitch * pitch
        if 0 < edge < total:
            edges.add(edge)
    bounds = [0, *sorted(edges), total]
    return tuple(end - begin for begin, end in zip(bounds, bounds[1:]))


def aligned_chunks(shape: Sequence[int], chunks: Any = "auto", **options: Any) -> Chunks:
    """The chunks of an H x W x 3 (or x 4) array that stripes() uses as they are.

    `chunks` is any chunk layout Dask takes ("auto", a block shape,
    explicit sizes); the answer is the same chunks with every edge that is
    not a cell boundary moved to the nearest one, and all channels in one
    chunk. Pass it to dask.array.from_zarr (or rechunk once) to make
    stripes() rechunk nothing. Options are those of strivane.stripes();
    when a field is not positive (period, thickness) or negative (gap), or
    the cells reach past 32-bit positions, the answer is one block, and
    stripes() then works on the whole picture at once.

    Raises what strivane.stripes() raises for a bad option.
    """
    if len(shape) != 3:
        raise ValueError(f"a picture is H x W x 3 or H x W x 4, not of shape {tuple(shape)}")
    rows, columns, channels = normalize_chunks(chunks, tuple(shape), dtype=np.uint8)
    pitches = _pitches(shape, options)
    if pitches is None:
        return ((shape[0],), (shape[1],), (shape[2],))
    return (_aligned(rows, pitches[0]), _aligned(columns, pitches[1]), (shape[2],))


def _stripes_block(block: np.ndarray, options: dict[str, Any]) -> np.ndarray:
    return _strivane.stripes(block, **options)


def stripes(darray: da.Array, **options: Any) -> da.Array:
    """strivane.stripes() on a Dask array: exactly the whole picture's result.

    darray: H x W x 3 or H x W x 4 uint8, chunked in any way. Options are
    those of strivane.stripes() but `out`. Nothing is computed here; the
    options are checked at once, the pixels when the result is computed.

    Blocks are independent once their edges fall on cell boundaries (the
    module's documentation proves it): rows on multiples of the period and
    columns on multiples of the cell width (three thicknesses, or as many as
    the stripes SPEC has), whatever the gap. Chunks already there are used as
    they are (see aligned_chunks()); an edge elsewhere moves to the nearest
    boundary. What that costs:
    - each chunk next to a moved edge is copied once into its new shape, and
      a chunk smaller than half a cell is merged into a neighbour;
    - a period or cell wider than the chunks makes blocks as tall or wide as
      a cell, so a 4000-row period on 512-row chunks works 4000 rows at once;
    - orientation="horizontal" swaps the axes: row edges on multiples of the
      cell width, column edges on multiples of the period. Pictures stored in
      full-width bands are then cut only where their row edges are not on
      cell widths, as before; pictures stored in narrow columns have their
      column edges moved to multiples of the period;
    - edge="inside" and linear change nothing here: the cells at the
      picture's edge are only ever in the last blocks, as in the whole;
    - scale=K makes each block of the result K x K times the block's pixels;
    - with a period or thickness below 1, a negative gap, or cells reaching
      past 32-bit positions, the whole picture is one block, in one worker's
      memory, and the engine decides what such fields paint.
    """
    if darray.ndim != 3:
        raise ValueError(f"a picture is H x W x 3 or H x W x 4, not of shape {darray.shape}")
    scale = _strivane._cell_geometry(**options)["scale"]
    chunks = aligned_chunks(darray.shape, darray.chunks, **options)
    if chunks != darray.chunks:
        darray = darray.rechunk(chunks)
    result_chunks = (tuple(size * scale for size in chunks[0]), tuple(size * scale for size in chunks[1]), chunks[2])
    return darray.map_blocks(
        _stripes_block,
        options=options,
        dtype=np.uint8,
        chunks=result_chunks,
        meta=np.empty((0, 0, 0), dtype=np.uint8),
    )


# The extension --output-dir gives each format named.
_EXTENSIONS = {
    "bmp": ".bmp",
    "png": ".png",
    "jpeg": ".jpg",
    "jpg": ".jpg",
    "tiff": ".tif",
    "tif": ".tif",
    "webp": ".webp",
    "gif": ".gif",
    "avif": ".avif",
    "jxl": ".jxl",
}


@dataclasses.dataclass(frozen=True)
class FileResult:
    """What became of one input of stripes_files(): its output's path, and
    the error that stopped it (None when it was written)."""

    input: str
    output: str
    error: BaseException | None = None


def output_path(input: Any, output_dir: Any, format: str | None = None) -> str:
    """Where stripes_files() writes `input`: under its own file name in
    `output_dir`, its extension replaced by `format`'s when one is given,
    as `strivane-cli --output-dir` names it."""
    name = pathlib.PurePath(os.fsdecode(input)).name
    if format is not None:
        extension = _EXTENSIONS.get(format.lower())
        if extension is None:
            raise ValueError(f'format takes {", ".join(sorted(set(_EXTENSIONS)))}, not "{format}"')
        name = str(pathlib.PurePath(name).with_suffix(extension))
    return os.path.join(os.fsdecode(output_dir), name)


def _convert_file(input: str, output: str, options: dict[str, Any]) -> FileResult:
    try:
        _strivane.stripes_file(input, output, **options)
    except Exception as error:  # each file's failure is its own result
        return FileResult(input, output, error)
    return FileResult(input, output)


def stripes_files(inputs: Sequence[Any], output_dir: Any, **options: Any) -> list[FileResult]:
    """Converts every file of `inputs` into `output_dir` on the current Dask
    scheduler (a distributed Client's cluster when one is active), one task
    per file through strivane.stripes_file() with `options`.

    Each output is named as `strivane-cli --output-dir` names it
    (output_path()); `output_dir` must exist where the workers run. Returns a
    FileResult per input, in order: a file that fails gives its error
    without stopping the others. Raises ValueError, before any task runs,
    when two inputs would be written to the same file.
    """
    paths = [os.fsdecode(path) for path in inputs]
    outputs = [output_path(path, output_dir, options.get("format")) for path in paths]
    seen: dict[str, str] = {}
    for path, output in zip(paths, outputs):
        if output in seen:
            raise ValueError(f"{seen[output]} and {path} would be written to the same file {output}")
        seen[output] = path
    tasks = [
        dask.delayed(_convert_file, pure=False)(path, output, options, dask_key_name=f"stripes_file-{i}")
        for i, (path, output) in enumerate(zip(paths, outputs))
    ]
    return list(dask.compute(*tasks))
