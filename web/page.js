// The page: reads the controls, hands the picture and the options to the
// worker (worker.js with the engine), and shows what comes back. One
// request is out at a time; changes made meanwhile are merged into the
// next one, so the preview follows a moving slider without a queue.
"use strict";

const $ = (id) => document.getElementById(id);
const form = $("settings");
const stage = $("stage");
const resultCanvas = $("result");
const originalCanvas = $("original");

// The options the engine takes, by the command line's long names.
const optionNames = ["mode", "stripes", "period", "gap", "thickness", "red", "green", "blue", "orientation",
  "linear", "edge", "scale"];

// --- the page's language -----------------------------------------------------------------

// Japanese when the browser's languages put it before English, else English.
const language = (() => {
  for (const tag of navigator.languages ?? [navigator.language]) {
    const primary = String(tag).toLowerCase().split("-")[0];
    if (primary === "ja" || primary === "en") return primary;
  }
  return "en";
})();
document.documentElement.lang = language;

// The page's sentences in Japanese, by their English with "{1}", "{2}", ...
// for what varies: the page's own, and the engine's English texts for the
// failures the window does not have (for those it has, the page shows the
// window's text). strivane-cli's catalog (po/ja.po) words the same
// sentences alike. A third element lists the words that name a field,
// which the Japanese names in Japanese.
const japanese = new Map([
  ["{1} {2} is negative: no cell is painted, the output is all background",
    "{1} {2} は負の値です: セルは描かれず、出力はすべて背景色になります", [1]],
  ["{1} {2} is negative: no stripe is painted, the output is all background",
    "{1} {2} は負の値です: 縞は描かれず、出力はすべて背景色になります", [1]],
  ["{1} {2} is not less than {3} {4}: the gap bands hide the cells", "{1} {2} が {3} {4} 以上です: 隙間の帯がセルを隠します",
    [1, 3]],
  ["{1} {2} lies outside 0..255 and wraps to {3}", "{1} {2} は 0..255 の範囲外のため {3} として扱われます", [1]],
  ["\"{1}\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB",
    "\"{1}\" はプリセットでも CHANNEL:RRGGBB-RRGGBB の項でもありません"],
  ["a stripe SPEC has 2 to 4 terms, not {1}", "縞の指定には 2 から 4 個の項を書きます ({1} 個は使えません)"],
  ["--scale takes a whole number of 1 or more, not \"{1}\"", "--scale には 1 以上の整数を指定します (\"{1}\" は使えません)"],
  ["--mode takes rgb, cmy or none, not \"{1}\"", "--mode には rgb、cmy、none のいずれかを指定します (\"{1}\" は使えません)"],
  ["--orientation takes vertical or horizontal, not \"{1}\"",
    "--orientation には vertical か horizontal を指定します (\"{1}\" は使えません)"],
  ["--edge takes white or inside, not \"{1}\"", "--edge には white か inside を指定します (\"{1}\" は使えません)"],
  ["--linear is on (true) or off (false), not \"{1}\"", "--linear はオン (true) かオフ (false) です (\"{1}\" は使えません)"],
  ["scale {1} would make a picture of {2} x {3} pixels, more than this page can hold ({4} megapixels)",
    "倍率 {1} では {2} x {3} ピクセルの画像になり、このページで扱える大きさ ({4} メガピクセル) を超えます"],
  ["scale {1} would make a picture of {2} x {3} pixels, wider or taller than this page can show ({4} pixels a side)",
    "倍率 {1} では {2} x {3} ピクセルの画像になり、このページで表示できる幅と高さ (一辺 {4} ピクセル) を超えます"],
  ["the browser has no room for a picture of {1} x {2} pixels", "ブラウザーには {1} x {2} ピクセルの画像を置く場所がありません"],
  ["The browser cannot read {1} as a picture.", "ブラウザーは {1} を画像として読めません。"],
  ["strivane-cli cannot read {1} files: it reads {2}.", "strivane-cli は {1} ファイルを読めません ({2} を読めます)。"],
  ["strivane-cli cannot read this file's format: it reads {1}.",
    "strivane-cli はこのファイルの形式を読めません ({1} を読めます)。"],
  ["The marked fields need mending first.", "印の付いた欄を先に直してください。"],
  ["The command line is copied.", "コマンドラインをコピーしました。"],
  ["{1}: {2} x {3}", "{1}: {2} x {3}"],
  ["{1}: {2} x {3}, stripes in {4} ms", "{1}: {2} x {3}、縞の描画 {4} ms"],
  ["{1}: {2} x {3}; the preview keeps the last settings that worked", "{1}: {2} x {3}。プレビューは最後に描けた設定のままです"],
  ["Pick or drop a picture to begin.", "画像を選ぶか、ページにドロップしてください。"],
].map(([english, ...translation]) => [english, translation]));
// The fields as the Japanese sentences name them.
const japaneseNames = new Map([["period", "周期"], ["gap", "隙間"], ["thickness", "太さ"], ["red", "赤"],
  ["green", "緑"], ["blue", "青"], ["scale", "倍率"]]);

