// The page: translates what the user does into calls of the updater (the core in WebAssembly)
// and shows what it reports. Every rule of the update lives in the core; this file only asks for
// the browser's MIDI, files and storage and keeps the page's controls in step.
import createUpdater from "./nq480-web.js";

const $ = (id) => document.getElementById(id);
const INPUT = 0, OUTPUT = 1;
// The browsers whose Web MIDI lets a page send System Exclusive messages, which the update is.
const BROWSERS = "Chrome, Edge or Opera";
const BROWSERS_WHERE = `${BROWSERS} (or another Chromium browser) on Windows, macOS, Linux or ` +
  "ChromeOS";
// The browser's permission prompt answers at once for a site allowed before: only a prompt that
// stays open this long is one the owner has to answer.
const PROMPT_SHOWN_AFTER_MS = 300;
// What each run's step is called beside the bar, from the status line that begins it.
const PHASES = [
  ["Checking for hardware: ", "Checking for the module"],
  ["Erasing module", "Erasing"],
  ["Programming...", "Programming"],
  ["Verifying data", "Verifying"],
];

const log = $("log");
const progress = $("progress");
const progressText = $("progress-text");
const result = $("result");
const notes = $("notes");
const portSelects = [$("midi-in"), $("midi-out")];

let updater = null;
// How a run ended (UpdateResult) and the largest file the core reads, as the core has them once
// it has started. A larger file is refused from its size: reading it could exhaust the page's
// memory.
let results = null;
let largestFile = 0;
let busy = false;
let imageRun = false;  // a Program or Verify run, which Stop ends
let programRun = false;  // a Program run: a verify pass follows its programming pass
let stopRequested = false;
let midiAccess = null;
// Why Check connection, Program and Verify cannot be used in this browser now; "" when they can.
let midiProblem = "Waiting for MIDI: allow it in the browser's prompt.";
let devicesChanged = false;  // a device came or went during a run
let connected = "";  // the devices connected when the lists were last filled
let loadedName = "";
let phase = "";
let runStarted = 0;  // when the bar's current pass began moving, for its rate
let passStart = 0;   // the bar's position then
let barMaximum = 0;  // the core's maximum (the <progress> needs one above 0)

// --- what the updater reports ------------------------------------------------------------

function addStatusLine(line) {
  if (busy) {
    const found = PHASES.find(([start]) => line.startsWith(start));
    if (found) showPhase(found[1]);
  }
  const follow = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const entry = document.createElement("div");
  entry.textContent = line;
  log.append(entry);
  if (follow) log.scrollTop = log.scrollHeight;
}

function showPhase(name) {
  phase = name;
  $("phase").textContent = name;
}

