// The browser page's figures, against the stand-in MIDIAccess and the simulated module on the
// DIN wire: a full update's time against the wire time of the same bytes, everything the page
// loads gzipped, and the time from navigation to ready.
//   node bench.mjs SITE_DIR TEST_DIR FLASH_FILE
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { launch, openPage } from "./browser.mjs";
import { serve } from "./server.mjs";

const [siteDir, testDir, flashFile] = process.argv.slice(2).map((p) => path.resolve(p));
const DIN_BYTE_MS = 0.32;  // a start bit, eight data bits and a stop bit at 31250 baud

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : 0;
};

let total = 0;
console.log("Page weight, gzipped (level 9):");
for (const file of fs.readdirSync(siteDir).sort()) {
  const bytes = fs.readFileSync(path.join(siteDir, file));
  const gzipped = zlib.gzipSync(bytes, { level: 9 }).length;
  total += gzipped;
  console.log(`  ${file.padEnd(16)} ${String(bytes.length).padStart(8)} B  ${String(gzipped).padStart(7)} B gzipped`);
}
console.log(`  total ${(total / 1024).toFixed(1)} KiB gzipped (goal: at most 300 KB)`);

const server = await serve(siteDir, testDir);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launch();

// The browser's own start is not the page's: a blank page first. Then each load in a context of
// its own, with an empty cache, as a first visit; and as many again in one context, as a return.
await (await browser.newPage()).goto("about:blank");
const readyTime = async (context) => {
  const page = await openPage(context, origin, {});
  const ms = await page.evaluate(() => performance.getEntriesByName("nq480-ready")[0].startTime);
  await page.close();
  return ms;
};
const firstVisits = [];
const returns = [];
const returning = await browser.createBrowserContext();
for (let i = 0; i < 5; ++i) {
  const context = await browser.createBrowserContext();
  firstVisits.push(await readyTime(context));
  await context.close();
  returns.push(await readyTime(returning));
}
await returning.close();
const summary = (values) => `median ${percentile(values, 0.5).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms`;
console.log(`Navigation to ready (goal: at most 1 s): empty cache ${summary(firstVisits)}; ` +
  `cached ${summary(returns.slice(1))}`);

const page = await openPage(browser, origin, {});
const input = await page.$("input[type=file]");
await input.uploadFile(flashFile);
await page.waitForFunction(() => document.getElementById("program").disabled === false);
const blocks = await page.$eval("progress", (p) => p.max);
await page.click("#program");
await page.waitForFunction(() => document.getElementById("result").dataset.outcome,
  { timeout: 600000, polling: 1000 });
const figures = await page.evaluate(() => {
  const wire = window.__nq480Wire;
  return {
    outcome: document.getElementById("result").dataset.outcome,
    wall: wire.lastDelivery - wire.firstSend,
    bytes: wire.bytes, requests: wire.requests,
    turnarounds: wire.turnarounds, lateness: wire.lateness,
  };
});
const wireMs = figures.bytes * DIN_BYTE_MS;
console.log(`Full update through the stand-in, ${blocks} blocks programmed and verified (${figures.outcome}):`);
console.log(`  requests ${figures.requests}, bytes on the wire ${figures.bytes}`);
console.log(`  wall time ${(figures.wall / 1000).toFixed(3)} s (first request to last reply)`);
console.log(`  wire time, same bytes ${(wireMs / 1000).toFixed(3)} s   wall/wire ${(figures.wall / wireMs).toFixed(4)} (goal: at most 1.05)`);
console.log(`  page turnaround (reply -> next send) median ${percentile(figures.turnarounds, 0.5).toFixed(3)} ms, ` +
  `p99 ${percentile(figures.turnarounds, 0.99).toFixed(3)} ms, max ${Math.max(...figures.turnarounds).toFixed(3)} ms`);
console.log(`  stand-in lateness (due -> delivered) median ${percentile(figures.lateness, 0.5).toFixed(3)} ms, ` +
  `p99 ${percentile(figures.lateness, 0.99).toFixed(3)} ms (not charged to the wire)`);
await browser.close();
server.close();