function fillIn(pattern, words) {
  return pattern.replace(/\{([1-9])\}/g, (whole, n) => words[n - 1] ?? whole);
}

// `english` filled in with `words`, in the page's language.
function say(english, ...words) {
  if (language !== "ja" || !japanese.has(english)) return fillIn(english, words);
  const [text, names = []] = japanese.get(english);
  return fillIn(text, words.map((word, i) => (names.includes(i + 1) ? japaneseNames.get(word) : undefined) ?? String(word)));
}

// The patterns as expressions that take a filled-in English text apart.
const japaneseByText = [...japanese.keys()].map((english) => [english, new RegExp(`^${
  english.split(/(\{[1-9]\})/).map((part) => (/^\{[1-9]\}$/.test(part) ? "([\\s\\S]*)"
    : part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))).join("")}$`)]);

// An English text the engine made, in the page's language.
function sayText(text) {
  if (language === "ja") {
    for (const [english, expression] of japaneseByText) {
      const match = expression.exec(text);
      if (match) return say(english, ...match.slice(1));
    }
  }
  return text;
}

// A failure in the page's language: in Japanese, the window's own text
// where the window has the failure.
function sayProblem(problem) {
  return language === "ja" && problem.window !== "" ? problem.window : sayText(problem.text);
}

// The static texts in the page's language.
function translatePage() {
  if (language !== "ja") return;
  for (const element of document.querySelectorAll("[data-ja]")) element.textContent = element.dataset.ja;
  for (const element of document.querySelectorAll("[data-ja-label]")) {
    element.setAttribute("aria-label", element.dataset.jaLabel);
  }
  for (const element of document.querySelectorAll("[data-ja-placeholder]")) {
    element.placeholder = element.dataset.jaPlaceholder;
  }
}

const worker = new Worker(URL.createObjectURL(new Blob([self.strivaneWorkerSource], { type: "text/javascript" })));

let picture = null;    // {name, width, height, format} of the picture shown
let runFailed = false; // the last run was refused: its options are not the preview's
let busy = false;      // a request is with the worker
let wanted = null;     // what to ask for next: {type: "run", changedAt} or {type: "open", file, format}
let shown = false;     // a result is on the canvas
let nextId = 1;
let opening = null;    // {file, format}: what the worker is opening

function options() {
  const values = {};
  for (const name of optionNames) {
    const control = form.elements[name];
    values[name] = control.type === "checkbox" ? control.checked : control.value;
  }
  return values;
}

function send() {
  if (busy || wanted === null) return;
  const request = wanted;
  wanted = null;
  busy = true;
  if (request.type === "open") {
    stage.dataset.state = "busy";
    opening = request;
    worker.postMessage({ type: "open", id: nextId++, file: request.file });
  } else if (picture !== null) {
    stage.dataset.state = "busy";
    worker.postMessage({ type: "run", id: nextId++, options: options() });
    send.changedAt = request.changedAt;
  } else {
    busy = false;
  }
}

function ask(request) {
  // A picture to open goes before any run; runs merge into one, timed from
  // the earliest change they answer.
  if (wanted === null || request.type === "open") wanted = request;
  else if (wanted.type === "run") wanted.changedAt = Math.min(wanted.changedAt, request.changedAt);
  send();
}

