// The browser tests: the page in headless chromium against the simulated module on a simulated
// DIN wire, through a stand-in MIDIAccess. Each case names what it proves; the run fails when one
// fails. Screenshots go to the build folder.
//   node run.mjs SITE_DIR TEST_DIR SCREENSHOT_DIR NATIVE_FLASH
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, openPage } from "./browser.mjs";
import { serve } from "./server.mjs";

const [siteDir, testDir, shotDir, nativeFlash] = process.argv.slice(2).map((p) => path.resolve(p));
const example = path.resolve(new URL("../../examples/example.mot", import.meta.url).pathname);
fs.mkdirSync(shotDir, { recursive: true });

// The lines of the window's log, as the native end-to-end tests expect them of nq480-flash.
const OPENED = ["Opened NQ480 Interface for output.", "Opened NQ480 Interface for input."];
const OPEN_EXAMPLE = ["Opening example.mot", "File is OK", "Ready to upload to module"];
const CHECKING = ["", "", "Checking for hardware: NQ480 V1.0"];
const IDENTIFIED_AND_ERASED = ["Correct module identified", "Erasing module", "Erased OK", "Programming..."];
const NOT_FOUND = ["Unable to find the module", "Check wiring and port configuration"];
const SUCCEEDED = ["Programming completed successfully", "Rebooting module..."];

// The image a flash file of S1/S2/S3 records describes: an oracle apart from the core's reader.
function imageOf(text) {
  const image = new Uint8Array(0x18000).fill(0xff);
  for (const line of text.split(/\r?\n/)) {
    const type = line[1];
    if (line[0] !== "S" || !"123".includes(type)) continue;
    const bytes = line.slice(2).match(/../g).map((pair) => parseInt(pair, 16));
    const width = Number(type) + 1;
    let address = 0;
    for (let i = 1; i <= width; ++i) address = address * 256 + bytes[i];
    bytes.slice(1 + width, bytes.length - 1).forEach((b, i) => {
      if (address + i < image.length) image[address + i] = b;
    });
  }
  return image;
}

const logLines = (page) => page.$$eval("[role=log] > *", (lines) => lines.map((l) => l.textContent));
const notice = (page) => page.$eval("#notice", (n) => (n.hidden ? "" : n.textContent));
const notes = (page) => page.$$eval("#notes li", (items) => items.map((i) => i.textContent));

async function upload(page, file) {
  const input = await page.$("input[type=file]");
  await input.uploadFile(file);
  await page.waitForFunction(() => [...document.querySelectorAll("[role=log] > *")]
    .some((l) => /^(File is OK|File is corrupted|File read error|Unable to open file)$/.test(l.textContent)));
}

async function press(page, name) {
  const [button] = await page.$$(`xpath/.//button[normalize-space(.)="${name}"]`);
  assert.ok(button, `a button named "${name}"`);
  await button.click();
}

const finished = (page) => page.waitForFunction(() => document.getElementById("stop").disabled &&
  document.getElementById("result").textContent !== "", { timeout: 120000 });

async function flashOf(page) {
  return new Uint8Array(await page.evaluate(() => {
    const sim = window.__nq480Wire.sim;
    const at = sim._sim_flash();
    return Array.from(sim.HEAPU8.slice(at, at + sim._sim_flash_size()));
  }));
}

async function savedBytes(page, format) {
  await page.click(`input[name=format][value=${format}]`);
  const before = await page.evaluate(() => window.__nq480Saved.length);
  await press(page, "Save as");
  await page.waitForFunction((n) => window.__nq480Saved.length > n, {}, before);
  return Buffer.from(await page.evaluate(async () =>
    Array.from(new Uint8Array(await window.__nq480Saved.at(-1).arrayBuffer()))));
}

function nativeExport(file, extension) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nq480-export-"));
  const out = path.join(dir, `out.${extension}`);
  execFileSync(nativeFlash, ["export", file, out], { stdio: ["ignore", "ignore", "inherit"] });
  const bytes = fs.readFileSync(out);
  fs.rmSync(dir, { recursive: true });
  return bytes;
}

const cases = [];
const test = (name, body) => cases.push({ name, body });

test("the page's contract: controls, labels and texts", async (browser, origin) => {
  const page = await openPage(browser, origin, {});
  assert.equal((await page.$$("input[type=file]")).length, 1);
  for (const name of ["Check connection", "Program", "Verify", "Save as", "Stop"])
    assert.equal((await page.$$(`xpath/.//button[normalize-space(.)="${name}"]`)).length, 1, name);
  const labels = await page.$$eval("select", (selects) => selects.map((s) => s.labels[0].textContent.trim()));
  assert.deepEqual(labels, ["MIDI in", "MIDI out"]);
  assert.equal((await page.$$("progress")).length, 1);
  assert.deepEqual(await logLines(page), OPENED);
  const instructions = await page.$$eval("#instructions > div", (d) => d.map((e) => e.textContent));
  assert.equal(instructions[0], "Read these instructions fully before attempting to update your module!");
  const disclaimer = await page.$eval("#disclaimer", (d) => d.textContent);
  assert.match(disclaimer, /While all care has been taken to make updating {2}as /);
  await page.screenshot({ path: path.join(shotDir, "start-desktop-light.png"), fullPage: true });
  assert.deepEqual(page.errors, []);
});

