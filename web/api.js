// loadStrivane(): the stripe engine compiled to WebAssembly, for any page or
// worker. Resolves to an object with
//   stripes(rgba, width, height, options) -> Uint8ClampedArray
//   stripesImage(rgba, width, height, options) -> {data, width, height, background}
//   hold(rgba, width, height) -> {run(options), free()}: the same on a picture
//     kept in the engine, without copying it in and out at every run
//   problems(options) -> {name: StrivaneError} for each option that fails on its own
// `rgba` holds width x height RGBA pixels (alpha is composited over the
// background); `options` holds the command line's options by their long
// names, numbers or texts as the command line would be given them
// (booleans for the --linear switch). A result also holds `warnings`:
// [{option, text}] for fields that paint nothing or a background channel
// that wraps (the run is made all the same).
//
// A failure throws a StrivaneError: its message is the command line's text
// for it (as strivane-cli prints it in English after its name), `option`
// the long name of the option it concerns ("" for none), `text` one English
// line to show beside that option, `windowText` the desktop window's text
// for it where the window has the same failure ("" otherwise).
class StrivaneError extends Error {
  constructor(problem) {
    super(problem.line);
    this.name = "StrivaneError";
    this.option = problem.option;
    this.text = problem.text;
    this.windowText = problem.window;
  }
}

function loadStrivane() {
  return createStrivaneModule().then((engine) => {
    const encoder = new TextEncoder();

    // Calls use(pointer, length) with `value` as UTF-8 in the module's memory.
    function withText(value, use) {
      const bytes = encoder.encode(String(value));
      const at = engine._malloc(Math.max(bytes.length, 1)) >>> 0;
      if (at === 0) throw new RangeError("no memory for an option's text");
      engine.HEAPU8.set(bytes, at);
      try {
        return use(at, bytes.length);
      } finally {
        engine._free(at);
      }
    }

    function textAt(pointer) {
      return engine.UTF8ToString(pointer >>> 0);
    }

    // The StrivaneError of the Problem (JSON) at `pointer`.
    function errorAt(pointer) {
      return new StrivaneError(JSON.parse(textAt(pointer)));
    }

    // The module's options for `options`; the caller frees them. An option
    // the command line does not have throws, or goes to unknown(name, text).
    function optionsFor(options, unknown) {
      const handle = engine._sv_options_new() >>> 0;
      if (handle === 0) throw errorAt(engine._sv_out_of_memory_text());
      try {
        for (const [name, value] of Object.entries(options ?? {})) {
          if (value === undefined || value === null) continue;
          const problem = withText(name, (n, nLength) =>
            withText(value, (v, vLength) => engine._sv_options_set(handle, n, nLength, v, vLength)));
          if (problem === 0) continue;
          if (!unknown) throw errorAt(problem);
          unknown(name, errorAt(problem));
        }
        return handle;
      } catch (error) {
        engine._sv_options_free(handle);
        throw error;
      }
    }

    // A picture copied into the engine's memory once, for one run after
    // another: run(options) gives {data, width, height, background, warnings} with
    // `data` a view of the engine's memory, valid until the next run or
    // free() (copy it to keep it). The engine looks at the pixels once:
    // opaque ones are never composited again, and pixels with alpha only
    // when the background changes.
    function hold(rgba, width, height) {
      if (!ArrayBuffer.isView(rgba)) throw new TypeError("rgba must be a Uint8ClampedArray");
      if (!Number.isInteger(width) || !Number.isInteger(height)) {
        throw new TypeError("width and height must be whole numbers");
      }
      const bytes = new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.byteLength);
      const held = engine._sv_held_new(bytes.length, width, height) >>> 0;
      if (held === 0) throw errorAt(engine._sv_out_of_memory_text());
      if (textAt(engine._sv_held_error(held)) !== "") {
        const error = errorAt(engine._sv_held_error(held));
        engine._sv_held_free(held);
        throw error;
      }
      engine.HEAPU8.set(bytes, engine._sv_held_rgba(held) >>> 0);
      engine._sv_held_seal(held);
      return {
        run(options) {
          const handle = optionsFor(options);
          let outcome;
          try {
            outcome = JSON.parse(textAt(engine._sv_held_run(held, handle)));
          } finally {
            engine._sv_options_free(handle);
          }
          if (outcome.problem !== null) {
            const error = new StrivaneError(outcome.problem);
            error.warnings = outcome.warnings;
            throw error;
          }
          const at = engine._sv_held_pixels(held) >>> 0;
          return {
            warnings: outcome.warnings,
            data: engine.HEAPU8.subarray(at, at + (engine._sv_held_bytes(held) >>> 0)),
            width: engine._sv_held_width(held),
            height: engine._sv_held_height(held),
            background: engine._sv_held_background(held) >>> 0,
          };
        },
        free() {
          engine._sv_held_free(held);
        },
      };
    }

    function stripesImage(rgba, width, height, options) {
      const held = hold(rgba, width, height);
      try {
        const result = held.run(options);
        return { ...result, data: new Uint8ClampedArray(result.data) };
      } finally {
        held.free();
      }
    }

    function problems(options) {
      const found = {};
      const handle = optionsFor(options, (name, text) => { found[name] = text; });
      try {
        for (const name of Object.keys(options ?? {})) {
          if (name in found) continue;
          const problem = withText(name, (n, nLength) => engine._sv_option_problem(handle, n, nLength));
          if (textAt(problem) !== "") found[name] = errorAt(problem);
        }
        return found;
      } finally {
        engine._sv_options_free(handle);
      }
    }

    return {
      stripes: (rgba, width, height, options) => stripesImage(rgba, width, height, options).data,
      stripesImage,
      hold,
      problems,
    };
  });
}
