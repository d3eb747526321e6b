// strivane-cli's usage and help, in the user's language: each paragraph and
// each option's description is a key of the message catalog; the options,
// metavariables and examples are never translated.
#include <algorithm>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "errors/errors.h"

namespace strivane::cli {

namespace {

// The help's layout: a paragraph is a catalog key whose lines the
// translation breaks where its language reads best; the code indents them.
// An option's description starts at kHelpColumn, beside its names when
// they leave room, else on the next line.
constexpr std::size_t kHelpColumn = 24;
// The section indent counts as well, so names of at most 20 characters (24 - 2 - 2) have the
// description beside them; one character more moves it to the next line.
constexpr std::size_t kHelpGap = 2;         // least room between names and description
// optionHelp puts these spaces before the names and helpText passes the same number for the
// paragraphs below a heading, so both start in one column. The headings themselves go through
// paragraph() without an indent and stay at the left edge.
constexpr std::size_t kSectionIndent = 2;   // paragraphs and options under a heading
// Not a catalog key. usageText takes its length in bytes as its width in columns, which holds
// while the name is plain ASCII: 12 characters, and one more for the space after them.
constexpr std::string_view kProgramName = "strivane-cli";

// `text`'s lines, each after `indent` spaces and ended by a line break.
std::string indentedLines(std::string_view text, std::size_t indent) {
  // Stays empty for an empty `text`: the loop then never runs, and neither spaces nor a line break
  // come out.
  std::string out;
  std::size_t start = 0;
  // With "a\nbc" and an indent of 2, the first round takes bytes 0 to 1 and the second 2 to 4,
  // giving "  a\n  bc\n"; `start` is then 5, past the end. A text that already ends in a line
  // break leaves `start` equal to its size, so no blank line is added after it.
  while (start < text.size()) {
    // find() gives npos when no line break is left; the smaller of the two is then the end of the
    // text, so a last line without a break is still taken whole.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // An empty line inside `text` is indented like the others, so it comes out as spaces and a
    // line break. The blank lines between the help's sections are therefore separate "\n" terms in
    // helpText, not part of a paragraph.
    out.append(indent, ' ');
    out.append(text.substr(start, end - start));
    out += '\n';
    start = end + 1;
  }
  // Ends with a line break whenever `text` holds at least one character, whether or not `text`
  // itself ended with one. helpText relies on this: it joins its pieces without looking at how
  // each ends.
  return out;
}

// A paragraph of help in the user's language.
std::string paragraph(const char* english, std::size_t indent = 0) { return indentedLines(translated(english), indent); }

// An option's names, untranslated, then its description in the user's
// language at the help's column.
std::string optionHelp(std::string_view names, const char* description) {
  // The parentheses matter: they ask for two spaces, a count and a character. With braces the
  // string would be made of the two characters themselves, the one of code 2 and a space.
  std::string out(kSectionIndent, ' ');
  out += names;
  // `out` already holds the indent here. "--mode rgb|cmy|none" makes it 21 long, and 21 + 2 fits
  // in 24; "--compression deflate|none" makes it 28, and the description goes below.
  if (out.size() + kHelpGap <= kHelpColumn) {
    // Fills up to the column rather than adding a fixed gap, so short and long names have their
    // descriptions aligned: 3 spaces follow the 21 characters of the --mode line. The test above
    // keeps the subtraction, which is unsigned, from going below zero.
    out.append(kHelpColumn - out.size(), ' ');
  } else {
    out += '\n';
    // The names keep their line to themselves, and the description starts at the column it would
    // have had beside them.
    out.append(kHelpColumn, ' ');
  }
  // Each line of the description is indented to the column, the first one too, although `out`
  // already stands at that column by now.
  const std::string lines = indentedLines(translated(description), kHelpColumn);
  // Drops the first line's indentation, which `out` has in place already, and keeps that of the
  // lines after it. The translated description must not be empty: `lines` would then be empty too,
  // and substr() throws std::out_of_range for a start past the end.
  return out + lines.substr(kHelpColumn);
}

// Columns `text` takes on a terminal: a character of three or four bytes
// (kana, kanji) takes two, any other one. Enough for the translations the
// catalog holds.
std::size_t displayWidth(std::string_view text) {
  // Three kana or kanji of three bytes each followed by ": " count 3 x 2 + 2 = 8 columns, where
  // size() would give 11 and push the lines below too far to the right.
  std::size_t width = 0;
  for (const char c : text) {
    // char may be signed, and a byte such as 0xE3 would then be negative and pass for ASCII in the
    // first test.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      // ASCII: one byte, one column.
      ++width;
    } else if (byte >= 0xE0) {
      // The first byte of a character of three or four bytes. This test has to come before the one
      // for 0xC0, which these bytes would pass as well.
      width += 2;
    } else if (byte >= 0xC0) {
      // The first byte of a two-byte character. The bytes from 0x80 to 0xBF, which continue a
      // character, match no branch: the whole character was counted at its first byte.
      ++width;
    }
  }
  return width;
}

}  // namespace

