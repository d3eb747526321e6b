from os import PathLike
from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import dask as dask

__version__: str

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Pixels = npt.NDArray[np.uint8]

def stripes(
    array: _Pixels,
    *,
    mode: Literal["rgb", "cmy"] = "rgb",
    period: int = 10,
    gap: int = 0,
    thickness: int = 5,
    background: tuple[int, int, int] = (255, 255, 255),
    stripes: Optional[str] = None,
    orientation: Literal["vertical", "horizontal"] = "vertical",
    linear: bool = False,
    edge: Literal["white", "inside"] = "white",
    scale: int = 1,
    channel_order: Literal["rgb", "bgr"] = "rgb",
    out: Optional[_Pixels] = None,
) -> _Pixels: ...
def stripes_file(
    input: _Path,
    output: _Path,
    *,
    mode: Literal["rgb", "cmy", "none"] = "rgb",
    period: int = 10,
    gap: int = 0,
    thickness: int = 5,
    background: tuple[int, int, int] = (255, 255, 255),
    stripes: str | None = None,
    orientation: Literal["vertical", "horizontal"] = "vertical",
    linear: bool = False,
    edge: Literal["white", "inside"] = "white",
    scale: int = 1,
    format: Optional[Literal["bmp", "png", "jpeg", "tiff", "webp"]] = None,
    quality: Optional[int] = None,
    compression: Optional[Literal["deflate", "none"]] = None,
) -> None: ...
def load(path: _Path, *, background: tuple[int, int, int] = (255, 255, 255)) -> _Pixels: ...
def save(
    path: _Path,
    array: _Pixels,
    *,
    format: Optional[Literal["bmp", "png", "jpeg", "tiff", "webp"]] = None,
    quality: Optional[int] = None,
    compression: Optional[Literal["deflate", "none"]] = None,
) -> None: ...

class StrivaneWarning(UserWarning): ...
class DivisionByZeroError(ValueError, ZeroDivisionError): ...
