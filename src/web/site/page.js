// The page: translates what the user does into calls of the updater (the core in WebAssembly)
// and shows what it reports. Every rule of the update lives in the core; this file only asks for
// the browser's MIDI, files and storage and keeps the page's controls in step.
import createUpdater from "./nq480-web.js";

const $ = (id) => document.getElementById(id);
const INPUT = 0, OUTPUT = 1;
// UpdateResult, as the core numbers it.
const SUCCEEDED = 0, FAILED = 1, NO_FILE = 2;
// A flash file of the whole flash is a few hundred kilobytes, an update file of it about 240 KB:
// anything this large is no flash file, and reading it could exhaust the page's memory.
const LARGEST_FILE = 64 * 1024 * 1024;

const log = $("log");
const progress = $("progress");
const progressText = $("progress-text");
const result = $("result");
const notes = $("notes");
const commandButtons = ["check", "program", "verify", "save"].map($);
const portSelects = [$("midi-in"), $("midi-out")];

let updater = null;
let busy = false;
let imageRun = false;  // a Program or Verify run, which Stop ends
let stopRequested = false;
let midiAccess = null;
let loadedName = "";
let runStarted = 0;  // when the bar's current pass began moving, for its rate
let passStart = 0;   // the bar's position then
let barMaximum = 0;  // the core's maximum (the <progress> needs one above 0)

// --- what the updater reports ------------------------------------------------------------

function addStatusLine(line) {
  const follow = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const entry = document.createElement("div");
  entry.textContent = line;
  log.append(entry);
  if (follow) log.scrollTop = log.scrollHeight;
}

function showProgress(position, maximum) {
  barMaximum = maximum;
  progress.max = Math.max(maximum, 1);
  progress.value = Math.min(position, progress.max);
  if (!busy) {
    // The bar's maximum is the loaded file's blocks; without a file it means nothing.
    progressText.textContent = loadedName ? `${maximum} blocks in ${loadedName}` : "";
    return;
  }
  const now = performance.now();
  if (position === 0 || position < passStart) {
    runStarted = now;
    passStart = position;
  }
  const done = position - passStart;
  const seconds = (now - runStarted) / 1000;
  let text = `Block ${position} of ${maximum}`;
  if (done > 0 && seconds > 0.2) {
    const rate = done / seconds;
    const left = Math.ceil((maximum - position) / rate);
    text += ` · ${rate.toFixed(1)} blocks/s · ${left < 60 ? `${left} s` : `${Math.floor(left / 60)} min ${left % 60} s`} left`;
  }
  progressText.textContent = text;
}

function addNote(kind, text) {
  const item = document.createElement("li");
  item.className = kind;
  item.textContent = text;
  notes.append(item);
}

function showNotice(title, ...paragraphs) {
  const notice = $("notice");
  notice.replaceChildren();
  const heading = document.createElement("strong");
  heading.textContent = title;
  notice.append(heading);
  for (const text of paragraphs) {
    const p = document.createElement("p");
    p.textContent = text;
    notice.append(p);
  }
  notice.hidden = false;
}

// --- Web MIDI, as the updater's MIDI system sees it ----------------------------------------

// Each listing is a snapshot taken on relist; a handle stands for one open port.
const midiBridge = {
  lists: [[], []],
  ports: new Map(),
  nextHandle: 1,
  relist(kind) {
    const ports = midiAccess ? (kind === INPUT ? midiAccess.inputs : midiAccess.outputs) : null;
    this.lists[kind] = ports ? [...ports.values()] : [];
  },
  count(kind) { return this.lists[kind].length; },
  name(kind, number) {
    const port = this.lists[kind][number];
    return port && port.name ? port.name : null;
  },
  open(kind, number) {
    const port = this.lists[kind][number];
    if (!port || port.state === "disconnected") return 0;
    const handle = this.nextHandle++;
    if (kind === INPUT) port.onmidimessage = (event) => deliver(handle, event.data);
    else if (port.open) port.open().catch(() => {});
    this.ports.set(handle, { kind, port });
    return handle;
  },
  close(handle) {
    const open = this.ports.get(handle);
    if (!open) return;
    this.ports.delete(handle);
    if (open.kind === INPUT) open.port.onmidimessage = null;
    if (open.port.close) open.port.close().catch(() => {});
  },
  // Web MIDI queues the message and returns at once; it throws only on data it refuses.
  send(handle, bytes) {
    const open = this.ports.get(handle);
    if (!open) return "Port not open";
    try {
      open.port.send(bytes);
      return null;
    } catch (error) {
      return String(error && error.message || error);
    }
  },
};

function deliver(handle, data) {
  const at = updater._malloc(data.length);
  updater.HEAPU8.set(data, at);
  updater._nq480_midi_received(handle, at, data.length);
}

