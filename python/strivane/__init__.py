"""Strivane's stripe engine on numpy arrays and picture files.

    import strivane
    picture = strivane.load("portrait.jpg")            # H x W x 3 uint8, red first
    striped = strivane.stripes(picture, mode="cmy", period=20, thickness=4)
    strivane.save("stripes.png", striped)

load() and save() read and write BMP, PNG, JPEG, TIFF and WebP files.
stripes() takes the command line's options; stripes_file() converts a file
as strivane-cli does; strivane.dask.stripes() transforms a Dask array block
by block with the same result as the whole picture.
"""

import functools
import re

from . import _strivane
from ._strivane import DivisionByZeroError, StrivaneWarning, __version__

__all__ = [
    "__version__",
    "load",
    "save",
    "stripes",
    "stripes_file",
    "dask",
    "DivisionByZeroError",
    "StrivaneWarning",
]


def _keywords(function):
    """The keyword names of an extension function, from its signature line."""
    signature = (function.__doc__ or "").split("\n", 1)[0]
    return set(re.findall(r"(\w+): ", signature))


def _one_line_type_errors(function):
    """`function` raising one line for arguments it cannot take.

    The extension's own TypeError lists every overload and the repr of each
    argument given: for an array, dozens of lines of numbers.
    """
    name = function.__name__
    keywords = _keywords(function)

    @functools.wraps(function)
    def wrapper(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except TypeError as error:
            if "incompatible function arguments" not in str(error):
                raise
            unknown = sorted(set(kwargs) - keywords)
            if unknown:
                message = f"{name}() got an unexpected keyword argument {unknown[0]!r}"
            else:
                given = [type(arg).__name__ for arg in args]
                given += [f"{key}={type(value).__name__}" for key, value in kwargs.items()]
                message = f"{name}() cannot take ({', '.join(given)}): see help(strivane.{name})"
            raise TypeError(message) from None

    return wrapper


load = _one_line_type_errors(_strivane.load)
save = _one_line_type_errors(_strivane.save)
stripes = _one_line_type_errors(_strivane.stripes)
stripes_file = _one_line_type_errors(_strivane.stripes_file)


def __getattr__(name):
    # strivane.dask imports Dask, which only its users should pay for.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