// The stage's state once nothing more is asked: tests and the benchmark
// wait for it ("shown", "refused", or "empty").
function settle(state) {
  if (!busy && wanted === null) stage.dataset.state = state;
}

// Where a warning about `option` goes: the background's channels share
// the colour's place.
function warningPlace(option) {
  return ["red", "green", "blue"].includes(option) ? "colour" : option;
}

// Each failure beside the option it concerns (`problems`: {name: problem},
// `problem` the run's own, placed where no failure of that option is
// shown yet), and each warning beside its field.
function showProblems(problems, problem = null, warnings = []) {
  const texts = {};
  for (const [name, each] of Object.entries(problems)) texts[name] = sayProblem(each);
  if (problem !== null) {
    const option = optionNames.includes(problem.option) ? problem.option : "file";
    texts[option] ??= sayProblem(problem);
  }
  for (const name of [...optionNames, "file"]) {
    const control = form.elements[name] ?? $(name);
    const text = texts[name] ?? "";
    $(`${name}-error`).textContent = text;
    if (text === "") control.removeAttribute("aria-invalid");
    else control.setAttribute("aria-invalid", "true");
  }
  const notes = {};
  for (const { option, text } of warnings) {
    const place = warningPlace(option);
    notes[place] = [...(notes[place] ?? []), sayText(text)];
  }
  for (const element of document.querySelectorAll(".warning")) {
    element.textContent = (notes[element.id.replace(/-warning$/, "")] ?? []).join("\n");
  }
}

function hex(channel) {
  return channel.toString(16).padStart(2, "0");
}

// Back to no picture: nothing of the last one stays, on the canvases or
// in the command line.
function forgetPicture() {
  picture = null;
  shown = false;
  runFailed = false;
  for (const canvas of [resultCanvas, originalCanvas]) {
    canvas.width = 0;
    canvas.height = 0;
  }
  $("download").disabled = true;
  $("status").textContent = say("Pick or drop a picture to begin.");
  layout();
}

worker.onmessage = ({ data }) => {
  busy = false;
  // Tests wait for the count of pictures opened or refused.
  if (data.type === "opened" || data.type === "unreadable") stage.dataset.opens = String(Number(stage.dataset.opens) + 1);
  if (data.type === "opened") {
    picture = { name: opening.file.name, format: opening.format, width: data.width, height: data.height };
    originalCanvas.width = data.width;
    originalCanvas.height = data.height;
    originalCanvas.getContext("2d").drawImage(data.original, 0, 0);
    data.original.close();
    shown = false;
    $("status").textContent = say("{1}: {2} x {3}", picture.name, data.width, data.height);
    showProblems({});
    ask({ type: "run", changedAt: performance.now() });
  } else if (data.type === "unreadable") {
    forgetPicture();
    showProblems({}, data.problem ??
      { option: "file", text: fillIn("The browser cannot read {1} as a picture.", [opening.file.name]), window: "" });
  } else if (data.type === "result") {
    // Setting a canvas's size clears it, even to the size it has. The
    // canvas keeps its memory from one result to the next, and the buffer
    // goes back to the worker for the next result: both copies go into
    // memory already written, the fastest way to the screen.
    if (resultCanvas.width !== data.width) resultCanvas.width = data.width;
    if (resultCanvas.height !== data.height) resultCanvas.height = data.height;
    const drawStart = performance.now();
    resultCanvas.getContext("2d").putImageData(
      new ImageData(new Uint8ClampedArray(data.pixels), data.width, data.height), 0, 0);
    const drawMs = performance.now() - drawStart;
    worker.postMessage({ type: "spare", pixels: data.pixels }, [data.pixels]);
    const changedAt = send.changedAt;
    requestAnimationFrame(() => {
      stage.dataset.latency = (performance.now() - changedAt).toFixed(1);
      stage.dataset.engineMs = data.ms.toFixed(1);
      stage.dataset.copyMs = data.copyMs.toFixed(1);
      stage.dataset.drawMs = drawMs.toFixed(1);
      stage.dataset.previews = String(Number(stage.dataset.previews) + 1);
      settle("shown");
    });
    shown = true;
    runFailed = false;
    showProblems({}, null, data.warnings);
    const colour = data.background;
    $("colour").value = `#${hex(colour & 255)}${hex((colour >> 8) & 255)}${hex((colour >> 16) & 255)}`;
    $("status").textContent = say("{1}: {2} x {3}, stripes in {4} ms", picture.name, picture.width, picture.height,
      data.ms.toFixed(1));
    $("download").disabled = false;
    layout();
  } else if (data.type === "refused") {
    // The last good preview stays; each message goes beside its field.
    runFailed = true;
    showProblems(data.problems, data.problem, data.warnings);
    $("status").textContent = say("{1}: {2} x {3}; the preview keeps the last settings that worked", picture.name,
      picture.width, picture.height);
  }
commandLine();
  send();
  if (data.type === "refused") settle("refused");
  if (data.type === "unreadable") settle("empty");
};

