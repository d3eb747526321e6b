// loadStrivane(): the stripe engine compiled to WebAssembly, for any page or
// worker. Resolves to an object with
//   stripes(rgba, width, height, options) -> Uint8ClampedArray
//   stripesImage(rgba, width, height, options) -> {data, width, height, background}
//   hold(rgba, width, height) -> {run(options), free()}: the same on a picture
//     kept in the engine, without copying it in and out at every run
//   problems(options) -> {name: text} for each option that fails on its own
// `rgba` holds width x height RGBA pixels (alpha is composited over the
// background); `options` holds the command line's options by their long
// names, numbers or texts as the command line would be given them
// (booleans for the --linear switch). A failure throws an Error whose
// message is the command line's text for it.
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

    // The module's options for `options`; the caller frees them. An option
    // the command line does not have throws, or goes to unknown(name, text).
    function optionsFor(options, unknown) {
      const handle = engine._sv_options_new() >>> 0;
      if (handle === 0) throw new Error(textAt(engine._sv_out_of_memory_text()));
      try {
        for (const [name, value] of Object.entries(options ?? {})) {
          if (value === undefined || value === null) continue;
          const problem = withText(name, (n, nLength) =>
            withText(value, (v, vLength) => engine._sv_options_set(handle, n, nLength, v, vLength)));
          if (problem === 0) continue;
          if (!unknown) throw new Error(textAt(problem));
          unknown(name, textAt(problem));
        }
        return handle;
      } catch (error) {
        engine._sv_options_free(handle);
        throw error;
      }
    }

    // A picture copied into the engine's memory once, for one run after
    // another: run(options) gives {data, width, height, background} with
    // `data` a view of the engine's memory, valid until the next run or
    // free() (copy it to keep it).
    function hold(rgba, width, height) {
      if (!ArrayBuffer.isView(rgba)) throw new TypeError("rgba must be a Uint8ClampedArray");
      if (!Number.isInteger(width) || !Number.isInteger(height)) {
        throw new TypeError("width and height must be whole numbers");
      }
      const bytes = new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.byteLength);
      const source = engine._malloc(Math.max(bytes.length, 1)) >>> 0;
      if (source === 0) throw new Error(textAt(engine._sv_out_of_memory_text()));
      engine.HEAPU8.set(bytes, source);
      let outcome = 0;
      const release = () => {
        if (outcome !== 0) engine._sv_outcome_free(outcome);
        outcome = 0;
      };
      return {
        run(options) {
          release();
          const handle = optionsFor(options);
          try {
            outcome = engine._sv_stripes(handle, source, bytes.length, width, height) >>> 0;
          } finally {
            engine._sv_options_free(handle);
          }
          if (outcome === 0) throw new Error(textAt(engine._sv_out_of_memory_text()));
          const error = textAt(engine._sv_outcome_error(outcome));
          if (error !== "") {
            release();
            throw new Error(error);
          }
          const at = engine._sv_outcome_pixels(outcome) >>> 0;
          return {
            data: engine.HEAPU8.subarray(at, at + (engine._sv_outcome_bytes(outcome) >>> 0)),
            width: engine._sv_outcome_width(outcome),
            height: engine._sv_outcome_height(outcome),
            background: engine._sv_outcome_background(outcome) >>> 0,
          };
        },
        free() {
          release();
          engine._free(source);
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
          const text = textAt(withText(name, (n, nLength) => engine._sv_option_problem(handle, n, nLength)));
          if (text !== "") found[name] = text;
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
