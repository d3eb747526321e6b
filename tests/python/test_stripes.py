"""strivane.stripes(): hand-worked pictures, strivane-cli's results, views,
channel orders, out= and every refusal."""

import warnings

import numpy as np
import pytest

import strivane
from conftest import BUILTIN

# Styles the engine does not paint yet: stripePixels() refuses any but the
# default style (std::invalid_argument, a ValueError here). These tests say
# what the styles must give; once the engine paints them they pass, strict
# xfail turns that into a failure, and this mark comes off.


def rows(*pixels_by_row):
    return np.array(pixels_by_row, dtype=np.uint8)


R, G, B = (10, 0, 0), (0, 20, 0), (0, 0, 30)
BG = (1, 2, 3)

# Two cells of 2 rows x 3 columns (period 2, thickness 1). Cell 0 averages
# red (0+60+120+30+90+150)/6 = 75, green 10, blue 6/6 = 1; cell 1 is one colour.
TWO_CELLS = rows(
    [(0, 10, 0), (60, 10, 0), (120, 10, 0), (200, 100, 50), (200, 100, 50), (200, 100, 50)],
    [(30, 10, 0), (90, 10, 0), (150, 10, 6), (200, 100, 50), (200, 100, 50), (200, 100, 50)],
)
# 7 x 3 of (10, 20, 30) with period 4, gap 3 (h = 3/2 to even = 2): bands
# cover rows [4k - 2, 4k + 1), k = 0, 1, and RGB's extra k = 2 covers row 6.
# Cell row 1 reads rows 4..7, row 7 outside: red (9 x 10 + 3 x 255)/12 = 71.25
# -> 71, green 945/12 -> 79, blue 1035/12 -> 86.
SEVEN_ROWS = np.full((7, 3, 3), (10, 20, 30), dtype=np.uint8)
RGB_ROW_1 = [(10, 0, 0), (0, 20, 0), (0, 0, 30)]
RGB_ROW_5 = [(71, 0, 0), (0, 79, 0), (0, 0, 86)]
CMY_ROW_1 = [(10, 255, 255), (255, 20, 255), (255, 255, 30)]
CMY_ROW_5 = [(71, 255, 255), (255, 79, 255), (255, 255, 86)]
BANDS = [BG] * 3

HAND_WORKED = {
    "cell averages": (
        TWO_CELLS,
        {"period": 2, "thickness": 1},
        rows(*[[(75, 0, 0), (0, 10, 0), (0, 0, 1), (200, 0, 0), (0, 100, 0), (0, 0, 50)]] * 2),
    ),
    "cell averages against white": (
        TWO_CELLS,
        {"mode": "cmy", "period": 2, "thickness": 1},
        rows(*[[(75, 255, 255), (255, 10, 255), (255, 255, 1), (200, 255, 255), (255, 100, 255), (255, 255, 50)]] * 2),
    ),
    # 1 pixel of 6 reads inside: 5 x 255 / 6 = 212.5, rounded to even.
    "white outside, half to even": (rows([(0, 0, 0)]), {"period": 2, "thickness": 1}, rows([(212, 0, 0)])),
    "gap bands and RGB's extra band": (
        SEVEN_ROWS,
        {"period": 4, "gap": 3, "thickness": 1, "background": BG},
        rows(BANDS, RGB_ROW_1, BANDS, BANDS, BANDS, RGB_ROW_5, BANDS),
    ),
    "gap bands in CMY": (
        SEVEN_ROWS,
        {"mode": "cmy", "period": 4, "gap": 3, "thickness": 1, "background": BG},
        rows(BANDS, CMY_ROW_1, BANDS, BANDS, BANDS, CMY_ROW_5, CMY_ROW_5),
    ),
}


@pytest.mark.parametrize("picture, options, expected", HAND_WORKED.values(), ids=HAND_WORKED.keys())
def test_hand_worked_pictures_match_by_hand_and_cli(picture, options, expected, cli_stripes):
    np.testing.assert_array_equal(strivane.stripes(picture, **options), expected)
    np.testing.assert_array_equal(cli_stripes(picture, **options), expected)