// --- the picture's format -----------------------------------------------------------------

// The formats a picture may come in, known by their first bytes, and
// whether strivane-cli reads them (it too knows a format by its first
// bytes, whatever the name says).
const startsWith = (bytes, prefix, at = 0) =>
  prefix.length + at <= bytes.length && [...prefix].every((c, i) => bytes[at + i] === (typeof c === "string" ? c.charCodeAt(0) : c));
// An ISO base media file ("....ftyp") whose major brand is one of `brands`.
const ftypOf = (bytes, brands) => startsWith(bytes, "ftyp", 4) && brands.some((brand) => startsWith(bytes, brand, 8));
const formats = [
  { name: "BMP", tool: true, test: (b) => startsWith(b, "BM") },
  { name: "PNG", tool: true, test: (b) => startsWith(b, [0x89, ..."PNG\r\n", 0x1a, "\n"]) },
  { name: "JPEG", tool: true, test: (b) => startsWith(b, [0xff, 0xd8, 0xff]) },
  { name: "TIFF", tool: true,
    test: (b) => [["I", "I", 42, 0], ["M", "M", 0, 42], ["I", "I", 43, 0], ["M", "M", 0, 43]].some((p) => startsWith(b, p)) },
  { name: "WebP", tool: true, test: (b) => startsWith(b, "RIFF") && startsWith(b, "WEBP", 8) },
  { name: "GIF", tool: true, test: (b) => startsWith(b, "GIF87a") || startsWith(b, "GIF89a") },
  { name: "AVIF", tool: true, test: (b) => ftypOf(b, ["avif", "avis"]) },
  { name: "HEIF", tool: true, test: (b) => ftypOf(b, ["heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"]) },
  { name: "JPEG XL", tool: true,
    test: (b) => startsWith(b, [0xff, 0x0a]) || startsWith(b, [0, 0, 0, 0x0c, ..."JXL ", 0x0d, 0x0a, 0x87, 0x0a]) },
];

// {name, tool} of `file`: its format by its first bytes; one they do not
// show is named by the file's extension (SVG, ICO), and strivane-cli reads
// none of those.
async function formatOf(file) {
  const head = new Uint8Array(await file.slice(0, 16).arrayBuffer().catch(() => new ArrayBuffer(0)));
  const known = formats.find((format) => format.test(head));
  if (known) return { name: known.name, tool: known.tool };
  const extension = /\.([A-Za-z0-9]{1,8})$/.exec(file.name)?.[1];
  return { name: extension ? extension.toUpperCase() : "", tool: false };
}

async function openFile(file) {
  if (file) ask({ type: "open", file, format: await formatOf(file) });
}

// --- the preview: zoom and split ----------------------------------------------------------

function layout() {
  const zoom = $("zoom").value;
  const show = $("show").value;
  const frame = $("frame");
  frame.classList.toggle("fit", zoom === "fit");
  const width = resultCanvas.width;
  const height = resultCanvas.height;
  for (const canvas of [resultCanvas, originalCanvas]) {
    // The original is drawn at the result's size, so a split lines up.
    canvas.style.width = zoom === "fit" ? "" : `${width * Number(zoom)}px`;
    canvas.style.aspectRatio = `${width} / ${height}`;
  }
  originalCanvas.hidden = show === "result";
  resultCanvas.classList.toggle("under", show !== "result");
  $("split").hidden = show !== "split";
  const cut = show === "split" ? 100 - Number($("split").value) : 0;
  originalCanvas.style.clipPath = show === "split" ? `inset(0 ${cut}% 0 0)` : "";
}

