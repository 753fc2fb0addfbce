// A stand-in for the browser's Web MIDI, put into the page before its own scripts run: one
// MIDI interface whose output leads to the simulated module (in WebAssembly, /test/) and whose
// input brings its answers back, each at the moment the simulated DIN wire delivers it.
//
// The configuration comes in window.__nq480StandIn: { silent, failVerifyAt, refuse, pending,
// devices }, where devices names the interfaces in the order the browser lists them (default:
// the module's alone); only "NQ480 Interface" leads to the module, the others carry nothing.
// refuse: true refuses as a person does, "add-on" as Firefox does without a site's add-on.
// pending: the permission prompt stays open until window.__nq480Wire.answer().
// What a test reads afterwards is in window.__nq480Wire.
//
// As the native in-process loopback does, a message the page sends right after a late delivery
// is counted as sent that much earlier: the stand-in's own timer lateness stays off the wire,
// and the page's turnaround stays on it.
(() => {
  const config = window.__nq480StandIn || {};
  const wire = {
    bytes: 0,           // on the wire, both ways
    requests: 0,
    lateness: [],       // ms from due to delivered, per delivery
    turnarounds: [],    // ms from a reply's delivery to the page's next send
    firstSend: 0,
    lastDelivery: 0,
    sent: [],           // every message the page sent, as arrays of bytes
    sim: null,
  };
  window.__nq480Wire = wire;

  function makeEventTarget(target) {
    const listeners = new Map();
    target.addEventListener = (type, f) => {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type).add(f);
    };
    target.removeEventListener = (type, f) => listeners.get(type)?.delete(f);
    target.dispatch = (type, event) => {
      const handler = target["on" + type];
      if (handler) handler.call(target, event);
      for (const f of listeners.get(type) || []) f.call(target, event);
    };
    return target;
  }

  navigator.requestMIDIAccess = async (options) => {
    if (config.pending) await new Promise((resolve) => { wire.answer = resolve; });
    if (config.refuse === "add-on") {
      throw new DOMException("WebMIDI requires a site permission add-on to activate", "SecurityError");
    }
    if (config.refuse) throw new DOMException("Permission denied by the test", "NotAllowedError");
    const { default: createSimulatedWire } = await import("/test/simulated-wire.js");
    const sim = await createSimulatedWire();
    wire.sim = sim;
    sim._sim_reset(config.silent ? 1 : 0, config.failVerifyAt ?? -1);

    let lag = 0;           // µs the latest delivery came after its due time
    // At most 1 ms of it, less than a reply's own seven bytes on the wire: a larger credit could
    // bring a reply sooner than its request could have crossed the wire, which the page drops.
    const MAX_LAG_CREDIT = 1000;
    let lastSentAt = 0;    // µs, the wire's time of the latest send
    let lastDeliveredAt = 0;
    const input = makeEventTarget({
      id: "in-0", name: "NQ480 Interface", manufacturer: "Test", type: "input",
      state: "connected", connection: "closed", onmidimessage: null,
      open: async () => { input.connection = "open"; return input; },
      close: async () => { input.connection = "closed"; return input; },
    });

    function deliver(bytes, dueMicros) {
      const now = performance.now() * 1000;
      lag = Math.max(0, now - dueMicros);
      wire.lateness.push(lag / 1000);
      wire.bytes += bytes.length;
      lastDeliveredAt = now;
      wire.lastDelivery = performance.now();
      input.dispatch("midimessage", { data: bytes, timeStamp: performance.now() });
    }

    const output = makeEventTarget({
      id: "out-0", name: "NQ480 Interface", manufacturer: "Test", type: "output",
      state: "connected", connection: "closed",
      open: async () => { output.connection = "open"; return output; },
      close: async () => { output.connection = "closed"; return output; },
      clear() {},
      send(data) {
        const bytes = Uint8Array.from(data);
        if (bytes.length === 0 || bytes[0] < 0x80) throw new TypeError("Invalid MIDI message");
        const now = performance.now() * 1000;
        if (!wire.firstSend) wire.firstSend = performance.now();
        if (lastDeliveredAt) wire.turnarounds.push((now - lastDeliveredAt) / 1000);
        lastDeliveredAt = 0;
        const sentAt = Math.max(now - Math.min(lag, MAX_LAG_CREDIT), lastSentAt);
        lastSentAt = sentAt;
        wire.bytes += bytes.length;
        wire.sent.push(Array.from(bytes));
        if (bytes[0] === 0xF0) ++wire.requests;
        const at = sim._malloc(bytes.length);
        sim.HEAPU8.set(bytes, at);
        const count = sim._sim_receive(at, bytes.length, sentAt);
        sim._free(at);
        for (let i = 0; i < count; ++i) {
          const start = sim._sim_answer_bytes(i);
          const answer = sim.HEAPU8.slice(start, start + sim._sim_answer_length(i));
          const due = sentAt + sim._sim_answer_delay_micros(i);
          setTimeout(() => deliver(answer, due), Math.max(0, (due - performance.now() * 1000) / 1000));
        }
      },
    });

    const unwired = (name, type) => makeEventTarget({
      id: `${type}-${name}`, name, manufacturer: "Test", type, state: "connected",
      connection: "closed", onmidimessage: null, send() {}, clear() {},
      open: async () => {}, close: async () => {},
    });
    const names = config.devices ?? ["NQ480 Interface"];
    const port = (name, type) => (name === "NQ480 Interface" ? (type === "input" ? input : output)
                                                             : unwired(name, type));
    const access = makeEventTarget({
      sysexEnabled: Boolean(options && options.sysex),
      inputs: new Map(names.map((name) => port(name, "input")).map((p) => [p.id, p])),
      outputs: new Map(names.map((name) => port(name, "output")).map((p) => [p.id, p])),
      onstatechange: null,
    });
    // Plugs the module's interface in, as a person does after the page has started, and
    // pulls it out again.
    wire.plug = () => {
      access.inputs.set(input.id, input);
      access.outputs.set(output.id, output);
      for (const port of [input, output]) access.dispatch("statechange", { port });
    };
    wire.unplug = () => {
      access.inputs.delete(input.id);
      access.outputs.delete(output.id);
      for (const port of [input, output]) {
        port.state = "disconnected";
        access.dispatch("statechange", { port });
      }
    };
    return access;
  };
})();
