// Makes the README's pictures of the web page (docs/web-*.png) from the
// real page in headless Chromium, on the built-in portrait.
//
//   node web/screenshots.js PAGE_DIR DOCS_DIR
"use strict";

const path = require("node:path");
const { pathToFileURL } = require("node:url");

const { Browser } = require("./tests/cdp.js");
const { setControls, openPicture } = require("./tests/driver.js");

const [pageDir, docsDir] = process.argv.slice(2).map((dir) => path.resolve(dir));
const portrait = path.resolve(__dirname, "..", "assets", "builtin.bmp");

async function shoot(browser, name, viewport, steps) {
  const page = await browser.open(pathToFileURL(path.join(pageDir, "index.html")).href, viewport);
  await openPicture(page, portrait);
  await steps(page);
  // Let the last frame reach the screen.
  await page.eval(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))`);
  const file = path.join(docsDir, `web-${name}.png`);
  await page.screenshot(file);
  console.log(`wrote ${file}`);
}

async function main() {
  const browser = await Browser.launch();
  try {
    await shoot(browser, "page", { width: 1280, height: 860 }, async (page) => {
      await setControls(page, { mode: "cmy", period: "12", thickness: "4", gap: "2" });
    });
    await shoot(browser, "split", { width: 1280, height: 860 }, async (page) => {
      await setControls(page, { period: "8", thickness: "3", zoom: "4", show: "split" });
      await page.eval(`(() => { const stage = document.getElementById("stage");
        layout(); stage.scrollTo(760, 300); })()`);
    });
    await shoot(browser, "phone", { width: 390, height: 844, mobile: true, scale: 2 }, async (page) => {
      await setControls(page, { period: "abc" });
      await page.eval(`document.getElementById("period").scrollIntoView({ block: "start" })`);
    });
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
