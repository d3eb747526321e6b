// Working the page as a user would, for its tests, its screenshots and its
// benchmark: each step waits until the page has settled (the stage's
// state, which page.js sets once nothing more is asked of the worker).
"use strict";

// Sets controls by id ("period", "zoom", ...; checkboxes take booleans),
// then waits for the preview or the refusal that follows.
async function setControls(page, values, timeoutMs = 60000) {
  if (Object.keys(values).length === 0) return;
  const before = await page.eval(`document.getElementById("stage").dataset.previews`);
  await page.eval(`(() => {
    for (const [id, value] of Object.entries(${JSON.stringify(values)})) {
      const control = document.getElementById(id);
      if (control.type === "checkbox") control.checked = value;
      else control.value = value;
      control.dispatchEvent(new Event("input", { bubbles: true }));
    }
  })()`);
  await settled(page, before, timeoutMs);
}

// Picks the picture at `file` and waits for its first preview.
async function openPicture(page, file, timeoutMs = 60000) {
  const before = await page.eval(`document.getElementById("stage").dataset.previews`);
  // Picking the file that is already picked would change nothing.
  await page.eval(`document.getElementById("file").value = ""`);
  await page.setFiles("#file", [file]);
  await settled(page, before, timeoutMs);
}

// Picks the file at `file`, whatever it holds, and waits until the page
// has opened it or said why it cannot, and settled.
async function pickFile(page, file, timeoutMs = 60000) {
  const before = await page.eval(`document.getElementById("stage").dataset.opens`);
  await page.eval(`document.getElementById("file").value = ""`);
  await page.setFiles("#file", [file]);
  await page.until(`(() => { const stage = document.getElementById("stage");
    return stage.dataset.opens !== ${JSON.stringify(before)} && stage.dataset.state !== "busy"; })()`, timeoutMs);
}

// Waits for a refusal, or for a preview after `previewsBefore` of them.
function settled(page, previewsBefore, timeoutMs = 60000) {
  return page.until(`(() => { const stage = document.getElementById("stage");
    return stage.dataset.state === "refused" ||
           (stage.dataset.state === "shown" && stage.dataset.previews !== ${JSON.stringify(previewsBefore)}); })()`,
  timeoutMs);
}

module.exports = { setControls, openPicture, pickFile };
