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

const NO_PORTS = ["Failed to open output port", "Failed to open input port"];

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
  document.getElementById("result").dataset.outcome, { timeout: 120000 });

const enabled = (page) => page.$$eval("button", (b) => b.filter((x) => !x.disabled).map((x) => x.id));
const moduleProblem = (page) => page.$eval("#module-problem", (p) => p.textContent);
const chosen = (page) => page.$$eval("select", (s) => s.map((x) => x.selectedOptions[0]?.textContent));

// A screenshot of the page as it is, wide and as narrow as a phone; at neither width may
// anything scroll sideways.
async function shoot(page, name) {
  const viewport = page.viewport();
  for (const width of [1280, 390]) {
    await page.setViewport({ width, height: 900 });
    const overflow = await page.evaluate(() =>
      document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `${name} at ${width} px scrolls sideways by ${overflow} px`);
    await page.screenshot({ path: path.join(shotDir, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewport(viewport);
}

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
  // As the window shows it: line by line, not run together.
  assert.match(await page.$eval("#disclaimer", (d) => d.innerText), /as \nsafe as possible/);
  // The steps come before the controls they lead to.
  assert.ok(await page.evaluate(() => document.getElementById("steps-heading")
    .compareDocumentPosition(document.getElementById("file")) & Node.DOCUMENT_POSITION_FOLLOWING));
  await shoot(page, "start-light");
  // No request failed (a favicon asked for and missing), nothing refused by the page's policy.
  assert.deepEqual(page.errors, []);
  // And that policy is in force: a script put into the page, as an injected text would be, is
  // refused.
  assert.equal(await page.evaluate(() => {
    const injected = document.createElement("script");
    injected.textContent = "window.__nq480Injected = true";
    document.head.append(injected);
    return window.__nq480Injected ?? false;
  }), false);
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
  assert.equal(await page.$eval("#running", (r) => r.hidden), false, "the line that says not to switch off");
  await shoot(page, "programming-light");
  await finished(page);
  assert.deepEqual(await logLines(page),
    [...OPENED, ...OPEN_EXAMPLE, ...CHECKING, ...IDENTIFIED_AND_ERASED, "Verifying data", ...SUCCEEDED]);
  assert.deepEqual(await flashOf(page), imageOf(fs.readFileSync(example, "latin1")));
  assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "succeeded");
  // The focus is back on the button that started the run, for the next key.
  assert.equal(await page.evaluate(() => document.activeElement.id), "program");
  await page.focus("#verify");
  await page.keyboard.press("Space");
  await finished(page);
  assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "succeeded");
  assert.equal(await page.evaluate(() => document.activeElement.id), "verify");
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  await shoot(page, "verified-dark");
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
  await shoot(page, "refused-file-light");
  // One byte past the core's largest file (64 MiB, a hole that costs no disk) is refused from
  // its size, before the page reads it or the core logs it.
  const huge = path.join(dir, "huge.mot");
  fs.writeFileSync(huge, "");
  fs.truncateSync(huge, 64 * 1024 * 1024 + 1);
  const lines = (await logLines(page)).length;
  await (await page.$("input[type=file]")).uploadFile(huge);
  await page.waitForFunction(() => document.querySelectorAll("#notes li").length > 0 &&
    document.querySelector("#notes li").textContent.startsWith("huge.mot"));
  assert.deepEqual(await notes(page), ["huge.mot: 67108865 bytes is far more than a flash file or an " +
    "update file holds; this is not one"]);
  assert.equal((await logLines(page)).length, lines);
  fs.rmSync(dir, { recursive: true });
});

test("where the browser cannot send the update: which browsers can, and the file side works", async (browser, origin) => {
  const browsers = /Chrome, Edge or Opera/;
  const rows = [
    { name: "no-web-midi", options: { noWebMidi: true }, notice: /no Web MIDI/,
      problem: /no Web MIDI: use Chrome, Edge or Opera/ },
    { name: "midi-refused", standIn: { refuse: true }, notice: /did not allow MIDI.*Allow MIDI for this site/s,
      problem: /MIDI is not allowed for this page/ },
    { name: "firefox-add-on", standIn: { refuse: "add-on" }, notice: /cannot send the update.*add-on/s,
      problem: /does not let the page use MIDI: use Chrome, Edge or Opera/ },
  ];
  for (const row of rows) {
    const page = await openPage(browser, origin, row.standIn ?? {}, { ...row.options, width: 390, height: 1200 });
    assert.match(await notice(page), row.notice, row.name);
    assert.match(await notice(page), browsers, row.name);
    assert.deepEqual(await logLines(page), NO_PORTS, row.name);
    assert.deepEqual(await chosen(page), ["No MIDI in device", "No MIDI out device"], row.name);
    await upload(page, example);
    // Nothing that needs the module can be pressed, and the reason stands beside the buttons.
    assert.deepEqual(await enabled(page), ["save"], row.name);
    assert.match(await moduleProblem(page), row.problem, row.name);
    assert.ok((await savedBytes(page, "mid")).equals(nativeExport(example, "mid")), row.name);
    if (row.name === "no-web-midi") await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    await shoot(page, `${row.name}-${row.name === "no-web-midi" ? "dark" : "light"}`);
    await page.close();
  }
});