async function askForMidi() {
  if (!window.isSecureContext) {
    showNotice("This page needs a secure connection for MIDI.",
      "Browsers offer MIDI only to pages served over https or from this computer " +
      "(http://localhost or http://127.0.0.1). Open the page at such an address.");
    return null;
  }
  if (!navigator.requestMIDIAccess) {
    showNotice("This browser has no Web MIDI.",
      "Open this page in Chrome, Edge or Opera on Windows, macOS, Linux or ChromeOS; " +
      "they can send the firmware to the module. You can still open a file and save the update " +
      "as a .mid or .syx file here.");
    return null;
  }
  try {
    return await navigator.requestMIDIAccess({ sysex: true });
  } catch (error) {
    showNotice("The browser did not allow MIDI with System Exclusive messages.",
      "The update is sent as System Exclusive messages, which the browser asks you to allow. " +
      "Allow MIDI for this site (the icon at the left of the address bar, or the site's " +
      "settings), then reload the page.",
      `The browser said: ${error && error.message || error}`);
    return null;
  }
}

function connectedDevices() {
  const names = (ports) => [...ports.values()].filter((p) => p.state === "connected")
    .map((p) => `${p.type}:${p.id}:${p.name}`);
  return [...names(midiAccess.inputs), ...names(midiAccess.outputs)].join("\n");
}

function fillPorts() {
  updater._nq480_relist();
  const words = ["in", "out"];
  portSelects.forEach((select, kind) => {
    select.replaceChildren();
    const count = updater._nq480_device_count(kind);
    for (let number = 0; number < count; ++number) {
      const option = document.createElement("option");
      option.value = String(number);
      option.textContent = updater.UTF8ToString(updater._nq480_device_name(kind, number)) ||
        `Device ${number + 1}`;
      select.append(option);
    }
    if (count === 0) {
      const option = document.createElement("option");
      option.textContent = `No MIDI ${words[kind]} device`;
      option.value = "";
      select.append(option);
    }
    // The device the stored choice stands for now; none shown when it is absent.
    select.selectedIndex = count === 0 ? 0 : updater._nq480_chosen_device(kind);
  });
  if (midiAccess && (midiAccess.inputs.size === 0 || midiAccess.outputs.size === 0)) {
    showNotice("No MIDI interface found.",
      "Plug in the MIDI interface that is wired to the module (and install its driver if it " +
      "needs one); it shows up here when it is ready. Then choose it under MIDI in and MIDI out.");
  } else if (midiAccess) {
    $("notice").hidden = true;
  }
  updateControls();
}

// --- commands ------------------------------------------------------------------------------

function updateControls() {
  const ready = updater !== null;
  const loaded = ready && updater._nq480_file_loaded() === 1;
  $("check").disabled = !ready || busy;
  $("program").disabled = !ready || busy || !loaded;
  $("verify").disabled = !ready || busy || !loaded;
  $("save").disabled = !ready || busy || !loaded;
  $("stop").disabled = !busy || !imageRun;
  $("file").disabled = !ready || busy;
  for (const select of portSelects) select.disabled = !ready || busy || !midiAccess;
}

function keepOpen(event) {
  event.preventDefault();
  event.returnValue = "";
}

const OUTCOMES = {
  nq480_check: ["The module answered.", "The module did not answer."],
  nq480_program: ["The module is updated.", "The update did not finish."],
  nq480_verify: ["The module holds this file.", "The module does not hold this file."],
};

// Runs one of the commands that talk to the module. One at a time: while it runs, every other
// command is refused, as the desktop window refuses them, and only Stop acts.
async function run(command) {
  if (busy || !updater) return;
  busy = true;
  imageRun = command !== "nq480_check";
  stopRequested = false;
  result.textContent = "";
  updateControls();
  window.addEventListener("beforeunload", keepOpen);
  let wakeLock = null;
  try {
    wakeLock = navigator.wakeLock ? await navigator.wakeLock.request("screen") : null;
  } catch (ignored) {
    // No wake lock (a hidden tab, or the browser declines): the run goes on without it.
  }
  let outcome = FAILED;
  try {
    outcome = await updater.ccall(command, "number", [], [], { async: true });
  } finally {
    busy = false;
    imageRun = false;
    window.removeEventListener("beforeunload", keepOpen);
    if (wakeLock) wakeLock.release().catch(() => {});
    showProgress(progress.value, barMaximum);
    updateControls();
  }
  const [good, bad] = OUTCOMES[command];
  result.textContent = outcome === SUCCEEDED ? good
    : outcome === NO_FILE ? "Open a flash file first."
    : stopRequested ? `Stopped. ${bad}` : bad;
  result.dataset.outcome = outcome === SUCCEEDED ? "succeeded" : stopRequested ? "stopped" : "failed";
}

// Synchronous, so it reaches the run while the run waits for the module.
function stop() {
  if (!imageRun) return;
  stopRequested = true;
  updater._nq480_stop();
}