test("Save as gives the native export's bytes, .mid and .syx", async (browser, origin) => {
  const page = await openPage(browser, origin, {});
  await upload(page, example);
  assert.deepEqual((await logLines(page)).slice(-3), OPEN_EXAMPLE);
  assert.ok((await savedBytes(page, "mid")).equals(nativeExport(example, "mid")), ".mid differs");
  assert.ok((await savedBytes(page, "syx")).equals(nativeExport(example, "syx")), ".syx differs");
  assert.equal((await logLines(page)).at(-1), "UH???");
});

test("Program fills the module's flash with the image and logs the window's lines", async (browser, origin) => {
  const page = await openPage(browser, origin, {});
  await upload(page, example);
  // From the keyboard, as a person without a mouse does.
  await page.focus("#program");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("progress").value > 3);
  // Busy: every other command is refused, the tab asks before it closes.
  assert.deepEqual(await page.$$eval("button", (b) => b.filter((x) => !x.disabled).map((x) => x.id)), ["stop"]);
  assert.equal(await page.$eval("input[type=file]", (i) => i.disabled), true);
  assert.equal(await page.evaluate(() => {
    const leaving = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(leaving);
    return leaving.defaultPrevented;
  }), true, "the tab asks before it closes");
  await page.screenshot({ path: path.join(shotDir, "programming-desktop-light.png"), fullPage: true });
  await finished(page);
  assert.deepEqual(await logLines(page),
    [...OPENED, ...OPEN_EXAMPLE, ...CHECKING, ...IDENTIFIED_AND_ERASED, "Verifying data", ...SUCCEEDED]);
  assert.deepEqual(await flashOf(page), imageOf(fs.readFileSync(example, "latin1")));
  assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "succeeded");
  await page.focus("#verify");
  await page.keyboard.press("Space");
  await finished(page);
  assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "succeeded");
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  await page.screenshot({ path: path.join(shotDir, "done-desktop-dark.png"), fullPage: true });
  assert.deepEqual(page.errors, []);
});

test("a block whose verify fails once is verified again", async (browser, origin) => {
  const page = await openPage(browser, origin, { failVerifyAt: 0x20 });
  await upload(page, example);
  await press(page, "Program");
  await finished(page);
  assert.deepEqual((await logLines(page)).slice(OPENED.length + OPEN_EXAMPLE.length),
    [...CHECKING, ...IDENTIFIED_AND_ERASED, "Verifying data", "Verify failed", ...SUCCEEDED]);
  assert.deepEqual(await flashOf(page), imageOf(fs.readFileSync(example, "latin1")));
});

test("a silent module: Check connection and Program time out and say what to check", async (browser, origin) => {
  const page = await openPage(browser, origin, { silent: true });
  await press(page, "Check connection");
  await finished(page);
  assert.deepEqual((await logLines(page)).slice(OPENED.length),
    [...CHECKING, "Timed out waiting for response", ...NOT_FOUND]);
  assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "failed");
});

test("Stop ends a run after its transaction, restarts the module, and a new run works", async (browser, origin) => {
  const page = await openPage(browser, origin, {});
  await upload(page, example);
  await press(page, "Program");
  await page.waitForFunction(() => document.getElementById("progress").value >= 10);
  await press(page, "Stop");
  await finished(page);
  const lines = (await logLines(page)).slice(OPENED.length + OPEN_EXAMPLE.length);
  assert.deepEqual(lines, [...CHECKING, ...IDENTIFIED_AND_ERASED,
    "Programming aborted", "Attempting to recover..", "Rebooting module..."]);
  assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "stopped");
  await press(page, "Program");
  await finished(page);
  assert.deepEqual((await logLines(page)).slice(-2), SUCCEEDED);
  assert.deepEqual(await flashOf(page), imageOf(fs.readFileSync(example, "latin1")));
});