test("while the browser's MIDI prompt is open, the file side works and the page says to allow MIDI", async (browser, origin) => {
  const page = await openPage(browser, origin, { pending: true }, { until: "core" });
  await page.waitForFunction(() => !document.getElementById("notice").hidden);
  assert.match(await notice(page), /Allow MIDI in the browser's prompt/);
  assert.equal(await page.$("#starting"), null, "no notice that the updater has not started");
  assert.ok((await page.$$eval("#instructions > div", (d) => d.length)) > 20);
  await upload(page, example);
  assert.deepEqual(await logLines(page), OPEN_EXAMPLE);
  assert.deepEqual(await enabled(page), ["save"]);
  assert.match(await moduleProblem(page), /allow it in the browser's prompt/);
  assert.ok((await savedBytes(page, "syx")).equals(nativeExport(example, "syx")));
  await shoot(page, "midi-prompt-light");
  await page.evaluate(() => window.__nq480Wire.answer());
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  assert.equal(await notice(page), "");
  assert.deepEqual((await logLines(page)).slice(-2), OPENED);
  assert.deepEqual(await enabled(page), ["check", "program", "verify", "save"]);
  assert.deepEqual(page.errors, []);
});

test("a through port is never chosen by default; several interfaces wait for a choice", async (browser, origin) => {
  const THROUGH = "Midi Through Port-0";
  const rows = [
    { devices: [THROUGH, "NQ480 Interface"], chosen: ["NQ480 Interface", "NQ480 Interface"], log: OPENED },
    { devices: [THROUGH, "Other Interface", "NQ480 Interface"], chosen: ["Choose the interface", "Choose the interface"],
      log: NO_PORTS, problem: /Choose the MIDI interface/ },
    { devices: [THROUGH], chosen: ["Choose the interface", "Choose the interface"], log: NO_PORTS,
      problem: /Choose the MIDI interface/, notice: /No MIDI interface found/ },
  ];
  for (const row of rows) {
    const page = await openPage(browser, origin, { devices: row.devices });
    assert.deepEqual(await chosen(page), row.chosen, row.devices.join(", "));
    assert.deepEqual(await logLines(page), row.log, row.devices.join(", "));
    await upload(page, example);
    if (row.problem) {
      assert.deepEqual(await enabled(page), ["save"]);
      assert.match(await moduleProblem(page), row.problem);
      assert.match(await notice(page), row.notice ?? /^$/);
      await shoot(page, `choose-interface-${row.devices.length}-light`);
    } else {
      await press(page, "Check connection");
      await finished(page);
      assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "succeeded");
    }
    await page.close();
  }
});

test("the ports chosen are remembered by name, also where the devices moved", async (browser, origin) => {
  const context = await browser.createBrowserContext();
  const first = await openPage(context, origin, { devices: ["Other Interface", "NQ480 Interface"] });
  assert.deepEqual(await logLines(first), NO_PORTS);
  await first.select("#midi-in", "1");
  await first.select("#midi-out", "1");
  assert.deepEqual((await logLines(first)).slice(2), [
    "Failed to open output port", "Opened NQ480 Interface for input.",
    "Closed input port", "Opened NQ480 Interface for output.", "Opened NQ480 Interface for input."]);
  await first.close();
  const later = await openPage(context, origin, { devices: ["Midi Through Port-0", "Third", "Other Interface", "NQ480 Interface"] });
  assert.deepEqual(await logLines(later), OPENED);
  assert.deepEqual(await chosen(later), ["NQ480 Interface", "NQ480 Interface"]);
  await press(later, "Check connection");
  await finished(later);
  assert.deepEqual((await logLines(later)).slice(-2), [...CHECKING.slice(-1), "Correct module identified"]);
  await context.close();
});

test("no device, one plugged in, and one pulled out during a run: the lists follow", async (browser, origin) => {
  const none = await openPage(browser, origin, { devices: [] });
  assert.match(await notice(none), /No MIDI interface found.*Plug in the MIDI interface/s);
  assert.deepEqual(await none.$$eval("select", (s) => s.map((x) => x.options[0].textContent)),
    ["No MIDI in device", "No MIDI out device"]);
  await shoot(none, "no-interface-light");
  // Plugged in afterwards: the link opens on it, as after the port dialog.
  await none.evaluate(() => window.__nq480Wire.plug());
  assert.equal(await notice(none), "");
  assert.deepEqual(await logLines(none), [...NO_PORTS, ...OPENED]);
  await upload(none, example);
  await press(none, "Program");
  await none.waitForFunction(() => document.getElementById("progress").value > 3);
  // Pulled out during the run: the run keeps its link; once it ends, the page shows the loss.
  await none.evaluate(() => window.__nq480Wire.unplug());
  await finished(none);
  assert.match(await notice(none), /No MIDI interface found/);
  assert.deepEqual(await chosen(none), ["No MIDI in device", "No MIDI out device"]);
  assert.deepEqual(await enabled(none), ["save"]);
});

test("the outcome says what happened and what to do next: succeeded, failed, stopped", async (browser, origin) => {
  const rows = [
    { outcome: "succeeded", standIn: {}, text: "The module is updated.", advice: "" },
    { outcome: "failed", standIn: { silent: true }, text: "The update did not finish.",
      advice: "The module did not answer: check the wiring, that the module is in its firmware update mode, and the ports; the module was not changed." },
    { outcome: "stopped", standIn: {}, stop: true, text: "Stopped. The update did not finish.",
      advice: "The module was restarted without a complete firmware; run program again." },
  ];
  const looks = [];
  for (const row of rows) {
    const page = await openPage(browser, origin, row.standIn);
    await upload(page, example);
    await press(page, "Program");
    if (row.stop) {
      await page.waitForFunction(() => document.getElementById("progress").value >= 10);
      await press(page, "Stop");
    }
    await finished(page);
    assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), row.outcome);
    assert.equal(await page.$eval("#result-text", (r) => r.textContent), row.text);
    assert.equal(await page.$eval("#advice", (r) => r.textContent), row.advice);
    // Told apart by more than colour: each has its own sign before its words.
    looks.push(await page.$eval("#result", (r) => {
      const style = getComputedStyle(r);
      return { colour: `${style.borderLeftColor} ${style.backgroundColor}`,
               sign: getComputedStyle(r.querySelector(".result-text"), "::before").content };
    }));
    await shoot(page, `${row.outcome}-light`);
    await page.close();
  }
  for (const key of ["colour", "sign"])
    assert.equal(new Set(looks.map((look) => look[key])).size, rows.length, `${key}: ${JSON.stringify(looks)}`);
});

