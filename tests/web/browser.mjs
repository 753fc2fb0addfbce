// Debian's chromium, headless, driven by puppeteer-core, with a fresh profile each time.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "nq480-chromium-"));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
           // A name other than localhost for the same server: an origin that is no secure context.
           "--host-resolver-rules=MAP insecure.nq480.test 127.0.0.1",
           `--user-data-dir=${profile}`],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page with the stand-in MIDIAccess (or none, or a refusing one) in place before the page's
// own scripts run, and with downloads kept for the test to read. The stand-in goes in as a
// script of its own, not through eval, which the page's Content-Security-Policy forbids.
// `until`: "ready" waits for the page with its MIDI, "core" for its file side only, "nothing"
// for nothing.
export async function openPage(browser, origin, standIn,
                               { noWebMidi = false, width = 1100, height = 1400, until = "ready" } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  const script = fs.readFileSync(new URL("./standin.js", import.meta.url), "utf8");
  await page.evaluateOnNewDocument(`
    window.__nq480StandIn = ${JSON.stringify(standIn)};
    window.__nq480Saved = [];
    {
      const createObjectURL = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        window.__nq480Saved.push(blob);
        return createObjectURL(blob);
      };
      // Downloads go nowhere in a headless test; the blob above is what would be saved.
      HTMLAnchorElement.prototype.click = function () {};
    }
    ${noWebMidi ? "delete Navigator.prototype.requestMIDIAccess;" : script}`);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  // A script, a style or the program the page's policy refused.
  page.on("console", (message) => {
    if (/Content.Security.Policy/i.test(message.text())) errors.push(message.text());
  });
  // A file the page asks for and the site does not have (a favicon, say).
  page.on("response", (response) => {
    if (response.status() >= 400) errors.push(`${response.status()} ${response.url()}`);
  });
  page.errors = errors;
  await page.goto(origin.startsWith("file:") ? origin : `${origin}/`);
  const flag = { ready: "ready", core: "core" }[until];
  if (flag) await page.waitForFunction((name) => document.documentElement.dataset[name], { timeout: 20000 }, flag);
  return page;
}
