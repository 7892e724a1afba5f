// The timeline page in a real browser: Debian's Chromium, headless, driven
// over its DevTools protocol on a pipe (no browser or package of any tool's
// own). For each case a shipped scenario's page is written by corvane-sim
// --html and opened at a moment by its address (#t=), then moved on with the
// arrow key; at both moments the lamps and digits the page shows are read
// from it and compared with the runner's own panel at that moment
// (corvane-sim --panel-at). Any script error in the page fails the test. A
// screenshot of each page is saved in the output folder.
//
//   node timeline_test.mjs <corvane-sim> <scenarios folder> <output folder>
//
// CHROMIUM may name the browser (default /usr/bin/chromium).
import {spawn, execFileSync} from "node:child_process";
import {mkdtempSync, mkdirSync, rmSync, writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import {join, resolve} from "node:path";
import {pathToFileURL} from "node:url";

const [sim, scenarios, out] = process.argv.slice(2).map(p => p && resolve(p));
if (!sim || !scenarios || !out) {
  console.error("usage: node timeline_test.mjs <corvane-sim> <scenarios folder> <output folder>");
  process.exit(2);
}
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";

// Each case: a scenario, the moment its address opens, how many changes the
// arrow key steps on, and what the page must show there at least.
const cases = [
  {scenario: "10-markers-and-autopilot", at: 6.5, steps: 3, lamps: true},
  {scenario: "09-radios", at: 4.5, steps: 2, displays: true},
];

let failures = 0;
function fail(msg) { console.log("FAIL " + msg); ++failures; }
function ok(msg) { console.log("ok " + msg); }

// ---- the DevTools protocol on fds 3 (to the browser) and 4 (from it) ----
class Browser {
  constructor() {
    this.profile = mkdtempSync(join(tmpdir(), "corvane-chromium-"));
    this.proc = spawn(chromium, [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + this.profile, "--remote-debugging-pipe", "--window-size=1300,900", "about:blank",
    ], {stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"]});
    this.stderr = "";
    this.proc.stderr.on("data", d => { this.stderr += d; });
    this.next = 1;
    this.waiting = new Map();
    this.listeners = [];
    let buffer = Buffer.alloc(0);
    this.proc.stdio[4].on("data", chunk => {
      buffer = Buffer.concat([buffer, chunk]);
      for (let end; (end = buffer.indexOf(0)) >= 0;) {
        const msg = JSON.parse(buffer.subarray(0, end).toString("utf8"));
        buffer = buffer.subarray(end + 1);
        if (msg.id && this.waiting.has(msg.id)) {
          const {resolve: done, reject, method} = this.waiting.get(msg.id);
          this.waiting.delete(msg.id);
          if (msg.error) reject(new Error(method + ": " + msg.error.message));
          else done(msg.result);
        } else if (msg.method) {
          for (const l of this.listeners) l(msg);
        }
      }
    });
    this.exited = new Promise(r => this.proc.on("exit", r));
  }
  send(method, params = {}, sessionId) {
    const id = this.next++;
    const msg = {id, method, params};
    if (sessionId) msg.sessionId = sessionId;
    this.proc.stdio[3].write(JSON.stringify(msg) + "\0");
    return new Promise((done, reject) => {
      this.waiting.set(id, {resolve: done, reject, method});
      setTimeout(() => reject(new Error(method + ": no answer within 30 s")), 30000).unref();
    });
  }
  event(sessionId, method, timeoutMs = 30000) {
    return new Promise((done, reject) => {
      const l = msg => {
        if (msg.method === method && msg.sessionId === sessionId) {
          this.listeners = this.listeners.filter(x => x !== l);
          done(msg.params);
        }
      };
      this.listeners.push(l);
      setTimeout(() => reject(new Error("no " + method + " within " + timeoutMs + " ms")), timeoutMs).unref();
    });
  }
  async close() {
    try { await this.send("Browser.close"); } catch (e) { this.proc.kill(); }
    await this.exited;
    rmSync(this.profile, {recursive: true, force: true});
  }
}

// What the page shows: its moment, each lamp or value by device and key,
// each display by device and number.
const readPage = `(() => {
  const shown = {ms: Number(document.getElementById("now").dataset.ms), lamps: {}, displays: {}};
  for (const e of document.querySelectorAll("[data-dev][data-key]"))
    shown.lamps[e.dataset.dev + " " + e.dataset.key] = e.dataset.value;
  for (const e of document.querySelectorAll("[data-dev][data-display]"))
    if (e.dataset.index === "0") shown.displays[e.dataset.dev + " " + e.dataset.display] = e.dataset.value;
  return JSON.stringify(shown);
})()`;

async function evaluate(b, session, expression) {
  const r = await b.send("Runtime.evaluate", {expression, returnByValue: true}, session);
  if (r.exceptionDetails) throw new Error("page script: " + r.exceptionDetails.text);
  return r.result.value;
}

// The page is written by one run; the runner's own panel is printed by a
// second run of the same scenario (the simulation runs its threads in a
// fixed order, so two runs are exact to the frame): at the moment the
// address opens, and at every frame of the next seconds, where the arrow key
// will have gone. "panel-at MS DEVICE lamp KEY VALUE", "panel-at MS DEVICE
// display N DIGITS".
const kSpanMs = 5000;
function writePage(c, page) {
  const at = Math.round(c.at * 1000);
  const dir = join(out, "run-" + c.scenario);
  execFileSync(sim, ["--clean", "--dir", dir, "--html", page, c.scenario + ".scn"],
               {encoding: "utf8", cwd: scenarios, maxBuffer: 1 << 28});
  const text = execFileSync(sim, ["--clean", "--dir", dir, "--panel-at", `${at},${at}-${at + kSpanMs}`, c.scenario + ".scn"],
                            {encoding: "utf8", cwd: scenarios, maxBuffer: 1 << 28});
  const panels = new Map();
  for (const line of text.split("\n")) {
    const m = /^panel-at (\d+) (\S+) (lamp|display) (\S+) ?(.*)$/.exec(line);
    if (!m) continue;
    const ms = Number(m[1]);
    if (!panels.has(ms)) panels.set(ms, {lamps: {}, displays: {}});
    const p = panels.get(ms);
    if (m[3] === "lamp") p.lamps[m[2] + " " + m[4]] = m[5];
    else p.displays[m[2] + " " + m[4]] = m[5];
  }
  return panels;
}

function compare(name, page, runner) {
  let lamps = 0, displays = 0, lit = 0, flashing = 0, digits = 0;
  for (const [k, want] of Object.entries(runner.lamps)) {
    const got = page.lamps[k];
    if (got !== want) fail(`${name}: ${k} reads "${got}" on the page, "${want}" on the runner's panel`);
    ++lamps;
    if (want === "on" || want === "flashing") ++lit;
    if (want === "flashing") ++flashing;
  }
  for (const [k, want] of Object.entries(runner.displays)) {
    const got = page.displays[k];
    if (got !== want) fail(`${name}: display ${k} reads "${got}" on the page, "${want}" on the runner's panel`);
    ++displays;
    if (want !== "" && want !== "none") ++digits;
  }
  ok(`${name}: ${lamps} lamps and values (${lit} lit, ${flashing} flashing) and ${displays} displays (${digits} with digits) compared`);
  return {lamps, lit, flashing, displays, digits};
}

async function runCase(b, c) {
  // Run from the scenarios' folder: the page's title names the file alone.
  const page = join(out, c.scenario + ".html");
  const panels = writePage(c, page);
  const {targetId} = await b.send("Target.createTarget", {url: "about:blank"});
  const {sessionId: s} = await b.send("Target.attachToTarget", {targetId, flatten: true});
  const errors = [];
  b.listeners.push(msg => {
    if (msg.sessionId !== s) return;
    if (msg.method === "Runtime.exceptionThrown") errors.push(msg.params.exceptionDetails.exception?.description || msg.params.exceptionDetails.text);
    if (msg.method === "Runtime.consoleAPICalled" && (msg.params.type === "error" || msg.params.type === "assert"))
      errors.push(msg.params.args.map(a => a.value ?? a.description).join(" "));
    if (msg.method === "Log.entryAdded" && msg.params.entry.level === "error") errors.push(msg.params.entry.text);
  });
  await b.send("Runtime.enable", {}, s);
  await b.send("Log.enable", {}, s);
  await b.send("Page.enable", {}, s);
  await b.send("Emulation.setDeviceMetricsOverride", {width: 1300, height: 900, deviceScaleFactor: 1, mobile: false}, s);
  const loaded = b.event(s, "Page.loadEventFired");
  await b.send("Page.navigate", {url: pathToFileURL(page).href + "#t=" + c.at}, s);
  await loaded;

  const first = JSON.parse(await evaluate(b, s, readPage));
  if (first.ms !== Math.round(c.at * 1000)) fail(`${c.scenario}: #t=${c.at} opened ${first.ms} ms`);
  else ok(`${c.scenario}: #t=${c.at} opened the page at ${first.ms} ms`);
  for (let i = 0; i < c.steps; ++i)
    for (const type of ["keyDown", "keyUp"])
      await b.send("Input.dispatchKeyEvent", {type, key: "ArrowRight", code: "ArrowRight", windowsVirtualKeyCode: 39}, s);
  const second = JSON.parse(await evaluate(b, s, readPage));
  if (!(second.ms > first.ms)) fail(`${c.scenario}: the arrow key did not move on from ${first.ms} ms (at ${second.ms} ms)`);
  else ok(`${c.scenario}: ${c.steps} x arrow right moved to the change at ${second.ms} ms`);
  const hash = await evaluate(b, s, "location.hash");
  if (hash !== "#t=" + (second.ms / 1000).toFixed(3)) fail(`${c.scenario}: the address says ${hash} at ${second.ms} ms`);

  const shot = await b.send("Page.captureScreenshot", {format: "png"}, s);
  writeFileSync(join(out, c.scenario + ".png"), Buffer.from(shot.data, "base64"));
  ok(`${c.scenario}: screenshot in ${join(out, c.scenario + ".png")}`);

  for (const ms of [first.ms, second.ms])
    if (!panels.has(ms)) throw new Error(`${c.scenario}: the runner printed no panel at ${ms} ms`);
  const totals = [compare(`${c.scenario} at ${first.ms} ms`, first, panels.get(first.ms)),
                  compare(`${c.scenario} at ${second.ms} ms`, second, panels.get(second.ms))];
  if (c.lamps && !totals.some(t => t.lit > 0)) fail(`${c.scenario}: no lit lamp at either moment; nothing was really compared`);
  if (c.lamps && !totals.some(t => t.flashing > 0)) fail(`${c.scenario}: no flashing lamp at either moment`);
  if (c.displays && !totals.every(t => t.digits > 0)) fail(`${c.scenario}: a moment without digits on any display`);
  if (errors.length) fail(`${c.scenario}: script errors in the page: ${errors.join(" | ")}`);
  else ok(`${c.scenario}: no script error in the console`);
  await b.send("Target.closeTarget", {targetId});
}

mkdirSync(out, {recursive: true});
const b = new Browser();
try {
  const version = await b.send("Browser.getVersion");
  ok("browser: " + version.product);
  for (const c of cases) await runCase(b, c);
} catch (e) {
  fail(String(e && e.stack || e) + (b.stderr ? "\nbrowser said:\n" + b.stderr.slice(-2000) : ""));
} finally {
  await b.close();
}
console.log(failures ? `${failures} failure(s)` : "browser test passed");
process.exit(failures ? 1 : 0);
