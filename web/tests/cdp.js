// Headless Chromium from Debian, driven through the DevTools protocol over
// a pipe: no network port, no package to download.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const kChromium = "/usr/bin/chromium";
// How long one protocol call may take before the test gives up on the browser.
const kCallTimeoutMs = 120000;

class Browser {
  // Starts Chromium with a fresh profile that is removed on close().
  static async launch({ width = 1280, height = 900 } = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "strivane-chromium-"));
    const args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-dev-shm-usage", `--user-data-dir=${profile}`, `--window-size=${width},${height}`,
      "--remote-debugging-pipe", "about:blank"];
    const child = spawn(kChromium, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    let log = "";
    child.stderr.on("data", (chunk) => { log = (log + chunk).slice(-4000); });
    const browser = new Browser(child, profile, () => log);
    await new Promise((resolve, reject) => {
      child.once("spawn", resolve);
      child.once("error", reject);
    });
    await browser.call("Target.setDiscoverTargets", { discover: true });
    return browser;
  }

  constructor(child, profile, log) {
    this.child = child;
    this.profile = profile;
    this.log = log;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffer = Buffer.alloc(0);
    child.stdio[4].on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (let end = buffer.indexOf(0); end >= 0; end = buffer.indexOf(0)) {
        this.receive(JSON.parse(buffer.subarray(0, end).toString("utf8")));
        buffer = buffer.subarray(end + 1);
      }
    });
    child.once("exit", (code) => {
      for (const { reject } of this.pending.values()) {
        reject(new Error(`chromium exited (${code}):\n${this.log()}`));
      }
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      clearTimeout(call.timer);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  call(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method} took longer than ${kCallTimeoutMs} ms`));
      }, kCallTimeoutMs);
      this.pending.set(id, { resolve, reject, method, timer });
      this.child.stdio[3].write(JSON.stringify(message) + "\0");
    });
  }

  // The next event `method` (of `sessionId`) for which `accept` holds.
  waitFor(method, sessionId, accept = () => true) {
    return new Promise((resolve) => {
      const listener = (message) => {
        if (message.method === method && message.sessionId === sessionId && accept(message.params)) {
          this.listeners.splice(this.listeners.indexOf(listener), 1);
          resolve(message.params);
        }
      };
      this.listeners.push(listener);
    });
  }

  // A new tab showing `url`, loaded; `languages` ("ja,en") are the ones
  // its pages read from navigator.languages.
  async open(url, { width, height, mobile = false, scale = 1, languages } = {}) {
    const { targetId } = await this.call("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await this.call("Target.attachToTarget", { targetId, flatten: true });
    const page = new Page(this, sessionId);
    await page.call("Page.enable");
    await page.call("Runtime.enable");
    page.errors = [];
    this.listeners.push((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === "Runtime.exceptionThrown") {
        page.errors.push(message.params.exceptionDetails.exception?.description ?? "an exception");
      }
    });
    if (languages) {
      const { userAgent } = await this.call("Browser.getVersion");
      await page.call("Emulation.setUserAgentOverride", { userAgent, acceptLanguage: languages });
    }
    if (width) {
      await page.call("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile });
    }
    const loaded = this.waitFor("Page.loadEventFired", sessionId);
    await page.call("Page.navigate", { url });
    await loaded;
    return page;
  }

  async close() {
    const exited = this.child.exitCode !== null || this.child.signalCode !== null
      ? Promise.resolve() : new Promise((resolve) => this.child.once("exit", resolve));
    const waited = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    try {
      await Promise.race([this.call("Browser.close"), waited(5000)]);
    } catch {
      // Already gone.
    }
    // Chromium ends its other processes before it exits; killing it first
    // would leave them writing into the profile while it is removed.
    await Promise.race([exited, waited(5000)]);
    this.child.kill("SIGKILL");
    await exited;
    fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  call(method, params = {}) {
    return this.browser.call(method, params, this.sessionId);
  }

  // The value of `expression` in the page, awaited when it is a promise.
  async eval(expression) {
    const { result, exceptionDetails } = await this.call("Runtime.evaluate", {
      expression, awaitPromise: true, returnByValue: true, userGesture: true,
    });
    if (exceptionDetails) {
      throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result.value;
  }

  // Waits until `expression` is true in the page.
  async until(expression, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    while (!(await this.eval(expression))) {
      if (Date.now() > end) throw new Error(`waited ${timeoutMs} ms for ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  // Gives the file input `selector` the files at `paths`, as a user picking them does.
  async setFiles(selector, paths) {
    const { root } = await this.call("DOM.getDocument");
    const { nodeId } = await this.call("DOM.querySelector", { nodeId: root.nodeId, selector });
    await this.call("DOM.setFileInputFiles", { nodeId, files: paths });
  }

  async screenshot(file) {
    const { data } = await this.call("Page.captureScreenshot", { format: "png", captureBeyondViewport: false });
    fs.writeFileSync(file, Buffer.from(data, "base64"));
  }
}

module.exports = { Browser };