CLI_OPTIONS = [
    {},
    {"mode": "cmy", "period": 20, "thickness": 4},
    {"period": 7, "gap": 3, "thickness": 2, "background": (0, 128, 255)},
    {"period": 10, "gap": 15},
    {"mode": "cmy", "period": 9, "gap": 12, "thickness": 3},
    {"period": 1, "thickness": 1},
    {"period": -7},
    {"period": -(2**31)},
    {"period": 2**31 - 1, "gap": 2**31 - 1},
    {"thickness": 2**31 - 1},
    {"thickness": -3},
    {"background": (256, -1, 7)},
]


@pytest.mark.parametrize("options", CLI_OPTIONS, ids=repr)
def test_builtin_picture_matches_cli(options, builtin, cli_stripes):
    np.testing.assert_array_equal(strivane.stripes(builtin, **options), cli_stripes(BUILTIN, **options))


def test_alpha_is_composited_over_the_background():
    # Over (10, 20, 30): alpha 0 gives the background, 255 the pixel, and
    # alpha 128 on black (b x 127 + 127) // 255: (5, 10, 15). Averages of
    # the three: (90, 95, 100). Every pixel of the result is opaque.
    picture = rows([(200, 100, 0, 0), (255, 255, 255, 255), (0, 0, 0, 128)])
    painted = strivane.stripes(picture, period=1, thickness=1, background=(10, 20, 30))
    np.testing.assert_array_equal(painted, rows([(90, 0, 0, 255), (0, 95, 0, 255), (0, 0, 100, 255)]))


