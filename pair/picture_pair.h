// The picture pair: the displayed picture (shown by Image1) and the reference
// picture (held by the hidden Image2), and the commands that move pictures
// between them, into them from BMP files and out of them into BMP files.
//
// The window and the command-line tool run these same functions. None of
// them catches an error: a failure ends the command where it arises.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "picture/picture.h"
#include "render/render.h"

namespace strivane {

struct PicturePair {
  Picture displayed;  // Image1's picture
  Picture reference;  // Image2's picture
  // Image1's size. It follows the displayed picture's size whenever that
  // picture changes and is not empty; an empty picture leaves it as it was.
  std::int32_t controlWidth = 0;
  std::int32_t controlHeight = 0;
};

// Asks the user for a file name: the full path, or nullopt when the dialog
// was cancelled.
using FileChooser = std::function<std::optional<std::string>()>;

// Start-up: reads the built-in picture (a complete BMP file) into the
// displayed picture, then runs formCreate().
void startUp(PicturePair& pair, std::span<const std::uint8_t> builtInBmp);

// The start-up copy: the reference picture becomes a copy of the displayed one.
void formCreate(PicturePair& pair);

// Restore: the displayed picture becomes a copy of the reference picture.
void restore(PicturePair& pair);

// Load: asks for a name; when one is given, reads that BMP file and makes
// the displayed picture a copy of it; then, whether or not a file was read,
// the reference picture becomes a copy of the displayed one. When reading
// fails, the error escapes and both pictures stay as they were.
void load(PicturePair& pair, const FileChooser& chooseFile);

// Load with the picture already read (the command-line tool reads its
// files itself): the displayed picture becomes `picture`, then the reference
// picture a copy of it.
void loadPicture(PicturePair& pair, Picture picture);

// Save: copies the displayed picture, asks for a name, and when one is given
// writes the copy there as BMP. Neither picture changes.
void save(const PicturePair& pair, const FileChooser& chooseFile);

// A stripe transform of the pair with the fields' current texts: reads the
// reference picture, paints the displayed picture at Image1's size.
// A `style` other than the default (the command line's) styles the stripes
// as stripeTransform() says.
void transform(PicturePair& pair, StripeMode mode, const FieldTexts& fields, const StripeStyle& style = {});

}  // namespace strivane
