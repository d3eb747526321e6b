// What strivane.js calls in the WebAssembly module (web/api.js is the other
// side). Texts cross as UTF-8 bytes with their length; nothing thrown
// crosses into JavaScript: every failure is caught here and comes back as
// its text.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "web/glue.h"

namespace {

using strivane::web::RgbaPicture;
using strivane::web::RunOptions;

// The outcome of one run: a picture, or the text of its failure.
struct Outcome {
  std::string error;
  RgbaPicture picture;
  strivane::Colour background = 0;
};

// The text returned by the last call that returns one; stays valid until the next.
std::string lastText;

const char* text(std::string value) {
  lastText = std::move(value);
  return lastText.c_str();
}

}  // namespace

extern "C" {

// The text of a failed allocation, for one JavaScript makes.
EMSCRIPTEN_KEEPALIVE const char* sv_out_of_memory_text() { return text(strivane::errorText(std::bad_alloc())); }

EMSCRIPTEN_KEEPALIVE RunOptions* sv_options_new() { return new (std::nothrow) RunOptions; }

EMSCRIPTEN_KEEPALIVE void sv_options_free(RunOptions* options) { delete options; }

// Sets an option; returns null, or the text of wrong usage.
EMSCRIPTEN_KEEPALIVE const char* sv_options_set(RunOptions* options, const char* name, std::size_t nameLength,
                                                const char* value, std::size_t valueLength) {
  try {
    strivane::web::setOption(*options, std::string_view(name, nameLength), std::string(value, valueLength));
    return nullptr;
  } catch (const std::exception& error) {
    return text(strivane::errorText(error));
  }
}

// The text option `name` fails with on its own; empty when it reads well.
EMSCRIPTEN_KEEPALIVE const char* sv_option_problem(const RunOptions* options, const char* name,
                                                   std::size_t nameLength) {
  return text(strivane::web::optionProblem(*options, std::string_view(name, nameLength)));
}

// Runs `options` on `bytes` bytes of RGBA pixels; null only when there is
// no memory for the outcome itself.
EMSCRIPTEN_KEEPALIVE Outcome* sv_stripes(const RunOptions* options, const std::uint8_t* rgba, std::size_t bytes,
                                         std::int32_t width, std::int32_t height) {
  auto* outcome = new (std::nothrow) Outcome;
  if (outcome == nullptr) return nullptr;
  try {
    const strivane::web::Run run = strivane::web::readRun(*options);
    outcome->background = run.fields.background;
    outcome->picture = strivane::web::stripeRgba(run, {rgba, bytes}, width, height);
  } catch (const std::exception& error) {
    outcome->error = strivane::errorText(error);
  }
  return outcome;
}

// The failure's text, empty after success.
EMSCRIPTEN_KEEPALIVE const char* sv_outcome_error(const Outcome* outcome) { return outcome->error.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* sv_outcome_pixels(const Outcome* outcome) {
  return outcome->picture.pixels.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t sv_outcome_bytes(const Outcome* outcome) { return outcome->picture.pixels.size(); }
EMSCRIPTEN_KEEPALIVE std::int32_t sv_outcome_width(const Outcome* outcome) { return outcome->picture.width; }
EMSCRIPTEN_KEEPALIVE std::int32_t sv_outcome_height(const Outcome* outcome) { return outcome->picture.height; }
EMSCRIPTEN_KEEPALIVE strivane::Colour sv_outcome_background(const Outcome* outcome) { return outcome->background; }
EMSCRIPTEN_KEEPALIVE void sv_outcome_free(Outcome* outcome) { delete outcome; }

}  // extern "C"