function duration(seconds) {
  return seconds < 60 ? `${seconds} s` : `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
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
    // The time left of the whole run: a Program run's verify pass sends as many blocks again,
    // each about as long on the wire as it took to program.
    let left = (maximum - position) / rate;
    if (programRun && phase === "Programming") left += maximum / rate;
    text += ` · ${rate.toFixed(1)} blocks/s · about ${duration(Math.ceil(left))} left`;
  }
  progressText.textContent = text;
}

function addNote(kind, text) {
  const item = document.createElement("li");
  item.className = kind;
  item.textContent = text;
  // A failed block belongs to the run's outcome; the rest to the file.
  (kind === "block" ? $("run-notes") : notes).append(item);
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

function cannotSend(title, reason, ...paragraphs) {
  showNotice(title, ...paragraphs);
  midiProblem = reason;
}

async function askForMidi() {
  if (!window.isSecureContext) {
    cannotSend("This page needs a secure connection for MIDI.",
      "MIDI needs a secure connection: see the notice above.",
      "Browsers offer MIDI only to pages served over https or from this computer " +
      "(http://localhost or http://127.0.0.1). Open the page at such an address.");
    return null;
  }
  if (!navigator.requestMIDIAccess) {
    cannotSend("This browser cannot send the update: it has no Web MIDI.",
      `This browser has no Web MIDI: use ${BROWSERS}.`,
      `Open this page in ${BROWSERS_WHERE}; they can send the firmware to the module. ` +
      "Here you can still open a file and save the update as a .mid or .syx file.");
    return null;
  }
  const prompt = setTimeout(() => showNotice("Allow MIDI in the browser's prompt.",
    "The browser asks whether this page may use your MIDI devices, with System Exclusive " +
    "messages, which the update is made of. Choose Allow: the MIDI interface then shows up " +
    "here. Meanwhile you can open a file and save its update."), PROMPT_SHOWN_AFTER_MS);
  try {
    return await navigator.requestMIDIAccess({ sysex: true });
  } catch (error) {
    const said = `The browser said: ${error && error.message || error}`;
    // Firefox offers Web MIDI only to a site that publishes a permission add-on of its own.
    if (/add-?on/i.test(String(error && error.message))) {
      cannotSend("This browser cannot send the update from this page.",
        `This browser does not let the page use MIDI: use ${BROWSERS}.`,
        "It offers MIDI only to a site that publishes an add-on for it, and this page has none. " +
        `Open this page in ${BROWSERS_WHERE}. Here you can still open a file and save the ` +
        "update as a .mid or .syx file.", said);
    } else {
      cannotSend("The browser did not allow MIDI with System Exclusive messages.",
        "MIDI is not allowed for this page: see the notice above.",
        "The update is sent as System Exclusive messages, which the browser asks you to allow. " +
        "Allow MIDI for this site (the icon at the left of the address bar, or the site's " +
        `settings), then reload the page. ${BROWSERS} can send the update.`,
        said);
    }
    return null;
  } finally {
    clearTimeout(prompt);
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
    const chosen = updater._nq480_chosen_device(kind);
    // Nothing chosen (several interfaces, or the remembered one is gone): a choice to make.
    if (count === 0 || chosen < 0) {
      const option = document.createElement("option");
      option.textContent = count === 0 ? `No MIDI ${words[kind]} device` : "Choose the interface";
      option.value = "";
      select.append(option);
    }
    for (let number = 0; number < count; ++number) {
      const option = document.createElement("option");
      option.value = String(number);
      option.textContent = updater.UTF8ToString(updater._nq480_device_name(kind, number)) ||
        `Device ${number + 1}`;
      select.append(option);
    }
    select.value = chosen < 0 ? "" : String(chosen);
  });
  const interfaces = Math.min(updater._nq480_interface_count(INPUT),
                              updater._nq480_interface_count(OUTPUT));
  if (midiAccess && interfaces === 0) {
    showNotice("No MIDI interface found.",
      "Plug in the MIDI interface that is wired to the module (and install its driver if it " +
      "needs one); it shows up here when it is ready. Then choose it under MIDI in and MIDI out. " +
      "A through port, as a computer lists without any interface, reaches no module.");
  } else if (midiAccess) {
    $("notice").hidden = true;
  }
  updateControls();
}

// Whether a device came or went since the last call. Opening and closing ports changes their
// state too, which this does not count.
function devicesMoved() {
  const now = connectedDevices();
  if (now === connected) return false;
  connected = now;
  return true;
}

// A device came or went: the lists and the link follow, as after the port dialog; during a run
// they wait for its end, since the link is the run's.
function onDevicesChanged() {
  if (busy) {
    devicesChanged = true;
    return;
  }
  devicesChanged = false;
  if (!devicesMoved()) return;
  fillPorts();
  updater._nq480_reopen();
}

// --- commands ------------------------------------------------------------------------------

// Why the module cannot be reached from here now, "" when it can.
function moduleProblem() {
  if (midiProblem) return midiProblem;
  if (portSelects.some((select) => select.value === "")) {
    return "Choose the MIDI interface under MIDI in and MIDI out.";
  }
  return "";
}

function updateControls() {
  const ready = updater !== null;
  const loaded = ready && updater._nq480_file_loaded() === 1;
  const blocks = loaded && updater._nq480_has_blocks() === 1;
  const problem = ready ? moduleProblem() : "";
  $("check").disabled = !ready || busy || problem !== "";
  $("program").disabled = !ready || busy || !blocks || problem !== "";
  $("verify").disabled = !ready || busy || !blocks || problem !== "";
  $("save").disabled = !ready || busy || !loaded;
  $("stop").disabled = !busy || !imageRun;
  $("file").disabled = !ready || busy;
  for (const select of portSelects) select.disabled = !ready || busy || !midiAccess;
  $("module-problem").textContent = busy ? "" : problem;
  $("running").hidden = !busy;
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

function clearOutcome() {
  delete result.dataset.outcome;
  $("result-text").textContent = "";
  $("advice").textContent = "";
  $("run-notes").replaceChildren();
}

function showOutcome(command, outcome) {
  const [good, bad] = OUTCOMES[command];
  const kind = outcome === results.succeeded ? "succeeded" : stopRequested ? "stopped" : "failed";
  $("result-text").textContent = outcome === results.succeeded ? good
    : outcome === results.noFile ? "Open a flash file first."
    : outcome === results.nothingToProgram ? "Nothing was sent: the file has nothing to program."
    : stopRequested ? `Stopped. ${bad}` : bad;
  // The command line's advice, a sentence here.
  const advice = updater.UTF8ToString(updater._nq480_advice());
  $("advice").textContent = advice ? `${advice[0].toUpperCase()}${advice.slice(1)}.` : "";
  result.dataset.outcome = kind;
}

// Runs one of the commands that talk to the module. One at a time: while it runs, every other
// command is refused, as the desktop window refuses them, and only Stop acts.
async function run(command, button) {
  if (busy || !updater) return;
  busy = true;
  imageRun = command !== "nq480_check";
  programRun = command === "nq480_program";
  stopRequested = false;
  clearOutcome();
  showPhase("");
  updateControls();
  window.addEventListener("beforeunload", keepOpen);
  let wakeLock = null;
  try {
    wakeLock = navigator.wakeLock ? await navigator.wakeLock.request("screen") : null;
  } catch (ignored) {
    // No wake lock (a hidden tab, or the browser declines): the run goes on without it.
  }
  let outcome = results.failed;
  try {
    outcome = await updater.ccall(command, "number", [], [], { async: true });
  } finally {
    busy = false;
    imageRun = false;
    programRun = false;
    showPhase("");
    window.removeEventListener("beforeunload", keepOpen);
    if (wakeLock) wakeLock.release().catch(() => {});
    showProgress(progress.value, barMaximum);
    if (devicesChanged) onDevicesChanged();
    updateControls();
  }
  showOutcome(command, outcome);
  // The button was disabled during the run, which sent the focus away: back to it.
  if (!button.disabled) button.focus();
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
  clearOutcome();
  if (file.size > largestFile) {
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
    // A file with no block to send loads (it can be saved), but is not one to program.
    const refused = loadedName && updater._nq480_has_blocks() !== 1;
    $("loaded").textContent = !loadedName ? ""
      : refused ? `Refused for programming: ${loadedName}` : `Loaded: ${loadedName}`;
    $("loaded").classList.toggle("problem", Boolean(refused));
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
  for (const [id, command] of [["check", "nq480_check"], ["program", "nq480_program"],
                               ["verify", "nq480_verify"]]) {
    $(id).addEventListener("click", () => run(command, $(id)));
  }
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
  // The browser may keep its MIDI prompt open for as long as the owner reads: the file side,
  // Save as and the texts do not wait for it.
  const midi = askForMidi();
  updater = await createUpdater({
    midiBridge,
    onStatusLine: addStatusLine,
    onProgress: showProgress,
    onNote: addNote,
    onSettingsRefused: (reason) =>
      addNote("problem", `The browser did not keep the port choice: ${reason}`),
  });
  results = {
    succeeded: updater._nq480_result_succeeded(),
    failed: updater._nq480_result_failed(),
    noFile: updater._nq480_result_no_file(),
    nothingToProgram: updater._nq480_result_nothing_to_program(),
  };
  largestFile = updater._nq480_largest_file();
  updater.FS.mkdir("/files");
  updater.FS.chdir("/files");
  updater._nq480_start();
  // The instructions' entry 0 is a placeholder that the window replaces by an empty line.
  showLines($("instructions"), textLines(1, updater._nq480_instruction_count(),
    (entry) => updater._nq480_instruction_line(entry)));
  // The disclaimer keeps the window's line breaks (the stylesheet keeps them).
  $("disclaimer").textContent = textLines(0, updater._nq480_disclaimer_count(),
    (entry) => updater._nq480_disclaimer_line(entry)).join("\n");
  $("starting").remove();
  document.documentElement.dataset.core = "ready";
  updateControls();

  midiAccess = await midi;
  if (midiAccess) midiProblem = "";
  midiBridge.relist(INPUT);
  midiBridge.relist(OUTPUT);
  fillPorts();
  updater._nq480_reopen();
  if (midiAccess) {
    devicesMoved();
    midiAccess.onstatechange = onDevicesChanged;
  }
  document.documentElement.dataset.ready = "true";
  performance.mark("nq480-ready");
  // Kept for use without a network, and installable as an app, where the browser can.
  if ("serviceWorker" in navigator && window.isSecureContext) {
    navigator.serviceWorker.register("sw.js").catch(() => {});
  }
}

start().catch((error) => {
  $("starting")?.remove();
  showNotice("The updater could not start.", String(error && error.message || error),
    "Reload the page; if this happens again, use the desktop programmer.");
});