async function openFile(file) {
  if (!file || busy || !updater) return;
  notes.replaceChildren();
  result.textContent = "";
  if (file.size > LARGEST_FILE) {
    addNote("problem", `${file.name}: ${file.size} bytes is far more than a flash file or an ` +
      "update file holds; this is not one");
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (busy) return;
  const name = file.name.replace(/[\/\0]/g, "_") || "file";
  updater.FS.writeFile(name, bytes);
  try {
    const loaded = updater.ccall("nq480_open_file", "number", ["string"], [name]) === 1;
    // A file that does not open leaves the earlier one loaded, as in the window.
    if (loaded) loadedName = name;
    else if (updater._nq480_file_loaded() !== 1) loadedName = "";
    $("loaded").textContent = loadedName ? `Loaded: ${loadedName}` : "";
    showProgress(progress.value, barMaximum);
  } finally {
    updater.FS.unlink(name);
    updateControls();
  }
}

function saveAs() {
  if (busy || !updater) return;
  const syx = document.querySelector("input[name=format]:checked").value === "syx";
  const base = (loadedName.replace(/\.[^.]*$/, "") || "update");
  const name = `${base}.${syx ? "syx" : "mid"}`;
  if (updater.ccall("nq480_save_as", "number", ["string", "number"], [name, syx ? 1 : 0]) !== 1) return;
  const bytes = updater.FS.readFile(name);
  updater.FS.unlink(name);
  const url = URL.createObjectURL(new Blob([bytes], { type: syx ? "application/octet-stream" : "audio/midi" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function choosePort(kind) {
  const select = portSelects[kind];
  if (busy || select.value === "") return;
  updater._nq480_choose_port(kind, Number(select.value));
  fillPorts();
}

// The lines of a text the window shows, without the blank lines around it, which are the
// window's layout.
function textLines(first, count, line) {
  const lines = [];
  for (let entry = first; entry < count; ++entry) lines.push(updater.UTF8ToString(line(entry)));
  while (lines.length && !lines[0].trim()) lines.shift();
  while (lines.length && !lines[lines.length - 1].trim()) lines.pop();
  return lines;
}

// One element a line: the instructions are a list of steps.
function showLines(element, lines) {
  element.replaceChildren(...lines.map((text) => {
    const div = document.createElement("div");
    div.textContent = text;
    return div;
  }));
}

function wireControls() {
  $("check").addEventListener("click", () => run("nq480_check"));
  $("program").addEventListener("click", () => run("nq480_program"));
  $("verify").addEventListener("click", () => run("nq480_verify"));
  $("save").addEventListener("click", saveAs);
  $("stop").addEventListener("click", stop);
  $("file").addEventListener("change", (event) => {
    openFile(event.target.files[0]);
    event.target.value = "";
  });
  portSelects.forEach((select, kind) => select.addEventListener("change", () => choosePort(kind)));
  const drop = $("drop");
  for (const name of ["dragenter", "dragover"]) {
    document.addEventListener(name, (event) => {
      event.preventDefault();
      if (!busy) drop.classList.add("over");
    });
  }
  document.addEventListener("dragleave", (event) => {
    if (!event.relatedTarget) drop.classList.remove("over");
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    if (!busy && event.dataTransfer.files.length) openFile(event.dataTransfer.files[0]);
  });
  // Escape stops a run, as Ctrl-C stops the command line's.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") stop();
  });
}

async function start() {
  updateControls();
  wireControls();
  const [access, module] = await Promise.all([
    askForMidi(),
    createUpdater({
      midiBridge,
      onStatusLine: addStatusLine,
      onProgress: showProgress,
      onNote: addNote,
      onSettingsRefused: (reason) =>
        addNote("problem", `The browser did not keep the port choice: ${reason}`),
    }),
  ]);
  midiAccess = access;
  updater = module;
  updater.FS.mkdir("/files");
  updater.FS.chdir("/files");
  // The instructions' entry 0 is a placeholder that the window replaces by an empty line.
  showLines($("instructions"), textLines(1, updater._nq480_instruction_count(),
    (entry) => updater._nq480_instruction_line(entry)));
  // The disclaimer's lines break where the window's narrow box did: here they flow as one
  // paragraph, at any width.
  $("disclaimer").textContent = textLines(0, updater._nq480_disclaimer_count(),
    (entry) => updater._nq480_disclaimer_line(entry)).join("\n");
  midiBridge.relist(INPUT);
  midiBridge.relist(OUTPUT);
  updater._nq480_start();
  fillPorts();
  if (midiAccess) {
    // Opening and closing ports changes their state too; only a device that comes or goes
    // changes the devices connected, and then the link opens afresh, as after the port dialog.
    let connected = connectedDevices();
    midiAccess.onstatechange = () => {
      const now = connectedDevices();
      if (busy || now === connected) return;
      connected = now;
      fillPorts();
      updater._nq480_reopen();
    };
  }
  $("starting").remove();
  document.documentElement.dataset.ready = "true";
  performance.mark("nq480-ready");
}

start().catch((error) => {
  $("starting").remove();
  showNotice("The updater could not start.", String(error && error.message || error),
    "Reload the page; if this happens again, use the desktop programmer.");
});