// Builds the synopses as one string that ends with a line break, with every line placed relative
// to the width of the translated word in front. helpText starts with the same text, so a new
// option needs its place in the synopses here and its description there.
std::string usageText() {
  // The synopses name options and metavariables only: nothing in them is
  // translated but the word before them, which sets their indentation.
  const std::string usage = translated("usage: ");
  // As many spaces as the translated word has columns, not bytes, so that the program's name
  // stands in the same column in each synopsis. The English "usage: " gives 7.
  const std::string synopsis = std::string(displayWidth(usage), ' ');
  // For the further lines of one synopsis: they start under its first option, past the program's
  // name and a space. In English that is 7 + 13 = 20 spaces.
  const std::string continued = synopsis + std::string(kProgramName.size() + 1, ' ');
  const std::string program = std::string(kProgramName) + " ";
  // Each piece ends its line and the indentation of the next follows at once: `continued` where
  // the same synopsis goes on, `synopsis` and `program` where another form of the command begins.
  return usage + program + "[--mode rgb|cmy|none] [--period TEXT] [--gap TEXT] [--thickness TEXT]\n" + continued +
         "[--red TEXT] [--green TEXT] [--blue TEXT] [--stripes SPEC]\n" + continued +
         "[--orientation vertical|horizontal] [--linear] [--edge white|inside]\n" + continued +
         "[--scale K] [--format FORMAT] [--quality N]\n" + continued +
         "[--compression deflate|none] [--max-memory SIZE] [-q] [--frame N]\n" + continued + "INPUT OUTPUT\n" +
         synopsis + program + "[options] [-j N] [--in-place] [--progress] --output-dir DIR INPUT...\n" + synopsis +
         program + "[options] --raw WIDTHxHEIGHT [--pixel-format rgb24|bgr24] INPUT OUTPUT\n" + synopsis + program +
         "--help | --version\n";
}

