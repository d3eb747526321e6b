// What strivane.js calls in the WebAssembly module (web/api.js is the other
// side). Texts cross as UTF-8 bytes with their length; nothing thrown
// crosses into JavaScript: every failure is caught here and comes back as
// its text.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "web/glue.h"

namespace {

using strivane::web::HeldPicture;
using strivane::web::RunOptions;

// A picture held for one run after another, and what its last run gave.
struct Held {
  std::optional<HeldPicture> picture;
  std::string error;  // why it could not be held, or why the last run failed
  strivane::Colour background = 0;
  const strivane::web::RgbaPicture* result = nullptr;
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

// Room for `bytes` bytes of width x height RGBA pixels; null only when
// there is no memory for the answer itself, which otherwise holds the
// failure's text (sv_held_error) or the room to write (sv_held_rgba).
EMSCRIPTEN_KEEPALIVE Held* sv_held_new(std::size_t bytes, std::int32_t width, std::int32_t height) {
  auto* held = new (std::nothrow) Held;
  if (held == nullptr) return nullptr;
  try {
    held->picture.emplace(bytes, width, height);
  } catch (const std::exception& error) {
    held->error = strivane::errorText(error);
  }
  return held;
}

EMSCRIPTEN_KEEPALIVE std::uint8_t* sv_held_rgba(Held* held) { return held->picture->rgba().data(); }

// Once the pixels are written, before the first run.
EMSCRIPTEN_KEEPALIVE void sv_held_seal(Held* held) { held->picture->seal(); }

// Runs `options` on the held picture; returns the failure's text, empty
// after success.
EMSCRIPTEN_KEEPALIVE const char* sv_held_run(Held* held, const RunOptions* options) {
  held->error.clear();
  held->result = nullptr;
  try {
    const strivane::web::Run run = strivane::web::readRun(*options);
    held->background = run.fields.background;
    held->result = &held->picture->run(run);
  } catch (const std::exception& error) {
    held->error = strivane::errorText(error);
  }
  return held->error.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* sv_held_error(const Held* held) { return held->error.c_str(); }

// The last run's result; only after a run that succeeded.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* sv_held_pixels(const Held* held) { return held->result->pixels.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t sv_held_bytes(const Held* held) { return held->result->pixels.size(); }
EMSCRIPTEN_KEEPALIVE std::int32_t sv_held_width(const Held* held) { return held->result->width; }
EMSCRIPTEN_KEEPALIVE std::int32_t sv_held_height(const Held* held) { return held->result->height; }
EMSCRIPTEN_KEEPALIVE strivane::Colour sv_held_background(const Held* held) { return held->background; }
EMSCRIPTEN_KEEPALIVE void sv_held_free(Held* held) { delete held; }

}  // extern "C"