test("a file with nothing to program is refused for programming and never sends an erase", async (browser, origin) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nq480-empty-"));
  // One record, for an address beyond the module's flash: a file for another device.
  const other = path.join(dir, "other.mot");
  fs.writeFileSync(other, "S2080500000102030AE2\n");
  const page = await openPage(browser, origin, {});
  await upload(page, other);
  assert.deepEqual((await logLines(page)).slice(-3), ["Opening other.mot", "File is OK", "Ready to upload to module"]);
  assert.equal(await page.$eval("#loaded", (l) => l.textContent), "Refused for programming: other.mot");
  const cli = spawnSync(nativeFlash, ["program", "other.mot"], { cwd: dir, encoding: "utf8" });
  const reason = (await notes(page)).find((note) => note.includes("no non-blank block"));
  assert.match(reason ?? "", /^other\.mot: no non-blank block to program/);
  assert.ok(cli.stderr.includes(reason), `the command line's words: ${cli.stderr}`);
  assert.deepEqual(await enabled(page), ["check", "save"]);
  await shoot(page, "nothing-to-program-light");
  // Even a Program pressed past the disabled button sends nothing.
  await page.evaluate(() => {
    const program = document.getElementById("program");
    program.disabled = false;
    program.click();
  });
  await finished(page);
  assert.equal(await page.$eval("#result", (r) => r.dataset.outcome), "failed");
  assert.deepEqual(await page.evaluate(() => window.__nq480Wire.sent), []);
  fs.rmSync(dir, { recursive: true });
});

test("after one visit the page works offline, under its service worker, and can be installed", async (browser, origin) => {
  // Not in a context of its own: the browser offers no install in such (incognito) contexts.
  const page = await openPage(browser, origin, {}, { noWebMidi: true });
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const session = await page.createCDPSession();
  const { installabilityErrors } = await session.send("Page.getInstallabilityErrors");
  assert.deepEqual(installabilityErrors, []);
  await page.setOfflineMode(true);
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
  await upload(page, example);
  assert.deepEqual((await logLines(page)).slice(-3), OPEN_EXAMPLE);
  await shoot(page, "offline-light");
  await page.close();
  // A new version drops what an older one kept.
  const context = await browser.createBrowserContext();
  const before = await context.newPage();
  await before.goto(`${origin}/manifest.webmanifest`);
  await before.evaluate(() => caches.open("nq480-0.0.0-older").then((c) => c.put("/old", new Response("old"))));
  const next = await openPage(context, origin, {}, { noWebMidi: true });
  await next.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const kept = await next.evaluate(() => caches.keys());
  assert.equal(kept.length, 1, kept.join(", "));
  assert.match(kept[0], /^nq480-\d+\.\d+\.\d+-[0-9a-f]{12}$/);
  await context.close();
});

test("an insecure origin and a page opened as a file say what to do", async (browser, origin) => {
  const insecure = await openPage(browser, origin.replace("127.0.0.1", "insecure.nq480.test"), {});
  assert.match(await notice(insecure), /needs a secure connection.*https/s);
  const fromDisk = await openPage(browser, `file://${siteDir}/index.html`, {}, { until: "nothing" });
  await fromDisk.waitForSelector("#starting", { visible: true, timeout: 10000 });
  assert.match(await fromDisk.$eval("#starting", (n) => n.textContent),
    /Opened as a file it cannot load its program: serve its folder/);
  await shoot(fromDisk, "opened-as-file-light");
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