// Joins the synopses, paragraphs and option descriptions in the order they are shown. Each English
// text is the key its translation is found by, so a changed word or line break needs the same
// change in the catalog. The defaults and limits named in the texts are plain words, tied to no
// constant: a change of one in the code has to be repeated here.
std::string helpText() {
  // The pieces end with their own line break, so each separate "\n" term makes a blank line. The
  // command lines go to indentedLines directly, past the catalog; those under --raw are indented
  // to kHelpColumn because they carry on that option's description, which ends in "e.g.".
  return usageText() + "\n" +
         paragraph("Repaints a picture as a grid of cells, each cell three vertical stripes\n"
                   "carrying the cell's average red, green and blue, and saves it. A BMP file\n"
                   "saved as BMP is the same file the window's transform and save give.") +
         "\n" +
         optionHelp("--mode rgb|cmy|none",
                    "stripes in red, green and blue (rgb, the default), the\n"
                    "same averages against white (cmy), or no transform at\n"
                    "all (none: load and save, to convert or check a file)") +
         optionHelp("--period TEXT", "height of a cell in pixels (default 10)") +
         optionHelp("--gap TEXT",
                    "height of the background bands between rows of cells\n"
                    "(default 0: no bands)") +
         optionHelp("--thickness TEXT",
                    "width of one stripe in pixels; a cell is three stripes\n"
                    "wide (default 5)") +
         optionHelp("--red TEXT, --green TEXT, --blue TEXT",
                    "the background colour's channels (default 255 each);\n"
                    "transparent pixels read as this colour") +
         optionHelp("--output-dir DIR",
                    "write each INPUT under its own file name into DIR, which\n"
                    "must exist, in its own format unless --format is given\n"
                    "(which replaces the extension); failures are reported\n"
                    "and the rest go on") +
         optionHelp("-j N, --jobs N",
                    "with --output-dir: convert N files at a time (default:\n"
                    "as many as there are cores)") +
         optionHelp("--in-place",
                    "with --output-dir: let an output replace its input\n"
                    "(otherwise a batch that would write over any of its\n"
                    "inputs is refused before anything is written)") +
         optionHelp("--progress",
                    "with --output-dir and no terminal: a line per file\n"
                    "written (on a terminal a progress line is redrawn)") +
         optionHelp("-q, --quiet",
                    "no warnings (fields that paint nothing, a background\n"
                    "channel outside 0..255, what a replaced file lost)") +
         "\n" + paragraph("Formats:") +
         paragraph("INPUT may be BMP, PNG, JPEG, TIFF, WebP, GIF, HEIF (HEIC), AVIF or JPEG XL,\n"
                   "known by its first bytes, never its name: every PNG colour type and depth,\n"
                   "baseline and progressive JPEG (grey, colour, CMYK), TIFF strips and tiles\n"
                   "(every page), WebP lossy and lossless, GIF (every frame), HEIF and\n"
                   "AVIF (the primary picture), JPEG XL. 16-bit channels are rounded to 8 bits,\n"
                   "alpha and GIF transparency are laid over the background colour, the\n"
                   "picture is turned as its EXIF, TIFF, HEIF or JPEG XL orientation says, and\n"
                   "its ICC profile is copied to the output.",
                   kSectionIndent) +
         optionHelp("--format bmp|png|jpeg|tiff|webp|gif|avif|jxl",
                    "the output's format; otherwise OUTPUT's extension\n"
                    "decides (.bmp .png .jpg .jpeg .tif .tiff .webp .gif\n"
                    ".avif .jxl, any case; a name with no extension is\n"
                    "BMP); GIF keeps at most 256 colours, undithered") +
         optionHelp("--quality N",
                    "JPEG quality 1 to 100 (default 95, always 4:4:4 so\n"
                    "that one-pixel stripes stay sharp); for WebP, AVIF\n"
                    "and JPEG XL, makes it lossy at that quality\n"
                    "(default: lossless)") +
         optionHelp("--compression deflate|none", "TIFF compression (default deflate)") +
         paragraph("Animated GIF and WebP, and the pages of a TIFF file, go frame by frame,\n"
                   "each the whole canvas as shown: into GIF or WebP every frame with its\n"
                   "delay and the loop count, into TIFF every page; into another format the\n"
                   "first frame, with a warning of how many were left out.",
                   kSectionIndent) +
         optionHelp("--frame N", "only frame N (from 1) of an animation or TIFF file") +
         paragraph("INPUT - reads standard input; OUTPUT - writes standard output (with\n"
                   "--format).",
                   kSectionIndent) +
         paragraph("Large pictures stream a band of rows at a time in flat memory, with every\n"
                   "style: BMP, PNG (not interlaced), baseline JPEG, striped TIFF and GIF.\n"
                   "Progressive JPEG, interlaced PNG, tiled TIFF, interlaced GIF, WebP, HEIF,\n"
                   "AVIF, JPEG XL and orientations that turn or flip the picture upside down\n"
                   "need the whole picture in memory.") +
         "\n" + paragraph("Memory and damaged files:") +
         optionHelp("--max-memory SIZE",
                    "the most memory one picture may take, SIZE in bytes\n"
                    "or with a unit (512M, 4G; default 2G): whatever a\n"
                    "file makes the tool hold (a whole picture, its tiles\n"
                    "or canvases, a file read whole from a pipe, the\n"
                    "frames of --raw) counts against it, before any of it\n"
                    "is allocated. 2G reads every honest picture of 100\n"
                    "megapixels whole; streamed pictures take a few MiB\n"
                    "whatever their size.") +
         paragraph("A file is refused, never guessed at: data that end early or are corrupt\n"
                   "are an error, not grey or made-up pixels; a picture larger than its file\n"
                   "could hold is refused before it is read; a progressive JPEG of more than\n"
                   "500 scans is refused; PNG text and other chunks the tool does not use are\n"
                   "skipped, and the ICC profile is read up to 16 MiB.",
                   kSectionIndent) +
         "\n" + paragraph("Raw video frames:") +
         optionHelp("--raw WIDTHxHEIGHT",
                    "read packed 8-bit frames of this size from INPUT until\n"
                    "it ends, and write each transformed to OUTPUT, e.g.") +
         // The example is a command line: never translated.
         indentedLines("ffmpeg -i in.mp4 -f rawvideo -pix_fmt rgb24 - |\n"
                       "strivane-cli --raw 1920x1080 - - | ffmpeg -f rawvideo\n"
                       "-pix_fmt rgb24 -s 1920x1080 -i - out.mp4",
                       kHelpColumn) +
         optionHelp("--pixel-format rgb24|bgr24", "the frames' byte order (default rgb24)") +
         paragraph("A last frame cut short is an error that names it; with --scale K the frames\n"
                   "written are K times wider and higher.",
                   kSectionIndent) +
         "\n" + paragraph("Stripe styles (none of them given: exactly the window's picture):") +
         optionHelp("--stripes SPEC",
                    "the stripes of a cell, replacing those of --mode: a\n"
                    "preset (any order of rgb or of cmy: bgr, ymc, ...) or 2\n"
                    "to 4 terms CHANNEL:LOW-HIGH, comma-separated, CHANNEL\n"
                    "r, g or b and LOW, HIGH colours RRGGBB; a stripe runs\n"
                    "from LOW to HIGH as the cell's average of CHANNEL goes\n"
                    "from 0 to 255 (e.g. r:000000-ff0000,g:000000-00ff00)") +
         optionHelp("--orientation vertical|horizontal",
                    "horizontal: stripes lie across, cells are PERIOD wide\n"
                    "and the gap bands run down the picture") +
         optionHelp("--linear",
                    "average in linear light, so bright detail does not\n"
                    "darken") +
         optionHelp("--edge white|inside",
                    "cells past the right or bottom edge count the missing\n"
                    "pixels as white (white, the default) or average only\n"
                    "their pixels inside the picture (inside)") +
         optionHelp("--scale K",
                    "make the output K times larger, each source pixel K x K\n"
                    "(with --period 3 --thickness 1 --scale 3 every pixel\n"
                    "becomes one stripe triad)") +
         optionHelp("--help, --version", "show this help, or the version") + "\n" +
         paragraph("Each TEXT is read as the window reads its fields: a whole number, decimal or\n"
                   "hexadecimal ($ff, 0x1F), with nothing around it but leading spaces.") +
         paragraph("Exit status: 0 done; 1 an error, printed on standard error on one line\n"
                   "(OUTPUT is then left as it was); 2 wrong usage. A batch ends with a line\n"
                   "counting the files written and failed when any failed or on a terminal.") +
         paragraph("Messages are in English, or in the language of the locale (LC_ALL,\n"
                   "LC_MESSAGES, LANG) where a translation is installed (Japanese).") +
         "\n" +
         paragraph("OUTPUT is replaced only once the new file is whole and on disk: an error or\n"
                   "an interruption, even kill -9, leaves OUTPUT as it was and no partial file.\n"
                   "A replaced OUTPUT keeps its permissions, and its owner, group and extended\n"
                   "attributes where the user may set them (a warning says what was not kept).\n"
                   "Only where OUTPUT's directory takes no new file is a writable OUTPUT written\n"
                   "over in place: the room is reserved first, so a full disk still leaves it as\n"
                   "it was, but an interruption while writing leaves it partly written.") +
         "\n" + paragraph("Examples:") +
         // Command lines: never translated.
         indentedLines("strivane-cli --mode cmy --period 20 --thickness 4 portrait.jpg stripes.png\n"
                       "strivane-cli --stripes bgr --orientation horizontal --linear portrait.png across.webp\n"
                       "strivane-cli --period 3 --thickness 1 --scale 3 pixel-art.png triads.png\n"
                       "strivane-cli --format jpeg --quality 90 --output-dir out/ photos/*.jpg\n"
                       "some-program | strivane-cli --format png - - > stripes.png",
                       kSectionIndent);
}

}  // namespace strivane::cli
