#include "picture/bmp.h"

#include "errors/errors.h"

namespace strivane {

// The reader and writer follow; until then every file is refused.
Picture readBmpFile(const std::string&) { throw EInvalidGraphic(); }
Picture decodeBmp(std::span<const std::uint8_t>) { throw EInvalidGraphic(); }
std::vector<std::uint8_t> encodeBmp(const Picture&) { return {}; }
void writeBmpFile(const Picture&, const std::string&) { throw EWriteError(); }

}  // namespace strivane
