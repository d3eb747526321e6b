"""Strivane's stripe engine on numpy arrays and picture files.

    import strivane
    picture = strivane.load("portrait.jpg")            # H x W x 3 uint8, red first
    striped = strivane.stripes(picture, mode="cmy", period=20, thickness=4)
    strivane.save("stripes.png", striped)

load() and save() read and write BMP, PNG, JPEG, TIFF, WebP, GIF, AVIF and
JPEG XL files; load() reads HEIF (HEIC) files too, load(frame=N) and
load_frames() the frames of animated GIF and WebP files.
stripes() takes the command line's options; stripes_file() converts a file
as strivane-cli does; strivane.dask.stripes() transforms a Dask array block
by block with the same result as the whole picture.
"""

from ._strivane import __version__, load, load_frames, save, stripes, stripes_file

__all__ = ["__version__", "load", "load_frames", "save", "stripes", "stripes_file", "dask"]


def __getattr__(name):
    # strivane.dask imports Dask, which only its users should pay for.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
