#include "pair/picture_pair.h"

#include <utility>

#include "bmp/bmp.h"

namespace strivane {
namespace {

// Image1 follows its picture's size, except that an empty picture leaves
// the control as it was.
void followDisplayed(PicturePair& pair) {
  if (pair.displayed.width() > 0 && pair.displayed.height() > 0) {
    pair.controlWidth = pair.displayed.width();
    pair.controlHeight = pair.displayed.height();
  }
}

}  // namespace

void startUp(PicturePair& pair, std::span<const std::uint8_t> builtInBmp) {
  pair.displayed = decodeBmp(builtInBmp);
  followDisplayed(pair);
  formCreate(pair);
}

void formCreate(PicturePair& pair) { pair.reference = pair.displayed; }

void restore(PicturePair& pair) {
  pair.displayed = pair.reference;
  followDisplayed(pair);
}

void load(PicturePair& pair, const FileChooser& chooseFile) {
  if (const std::optional<std::string> name = chooseFile()) {
    // Read into a temporary picture first: a failed read leaves both
    // pictures as they were.
    Picture temporary = readBmpFile(*name);
    loadPicture(pair, std::move(temporary));
    return;
  }
  // A cancelled dialog still makes the displayed picture the new reference.
  pair.reference = pair.displayed;
}

void loadPicture(PicturePair& pair, Picture picture) {
  pair.displayed = std::move(picture);
  followDisplayed(pair);
  pair.reference = pair.displayed;
}

void save(const PicturePair& pair, const FileChooser& chooseFile) {
  // The copy is taken before the name is asked for.
  const Picture temporary = pair.displayed;
  if (const std::optional<std::string> name = chooseFile()) writeBmpFile(temporary, *name);
}

void transform(PicturePair& pair, StripeMode mode, const FieldTexts& fields, const StripeStyle& style) {
  // Whatever the transform painted stays, also when it fails part-way.
  struct Follow {
    PicturePair& pair;
    ~Follow() { followDisplayed(pair); }
  } follow{pair};
  stripeTransform(mode, pair.displayed, pair.controlWidth, pair.controlHeight, pair.reference, fields, style);
}

}  // namespace strivane