// --- the command line ---------------------------------------------------------------------

// A word the shell takes as it is: quoted unless it holds only characters
// no shell gives a meaning to.
function shellWord(text) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : `'${text.replaceAll("'", "'\\''")}'`;
}

function changedFromDefault(control) {
  if (control.type === "checkbox") return control.checked !== control.defaultChecked;
  if (control.tagName === "SELECT") return !control.selectedOptions[0]?.defaultSelected;
  return control.value !== control.defaultValue;
}

// The name `name` as a word of the command line: quoted, and one that
// starts with "-" made a path, so that no option is read from it.
function fileWord(name) {
  return shellWord(name.startsWith("-") ? `./${name}` : name);
}

// The command line that makes what the download button gives: the picture
// chosen, with the options shown, written as PNG. It names a file only when
// strivane-cli reads it and takes the options; the copy button and the note
// beside it say so.
function commandLine() {
  const words = ["strivane-cli"];
  for (const name of optionNames) {
    const control = form.elements[name];
    const field = ["period", "gap", "thickness", "red", "green", "blue"].includes(name);
    if (name === "mode") words.push("--mode", shellWord(control.value));
    else if (name === "linear") { if (control.checked) words.push("--linear"); }
    else if (field || changedFromDefault(control)) words.push(`--${name}`, shellWord(control.value));
  }
  let note = "";
  if (picture !== null && !picture.format.tool) {
    const reads = new Intl.ListFormat(language, { type: "conjunction" })
      .format(formats.filter((format) => format.tool).map((format) => format.name));
    note = picture.format.name !== "" ? say("strivane-cli cannot read {1} files: it reads {2}.", picture.format.name, reads)
      : say("strivane-cli cannot read this file's format: it reads {1}.", reads);
  } else if (picture !== null && runFailed) {
    note = say("The marked fields need mending first.");
  }
  const named = picture !== null && note === "";
  words.push(named ? fileWord(picture.name) : "INPUT", named ? fileWord(outputName(picture.name)) : "OUTPUT.png");
  $("command").value = words.join(" ");
  $("copy").disabled = !named;
  $("copy-note").textContent = note;
}

// The name the download button gives the result of `input`, a PNG.
function outputName(input) {
  return `${input.replace(/\.[^.]*$/, "")}-stripes.png`;
}

// --- events -------------------------------------------------------------------------------

form.addEventListener("input", (event) => {
  const target = event.target;
  // A picked file is opened on its change event, and the run follows it.
  if (target.id === "file") return;
  if (target.type === "range") form.elements[target.dataset.for].value = target.value;
  else if (target.id === "colour") {
    const value = target.value;
    form.elements.red.value = String(parseInt(value.slice(1, 3), 16));
    form.elements.green.value = String(parseInt(value.slice(3, 5), 16));
    form.elements.blue.value = String(parseInt(value.slice(5, 7), 16));
  } else if ($(`${target.id}-slider`)) {
    $(`${target.id}-slider`).value = target.value;
  }
commandLine();
  ask({ type: "run", changedAt: performance.now() });
});
form.addEventListener("submit", (event) => event.preventDefault());

$("file").addEventListener("change", (event) => openFile(event.target.files[0]));
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  openFile(event.dataTransfer.files[0]);
});

for (const id of ["zoom", "show", "split"]) $(id).addEventListener("input", layout);

$("download").addEventListener("click", () => {
  resultCanvas.toBlob((blob) => {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = outputName(picture.name);
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }, "image/png");
});

$("copy").addEventListener("click", async () => {
  const command = $("command");
  try {
    await navigator.clipboard.writeText(command.value);
  } catch {
    command.select();
    document.execCommand("copy");
  }
  $("copy-note").textContent = say("The command line is copied.");
});

translatePage();
$("status").textContent = say("Pick or drop a picture to begin.");
commandLine();
