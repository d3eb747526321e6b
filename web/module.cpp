// What strivane.js calls in the WebAssembly module (web/api.js is the other
// side). Texts cross as UTF-8 bytes with their length; nothing thrown
// crosses into JavaScript: every failure is caught here and comes back as
// a Problem in JSON: {"option", "text", "window", "line"} (web/glue.h).
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/errors.h"
#include "web/glue.h"

namespace {

using strivane::web::HeldPicture;
using strivane::web::Problem;
using strivane::web::RunOptions;

// The largest result the page holds: the engine's memory is 32-bit (at
// most 4 GiB, the result one block of RGBA in it, copied out once more to
// be shown), and Chromium's canvas holds at most 2^28 pixels, 65535 a side.
constexpr strivane::web::ResultLimit kPageLimit{std::uint64_t{1} << 28, 65535};

// `value` as a JSON string.
std::string json(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json(const Problem& problem) {
  return "{\"option\":" + json(problem.option) + ",\"text\":" + json(problem.text) +
         ",\"window\":" + json(problem.window) + ",\"line\":" + json(problem.line) + "}";
}

std::string problemJson(const std::exception& error) { return json(strivane::web::problemOf(error)); }

// A picture held for one run after another, and what its last run gave.
struct Held {
  std::optional<HeldPicture> picture;
  std::string error;  // why it could not be held (a Problem in JSON), empty when it is
  std::string outcome;  // the last run's {"problem": Problem or null, "warnings": [{"option", "text"}]}
  strivane::Colour background = 0;
  const strivane::web::RgbaPicture* result = nullptr;
};

// A run's outcome when there is no memory to write one.
constexpr const char* kNoMemoryOutcome =
    "{\"problem\":{\"option\":\"scale\",\"text\":\"out of memory\",\"window\":\"メモリが足りません.\","
    "\"line\":\"out of memory\"},\"warnings\":[]}";

// The text returned by the last call that returns one; stays valid until the next.
std::string lastText;

const char* text(std::string value) {
  lastText = std::move(value);
  return lastText.c_str();
}

}  // namespace

extern "C" {

// The Problem of a failed allocation, for one JavaScript makes.
EMSCRIPTEN_KEEPALIVE const char* sv_out_of_memory_text() { return text(problemJson(std::bad_alloc())); }

EMSCRIPTEN_KEEPALIVE RunOptions* sv_options_new() { return new (std::nothrow) RunOptions; }

EMSCRIPTEN_KEEPALIVE void sv_options_free(RunOptions* options) { delete options; }

// Sets an option; returns null, or the Problem of wrong usage.
EMSCRIPTEN_KEEPALIVE const char* sv_options_set(RunOptions* options, const char* name, std::size_t nameLength,
                                                const char* value, std::size_t valueLength) {
  try {
    strivane::web::setOption(*options, std::string_view(name, nameLength), std::string(value, valueLength));
    return nullptr;
  } catch (const std::exception& error) {
    return text(problemJson(error));
  }
}

// The Problem option `name` has on its own; empty when it reads well.
EMSCRIPTEN_KEEPALIVE const char* sv_option_problem(const RunOptions* options, const char* name,
                                                   std::size_t nameLength) {
  const auto problem = strivane::web::optionProblem(*options, std::string_view(name, nameLength));
  return text(problem ? json(*problem) : std::string());
}

// Room for `bytes` bytes of width x height RGBA pixels; null only when
// there is no memory for the answer itself, which otherwise holds the
// failure's Problem (sv_held_error) or the room to write (sv_held_rgba).
EMSCRIPTEN_KEEPALIVE Held* sv_held_new(std::size_t bytes, std::int32_t width, std::int32_t height) {
  auto* held = new (std::nothrow) Held;
  if (held == nullptr) return nullptr;
  try {
    held->picture.emplace(bytes, width, height, kPageLimit);
  } catch (const std::exception& error) {
    Problem problem = strivane::web::problemOf(error);
    problem.option = "file";  // the picture itself is too large
    held->error = json(problem);
  }
  return held;
}

EMSCRIPTEN_KEEPALIVE std::uint8_t* sv_held_rgba(Held* held) { return held->picture->rgba().data(); }

// Once the pixels are written, before the first run.
EMSCRIPTEN_KEEPALIVE void sv_held_seal(Held* held) { held->picture->seal(); }

// Runs `options` on the held picture; returns {"problem": its Problem, null
// after success, "warnings": [{"option", "text"}, ...]}.
EMSCRIPTEN_KEEPALIVE const char* sv_held_run(Held* held, const RunOptions* options) {
  held->result = nullptr;
  try {
    std::string problem = "null";
    try {
      const strivane::web::Run run = strivane::web::readRun(*options);
      held->background = run.fields.background;
      held->result = &held->picture->run(run);
    } catch (const std::exception& error) {
      held->result = nullptr;
      problem = problemJson(error);
    }
    std::string warnings;
    for (const strivane::web::Warning& warning : strivane::web::warningsOf(*options)) {
      warnings += (warnings.empty() ? "" : ",") + std::string("{\"option\":") + json(warning.option) +
                  ",\"text\":" + json(warning.text) + "}";
    }
    held->outcome = "{\"problem\":" + problem + ",\"warnings\":[" + warnings + "]}";
    return held->outcome.c_str();
  } catch (const std::exception&) {
    // No memory left even for the answer: this one needs none.
    held->result = nullptr;
    return kNoMemoryOutcome;
  }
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
