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

const worker = new Worker(URL.createObjectURL(new Blob([self.strivaneWorkerSource], { type: "text/javascript" })));

let picture = null;    // {name, width, height} of the open picture
let busy = false;      // a request is with the worker
let wanted = null;     // what to ask for next: {type: "run", changedAt} or {type: "open", file}
let shown = false;     // a result is on the canvas
let nextId = 1;
let openingName = "";  // the file the worker is opening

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
    openingName = request.file.name;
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

function showProblems(problems) {
  for (const name of optionNames) {
    const control = form.elements[name];
    const text = problems[name] ?? "";
    $(`${name}-error`).textContent = text;
    if (text === "") control.removeAttribute("aria-invalid");
    else control.setAttribute("aria-invalid", "true");
  }
}

function hex(channel) {
  return channel.toString(16).padStart(2, "0");
}

worker.onmessage = ({ data }) => {
  busy = false;
  if (data.type === "opened") {
    picture = { name: openingName, width: data.width, height: data.height };
    originalCanvas.width = data.width;
    originalCanvas.height = data.height;
    originalCanvas.getContext("2d").drawImage(data.original, 0, 0);
    data.original.close();
    shown = false;
    $("status").textContent = `${picture.name}: ${data.width} x ${data.height}`;
    ask({ type: "run", changedAt: performance.now() });
  } else if (data.type === "unreadable") {
    $("status").textContent = data.message;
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
    showProblems({});
    const colour = data.background;
    $("colour").value = `#${hex(colour & 255)}${hex((colour >> 8) & 255)}${hex((colour >> 16) & 255)}`;
    $("status").textContent = `${picture.name}: ${picture.width} x ${picture.height}, ` +
      `stripes in ${data.ms.toFixed(1)} ms`;
    $("download").disabled = false;
    $("copy").disabled = false;
    layout();
  } else if (data.type === "refused") {
    // The last good preview stays; the message goes beside its field.
    showProblems(data.problems);
    $("status").textContent = data.message;
  }
  commandLine();
  send();
  if (data.type === "refused") settle("refused");
  if (data.type === "unreadable") settle(shown ? "shown" : "empty");
};

function openFile(file) {
  if (file) ask({ type: "open", file });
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

function commandLine() {
  const words = ["strivane-cli"];
  for (const name of optionNames) {
    const control = form.elements[name];
    const field = ["period", "gap", "thickness", "red", "green", "blue"].includes(name);
    if (name === "mode") words.push("--mode", shellWord(control.value));
    else if (name === "linear") { if (control.checked) words.push("--linear"); }
    else if (field || changedFromDefault(control)) words.push(`--${name}`, shellWord(control.value));
  }
  const input = picture?.name ?? "INPUT.bmp";
  // A name that starts with "-" would be read as an option.
  words.push(shellWord(input.startsWith("-") ? `./${input}` : input));
  words.push(shellWord(outputName("bmp")));
  $("command").value = words.join(" ");
}

function outputName(extension) {
  const stem = (picture?.name ?? "picture").replace(/\.[^.]*$/, "");
  return `${stem}-stripes.${extension}`;
}

// --- events -------------------------------------------------------------------------------

form.addEventListener("input", (event) => {
  const target = event.target;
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
    link.download = outputName("png");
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
  $("status").textContent = "The command line is copied.";
});

commandLine();