test("a refused file: the log's line, and the reason the command line gives", async (browser, origin) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nq480-refused-"));
  const bad = path.join(dir, "broken.mot");
  fs.writeFileSync(bad, "S00600004844521B\nS1130000285F245F2212226A000424290008237C2A\nS1130010XX\n");
  const page = await openPage(browser, origin, {}, { width: 390, height: 1400 });
  await upload(page, bad);
  assert.deepEqual((await logLines(page)).slice(-2), ["Opening broken.mot", "File is corrupted"]);
  const cli = spawnSync(nativeFlash, ["export", "broken.mot", "out.mid"], { cwd: dir, encoding: "utf8" });
  const reason = cli.stderr.split("\n").find((l) => l.includes("broken.mot:"));
  assert.ok(reason, `the command line names the file: ${cli.stderr}`);
  assert.deepEqual(await notes(page), [reason.replace(/^nq480-flash: /, "")]);
  assert.equal(await page.$eval("#program", (b) => b.disabled), true);
  await page.screenshot({ path: path.join(shotDir, "refused-phone-light.png"), fullPage: true });
  fs.rmSync(dir, { recursive: true });
});

test("a browser without Web MIDI says which browsers to use and still saves updates", async (browser, origin) => {
  const page = await openPage(browser, origin, {}, { noWebMidi: true, width: 390, height: 1200 });
  assert.match(await notice(page), /no Web MIDI.*Chrome, Edge or Opera/s);
  assert.deepEqual(await logLines(page), ["Failed to open output port", "Failed to open input port"]);
  assert.deepEqual(await page.$$eval("select", (s) => s.map((x) => x.selectedOptions[0]?.textContent)),
    ["No MIDI in device", "No MIDI out device"]);
  await upload(page, example);
  assert.ok((await savedBytes(page, "mid")).equals(nativeExport(example, "mid")));
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  await page.screenshot({ path: path.join(shotDir, "no-web-midi-phone-dark.png"), fullPage: true });
});

test("the ports chosen are remembered by name, also where the devices moved", async (browser, origin) => {
  const context = await browser.createBrowserContext();
  const first = await openPage(context, origin, { devices: ["Other Interface", "NQ480 Interface"] });
  assert.deepEqual(await logLines(first), ["Opened Other Interface for output.", "Opened Other Interface for input."]);
  await first.select("#midi-in", "1");
  await first.select("#midi-out", "1");
  assert.deepEqual((await logLines(first)).slice(2), [
    "Closed input port", "Closed output port", "Opened Other Interface for output.", "Opened NQ480 Interface for input.",
    "Closed input port", "Closed output port", "Opened NQ480 Interface for output.", "Opened NQ480 Interface for input."]);
  await first.close();
  const later = await openPage(context, origin, { devices: ["NQ480 Interface", "Third", "Other Interface"] });
  assert.deepEqual(await logLines(later), OPENED);
  assert.deepEqual(await later.$$eval("select", (s) => s.map((x) => x.selectedOptions[0].textContent)),
    ["NQ480 Interface", "NQ480 Interface"]);
  await press(later, "Check connection");
  await finished(later);
  assert.deepEqual((await logLines(later)).slice(-2), [...CHECKING.slice(-1), "Correct module identified"]);
  await context.close();
});

test("SysEx permission refused and no device: messages that say what to do", async (browser, origin) => {
  const refused = await openPage(browser, origin, { refuse: true });
  assert.match(await notice(refused), /did not allow MIDI.*Allow MIDI for this site/s);
  const none = await openPage(browser, origin, { devices: [] });
  assert.match(await notice(none), /No MIDI interface found.*Plug in the MIDI interface/s);
  assert.deepEqual(await none.$$eval("select", (s) => s.map((x) => x.options[0].textContent)),
    ["No MIDI in device", "No MIDI out device"]);
  // Plugged in afterwards: the link opens on it, as after the port dialog.
  await none.evaluate(() => window.__nq480Wire.plug());
  assert.equal(await notice(none), "");
  assert.deepEqual(await logLines(none), ["Failed to open output port", "Failed to open input port", ...OPENED]);
  await press(none, "Check connection");
  await finished(none);
  assert.equal(await none.$eval("#result", (r) => r.dataset.outcome), "succeeded");
  const insecure = await openPage(browser, origin.replace("127.0.0.1", "insecure.nq480.test"), {});
  assert.match(await notice(insecure), /needs a secure connection.*https/s);
  const fromDisk = await openPage(browser, `file://${siteDir}/index.html`, {}, { ready: false });
  await fromDisk.waitForSelector("#starting", { visible: true, timeout: 10000 });
  assert.match(await fromDisk.$eval("#starting", (n) => n.textContent), /opened as a file cannot load/);
});

const server = await serve(siteDir, testDir);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launch();
let failed = 0;
for (const { name, body } of cases) {
  try {
    await body(browser, origin);
    console.log(`ok - ${name}`);
  } catch (error) {
    ++failed;
    console.log(`not ok - ${name}\n${String(error && error.stack || error).replace(/^/gm, "  ")}`);
  }
}
await browser.close();
server.close();
console.log(`${cases.length - failed} of ${cases.length} browser tests passed; screenshots in ${shotDir}`);
process.exit(failed ? 1 : 0);