VIEWS = {
    "rows of a wider picture": lambda big: big[3:50, 5:70],
    "rows bottom up": lambda big: big[::-1],
    "every other column": lambda big: big[:, ::2],
    "transposed": lambda big: big.transpose(1, 0, 2),
    "one row broadcast down": lambda big: np.broadcast_to(big[:1], big.shape),
    "colour channels of RGBA": lambda big: np.dstack([big, big[..., :1]])[..., :3],
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_views_give_what_their_copies_give(view, varied):
    picture = view(varied)
    expected = strivane.stripes(np.ascontiguousarray(picture), period=4, gap=1, thickness=2)
    np.testing.assert_array_equal(strivane.stripes(picture, period=4, gap=1, thickness=2), expected)
    np.testing.assert_array_equal(picture, view(varied))


@pytest.mark.parametrize("channels", [3, 4])
def test_bgr_is_rgb_reversed(channels, varied):
    picture = np.dstack([varied, varied[..., :1] ^ 0x5A])[..., :channels]
    swapped = np.ascontiguousarray(picture[..., [2, 1, 0, 3][:channels]])
    expected = strivane.stripes(picture, mode="cmy", background=(0, 99, 255))
    painted = strivane.stripes(swapped, mode="cmy", background=(0, 99, 255), channel_order="bgr")
    np.testing.assert_array_equal(painted, expected[..., [2, 1, 0, 3][:channels]])


# out as a view of a canvas: the canvas's extra rows and columns, and where
# out lies in it.
OUTS = {
    "a new array": ((0, 0), np.s_[:, :]),
    "rows inside a larger canvas": ((4, 9), np.s_[2:-2, 5:-4]),
    "rows bottom up": ((0, 0), np.s_[::-1, :]),
}


@pytest.mark.parametrize("margin, region", OUTS.values(), ids=OUTS.keys())
def test_out_is_filled_and_returned(margin, region, varied):
    height, width, channels = varied.shape
    canvas = np.full((height + margin[0], width + margin[1], channels), 7, np.uint8)
    out = canvas[region]
    assert strivane.stripes(varied, period=3, gap=1, out=out) is out
    np.testing.assert_array_equal(out, strivane.stripes(varied, period=3, gap=1))
    canvas[region] = 7
    assert (canvas == 7).all()


def test_out_with_alpha_takes_the_colours_and_opaque_alpha(varied):
    out = np.zeros((*varied.shape[:2], 4), np.uint8)
    strivane.stripes(varied, out=out)
    np.testing.assert_array_equal(out[..., :3], strivane.stripes(varied))
    assert (out[..., 3] == 255).all()


def test_integers_of_any_kind_within_32_bits(varied):
    expected = strivane.stripes(varied, period=7, background=(0, 1, 2))
    painted = strivane.stripes(varied, period=np.int64(7), background=np.array([0, 1, 2]))
    np.testing.assert_array_equal(painted, expected)


PICTURE = np.zeros((4, 6, 3), np.uint8)
READ_ONLY = np.zeros((4, 6, 3), np.uint8)
READ_ONLY.flags.writeable = False

REFUSALS = {
    "float pixels": (dict(array=PICTURE.astype(float)), TypeError, "uint8"),
    "two axes": (dict(array=PICTURE[..., 0]), ValueError, r"H x W x 3 or H x W x 4, not of shape \(4, 6\)"),
    "five channels": (dict(array=np.zeros((4, 6, 5), np.uint8)), ValueError, "H x W x 3"),
    "period 2**31": (dict(period=2**31), ValueError, "period must be an integer from -2147483648 to 2147483647"),
    "period below -2**31": (dict(period=-(2**31) - 1), ValueError, "period must be"),
    "gap past 64 bits": (dict(gap=2**70), ValueError, "gap must be"),
    "thickness as text": (dict(thickness="5"), TypeError, "thickness takes an integer, not str"),
    "period as float": (dict(period=10.0), TypeError, "period takes an integer"),
    "background of two": (dict(background=(1, 2)), ValueError, "background takes three integers"),
    "background of one number": (dict(background=255), TypeError, "background takes three integers"),
    "background green 2**31": (dict(background=(0, 2**31, 0)), ValueError, "background green must be"),
    "unknown mode": (dict(mode="rgbw"), ValueError, 'mode takes "rgb", "cmy", not "rgbw"'),
    "unknown orientation": (dict(orientation="diagonal"), ValueError, "orientation takes"),
    "unknown edge": (dict(edge="outside"), ValueError, "edge takes"),
    "unknown channel order": (dict(channel_order="grb"), ValueError, "channel_order takes"),
    "bad stripe SPEC": (dict(stripes="rgbx"), ValueError, '"rgbx" is not a preset'),
    "one stripe": (dict(stripes="r:000000-ff0000"), ValueError, "2 to 4 terms, not 1"),
    "scale 0": (dict(scale=0), ValueError, "scale must be at least 1"),
    # A ValueError naming the argument, still caught as ZeroDivisionError.
    "period 0": (dict(period=0), strivane.DivisionByZeroError, "^period: 0 divides by zero$"),
    "thickness 0": (dict(thickness=0), ValueError, "^thickness: 0 divides by zero$"),
    "period and thickness 0": (dict(period=0, thickness=0), ZeroDivisionError, "^period: "),
    # One line, never the array's numbers.
    "unknown keyword": (dict(colour=1), TypeError, "^stripes\\(\\) got an unexpected keyword argument 'colour'$"),
    "out of another size": (dict(out=np.zeros((4, 7, 3), np.uint8)), ValueError, "out must be 4 x 6 x 3 or x 4"),
    "out of floats": (dict(out=np.zeros((4, 6, 3))), TypeError, "out must hold uint8"),
    "read-only out": (dict(out=READ_ONLY), ValueError, "out is read-only"),
    "out spread out": (dict(out=np.zeros((4, 12, 3), np.uint8)[:, ::2]), ValueError, "packed"),
    "out is the array": (dict(out=PICTURE), ValueError, "out shares memory with the array"),
}


@pytest.mark.parametrize("arguments, error, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals(arguments, error, message):
    arguments = {"array": PICTURE, **arguments}
    with pytest.raises(error, match=message):
        strivane.stripes(arguments.pop("array"), **arguments)


def test_a_wrong_argument_is_one_line():
    big = np.zeros((100, 100, 3), np.uint8)
    for call in (lambda: strivane.stripes(big, colour=1), lambda: strivane.stripes(big, big)):
        with pytest.raises(TypeError) as raised:
            call()
        assert "\n" not in str(raised.value) and len(str(raised.value)) < 200, str(raised.value)


WARNINGS = {
    "negative period": (dict(period=-5), "period -5 is negative: no cell is painted, the output is all background"),
    "negative thickness": (dict(thickness=-3), "thickness -3 is negative: no stripe is painted"),
    "gap as tall as the period": (dict(gap=10), "gap 10 is not less than period 10: the gap bands hide the cells"),
    "background wraps": (dict(background=(256, 0, -1)), "background red 256 lies outside 0..255 and wraps to 0"),
}


@pytest.mark.parametrize("arguments, message", WARNINGS.values(), ids=WARNINGS.keys())
def test_outputs_nobody_wants_are_warned_of(arguments, message):
    with pytest.warns(strivane.StrivaneWarning, match=message):
        strivane.stripes(PICTURE, **arguments)


def test_usual_options_warn_of_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        strivane.stripes(PICTURE, period=3, gap=2, background=(0, 128, 255))


def test_a_refused_out_is_left_as_it_was():
    out = np.full((4, 6, 3), 9, np.uint8)
    with pytest.raises(ZeroDivisionError):
        strivane.stripes(PICTURE, period=0, out=out)
    assert (out == 9).all()


def test_help_shows_the_documentation():
    assert "Repaints a picture as a grid of cells" in strivane.stripes.__doc__
    assert "channel_order: str = 'rgb'" in strivane.stripes.__doc__


# ---------------------------------------------------------------------------
# Stripe styles, each against its definition.


@pytest.mark.parametrize("mode", ["rgb", "cmy"])
def test_style_mode_presets_as_stripes_paint_the_mode(mode, varied):
    painted = strivane.stripes(varied, mode=mode, stripes=mode)
    np.testing.assert_array_equal(painted, strivane.stripes(varied, mode=mode))


def test_style_reversed_preset_reverses_each_cells_stripes(builtin):
    # 510 columns are 34 whole cells of 3 x 5.
    cells = strivane.stripes(builtin).reshape(637, 34, 3, 5, 3)
    expected = cells[:, :, ::-1].reshape(builtin.shape)
    np.testing.assert_array_equal(strivane.stripes(builtin, stripes="bgr"), expected)


def test_style_two_terms_make_cells_two_stripes_wide():
    picture = np.full((1, 2, 3), (10, 20, 30), np.uint8)
    painted = strivane.stripes(picture, period=1, thickness=1, stripes="r:000000-ff0000,g:000000-00ff00")
    np.testing.assert_array_equal(painted, rows([(10, 0, 0), (0, 20, 0)]))


def test_style_horizontal_is_the_transposed_transform(varied):
    options = {"period": 4, "gap": 1, "thickness": 2}
    expected = strivane.stripes(varied.transpose(1, 0, 2), **options).transpose(1, 0, 2)
    np.testing.assert_array_equal(strivane.stripes(varied, orientation="horizontal", **options), expected)


def test_style_edge_inside_averages_pixels_inside_only():
    # With edge="white" this cell reads (40 + 5 x 255) / 6 -> 219.
    painted = strivane.stripes(rows([(40, 80, 120)]), period=2, thickness=1, edge="inside")
    np.testing.assert_array_equal(painted, rows([(40, 0, 0)]))


def test_style_linear_light_averages_brighter():
    # Black and two whites: 170 averaged as stored values, above 200 in
    # linear light for any usual transfer curve.
    picture = rows([(0, 0, 0), (255, 255, 255), (255, 255, 255)])
    assert strivane.stripes(picture, period=1, thickness=1, linear=True)[0, 0, 0] > 200


def test_style_scale_counts_each_pixel_k_by_k(varied):
    enlarged = np.repeat(np.repeat(varied, 3, axis=0), 3, axis=1)
    np.testing.assert_array_equal(strivane.stripes(varied, scale=3), strivane.stripes(enlarged))
