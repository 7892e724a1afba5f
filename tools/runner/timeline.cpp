/*
 * Keeps what happens to the devices during a run as lists of timed changes and turns them into one
 * HTML page at the end. Device, Plugged, DriverNumber and Output fill the unit's entry in units_,
 * JournalSize notes when the call journal grew, and Html writes it all as JSON between a fixed
 * head and a fixed script. The shape of that JSON is agreed between Html and the script, so the
 * two must change together. Events must be added in time order, because the script's stateAt stops
 * at the first one later than the chosen moment.
 */
#include "timeline.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "panel.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_tethra.h"

namespace runner {

namespace {

// The page's script has its own class numbers as literals (6, 8 and 9), so a change here does not
// reach it.
constexpr uint8_t kClassActuator = 9, kClassDisplay = 12, kClassMeta = 0xFF;
// An item of class kClassMeta; the first data byte of its report is the display group that goes
// dark.
constexpr uint16_t kMetaBlankDevice = 7;

// A JSON string that is safe inside a <script> element: bytes the log may
// hold (any, from a pilot's file) come out as escapes, and "</" never ends
// the script early.
std::string Json(const std::string& s) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that 0xE9 compares as 233. As a negative char it would
    // pass the test for control characters and print as ffffffe9, which is no valid escape.
    for (unsigned char c : s) {
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '&') {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Four digits are the least, not the most: 0x2A gives 002A, while a value above 0xFFFF prints with
// as many digits as it needs.
std::string Hex4(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

// One call of the journal as the page lists it.
std::string CallText(const sim::TethraCall& k) {
    // The text is plain here; Html passes it through Json, so quotes and odd bytes in a menu's
    // text need no care in this function. The buffer is used for one byte or one control line at a
    // time, and longer results grow in a string.
    char buf[96];
    switch (k.kind) {
        case sim::TethraCall::Write: {
            std::string out = "write 0x" + Hex4(k.offset) + " [" + std::to_string(k.count) + "] =";
            // Only the first 16 bytes are shown, to keep the line short. A write of 20 bytes
            // prints sixteen of them and then the dots, while the number in brackets is still the
            // call's own count.
            for (size_t i = 0; i < k.bytes.size() && i < 16; ++i) {
                std::snprintf(buf, sizeof buf, " %02X", k.bytes[i]);
                out += buf;
            }
            if (k.bytes.size() > 16) out += " ...";
            return out;
        }
        case sim::TethraCall::Send:
            // For a Send, offset holds the control's number and count holds the parameter's bits.
            // The cast shows the parameter with its sign, so 0xFFFFFFFF reads as -1.
            std::snprintf(buf, sizeof buf, "control %u parameter %d flag %u", k.offset, static_cast<int32_t>(k.count), k.flag);
            return buf;
        case sim::TethraCall::Menu: return "menu \"" + k.text + "\" " + std::to_string(k.flag);
        // Html picks out the three kinds above before it calls this, so the empty text does not
        // get into its list.
        default: return "";
    }
}

// The page's script and style; the data follows in a script element of its own.
const char* const kHead = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>corvane-sim timeline</title>
<style>
body{background:#15171a;color:#ddd;font:13px sans-serif;margin:12px}
h1{font-size:16px;margin:0 0 8px 0;color:#eee}
#bar{display:flex;align-items:center;gap:10px;margin:6px 0}
#slider{flex:1}
#now{font:15px monospace;color:#ff5a36;min-width:110px}
#marks{display:block;background:#1d2024;border:1px solid #444;cursor:pointer}
#main{display:flex;gap:12px;align-items:flex-start;margin-top:8px}
#side{flex:1;min-width:320px;font:12px monospace}
#side h2{font:bold 12px sans-serif;color:#aaa;margin:8px 0 2px 0}
#side div.l{white-space:pre;overflow:hidden;text-overflow:ellipsis;color:#999}
#side div.l.cur{color:#fff;background:#2b3440}
#side div.l.later{color:#666}
.hint{color:#888;font-size:12px}
</style></head><body>
<h1 id="title"></h1>
<div id="bar"><span id="now" data-ms="0">0.000 s</span><input id="slider" type="range" min="0" step="1" value="0"></div>
<svg id="marks" width="760" height="46"></svg>
<div class="hint">&larr; / &rarr;: previous / next change &middot; the address #t=12.5 opens that moment &middot; marks: outputs (top), devices (middle), sounds (bottom)</div>
<div id="main"><div id="panel"></div><div id="side"></div></div>
)HTML";

// go(ms) is the one way to change the moment: it limits ms to 0..end and redraws panel, lists and
// cursor; slider, arrow keys, clicks and the address all call it. Nothing is kept between redraws,
// as stateAt replays each device's events from the start. A lamp that changed at 1000, 1500 and
// 2000 ms counts as flashing at 2400: the three changes lie within 2000 ms and the last is 400 ms
// old. If it is lit, blink gives it 500 ms on and 500 ms off, starting 400 ms into the cycle.
const char* const kScript = R"JS(<script>
"use strict";
const D = JSON.parse(document.getElementById("data").textContent);
const W = 760, CELL = 86, PER_ROW = 8, ROW_H = 56, DISP_PER_ROW = 4, DISP_CELL = 179, DISP_ROW_H = 50;
const LIT = "#ff5a36", DARK = "#3a211c";
const SEG = [0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F];
let T = 0;

function esc(s) { return String(s).replace(/[&<>"]/g, c => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;"})[c]); }
function secs(ms) { return (ms / 1000).toFixed(3) + " s"; }

// Every moment something changed, for the keys and the marks.
const changes = [];
const markRows = [[], [], []];
for (const d of D.devices) for (const e of d.ev) {
  changes.push(e[0]);
  markRows[e[1] === "p" || e[1] === "n" ? 1 : 0].push(e[0]);
}
for (const s of D.sounds) { changes.push(s[0]); markRows[2].push(s[0]); }
const stops = Array.from(new Set(changes)).sort((a, b) => a - b);

// A device's state at ms: what it was told since it was last plugged in.
function stateAt(d, ms) {
  const st = {plugged: false, number: 0, vals: new Map(), blanks: new Map()};
  let seq = 0;
  for (const e of d.ev) {
    if (e[0] > ms) break;
    ++seq;
    switch (e[1]) {
      case "p": st.plugged = e[2] === 1; if (st.plugged) { st.vals = new Map(); st.blanks = new Map(); } break;
      case "n": st.number = e[2]; break;
      case "o": case "d": {
        const k = e[2];
        const v = st.vals.get(k) || {changes: []};
        v.changes.push(e[0]);
        v.value = e[3];
        v.seq = seq;
        st.vals.set(k, v);
        break;
      }
      case "b": st.blanks.set(e[2], seq); break;
    }
  }
  return st;
}

// A lamp alternating now: three changes within two seconds, one within the last.
function flashing(v, ms) {
  const c = v.changes;
  return c.length >= 3 && ms - c[c.length - 3] <= 2000 && ms - c[c.length - 1] <= 1000;
}

function lampWord(key, v, ms) {
  if (!v) return "none";
  if (key.lamp && flashing(v, ms)) return "flashing";
  if (key.lamp && v.value <= 1) return v.value ? "on" : "off";
  return String(v.value);
}

function displayShown(disp, st) {
  const v = st.vals.get(disp.k);
  const g = D.groups[disp.d];
  const blank = disp.i === 0 && g !== undefined && st.blanks.has(g) && (!v || st.blanks.get(g) > v.seq);
  if (blank) return {text: "          ", blanked: true};
  if (!v) return null;
  return {text: v.value, blanked: false};
}

function trimBlanks(s) { return s.replace(/^ +| +$/g, ""); }

function digitSvg(x, y, ch, point) {
  const w = 10, h = 10, t = 2;
  const bars = [[x + t, y, w - 2 * t, t], [x + w - t, y + t, t, h - t], [x + w - t, y + h + 1, t, h - t - 1],
                [x + t, y + 2 * h - t, w - 2 * t, t], [x, y + h + 1, t, h - t - 1], [x, y + t, t, h - t],
                [x + t, y + h - t / 2, w - 2 * t, t]];
  const lit = ch >= "0" && ch <= "9" ? SEG[ch.charCodeAt(0) - 48] : ch === "-" ? 0x40 : 0;
  let out = "";
  for (let i = 0; i < 7; ++i)
    out += `<rect x="${bars[i][0]}" y="${bars[i][1]}" width="${bars[i][2]}" height="${bars[i][3]}" fill="${(lit >> i) & 1 ? LIT : DARK}"/>`;
  return out + `<circle cx="${x + w + 2}" cy="${y + 2 * h - 1}" r="1.5" fill="${point ? LIT : DARK}"/>\n`;
}

// The display's positions: each a digit, ' ', '-' or '?', perhaps with its '.'.
function cells(text) {
  const out = [];
  for (const ch of text) {
    if (ch === "." && out.length) out[out.length - 1].point = true;
    else out.push({ch: ch, point: false});
  }
  return out;
}

function displaySvg(x, y, dev, disp, st) {
  const shown = displayShown(disp, st);
  const word = shown ? trimBlanks(shown.text) : "none";
  const caption = disp.cap + (shown && shown.blanked ? " (blanked)" : shown ? "" : " -");
  let out = `<g data-dev="${esc(dev)}" data-display="${disp.d}" data-index="${disp.i}" data-value="${esc(word)}">`;
  out += `<text x="${x}" y="${y}" fill="#aaa" font-size="10">${esc(caption)}</text>\n`;
  out += `<rect x="${x}" y="${y + 4}" width="${10 * 16 + 8}" height="28" fill="#111" stroke="#444"/>\n`;
  if (shown) cells(shown.text).forEach((c, i) => { out += digitSvg(x + 5 + i * 16, y + 8, c.ch, c.point); });
  return out + "</g>";
}

// The blink of a flashing lamp: its last on and off times, phased to the
// last change.
function blink(v, on, ms) {
  const c = v.changes, n = c.length;
  const last = c[n - 1] - c[n - 2], before = c[n - 2] - c[n - 3];
  const lit = v.value > 0;
  const onMs = Math.max(lit ? before : last, 20), offMs = Math.max(lit ? last : before, 20);
  const period = onMs + offMs;
  const phase = ((ms - c[n - 1]) + (lit ? 0 : onMs)) % period;
  return `<animate attributeName="fill" values="${on};#333" keyTimes="0;${(onMs / period).toFixed(4)}" calcMode="discrete" ` +
         `dur="${period}ms" begin="-${phase}ms" repeatCount="indefinite"/>`;
}

function panelSvg(ms) {
  let body = "", y = 40;
  for (const d of D.devices) {
    const st = stateAt(d, ms);
    const keys = d.keys, disps = d.displays;
    const rows = Math.ceil(keys.length / PER_ROW), drows = Math.ceil(disps.length / DISP_PER_ROW);
    const gridH = keys.length === 0 && disps.length ? 0 : Math.max(rows, 1) * ROW_H;
    const height = 46 + gridH + drows * DISP_ROW_H + 20;
    body += `<rect x="10" y="${y}" width="${W - 20}" height="${height}" rx="8" fill="#26292e" stroke="#555"/>\n`;
    const head = d.head + (!st.plugged ? "unplugged" : st.number > 0 ? "driver device #" + st.number : "not held by the driver");
    body += `<text x="22" y="${y + 22}" fill="#ddd" font-size="15">${esc(head)}</text>\n`;
    keys.forEach((key, k) => {
      const cx = 22 + (k % PER_ROW) * CELL + CELL / 2 - 6, cy = y + 56 + Math.floor(k / PER_ROW) * ROW_H;
      const v = st.vals.get(key.k);
      const value = lampWord(key, v, ms);
      const attrs = `data-dev="${esc(d.name)}" data-key="${key.k}" data-value="${value}"`;
      if (key.c === 9 || (value !== "on" && value !== "off" && value !== "none" && value !== "flashing")) {
        body += `<rect x="${cx - 38}" y="${cy - 12}" width="76" height="22" fill="#111" stroke="#444"/>\n`;
        body += `<text ${attrs} x="${cx}" y="${cy + 4}" fill="#ff5a36" font-size="14" text-anchor="middle" font-family="monospace">${value === "none" ? "-" : value}</text>\n`;
      } else {
        const on = key.c === 8 ? "#ffe9a8" : key.c === 6 ? "#ff9d2e" : "#6cff6c";
        const fill = value === "on" || value === "flashing" ? on : "#333";
        const stroke = value === "none" ? "#666" : "#999";
        const extra = value === "flashing" ? ` stroke-dasharray="3,3"` : value === "none" ? ` fill-opacity="0.3"` : "";
        body += `<circle ${attrs} cx="${cx}" cy="${cy}" r="11" fill="${fill}" stroke="${stroke}"${extra}>`;
        if (value === "flashing") body += `<title>flashing</title>` + blink(v, on, ms);
        body += "</circle>\n";
      }
      body += `<text x="${cx}" y="${cy + 26}" fill="#aaa" font-size="10" text-anchor="middle">${esc(key.cap)}</text>\n`;
    });
    disps.forEach((disp, k) => {
      const dx = 22 + (k % DISP_PER_ROW) * DISP_CELL, dy = y + 44 + gridH + Math.floor(k / DISP_PER_ROW) * DISP_ROW_H;
      body += displaySvg(dx, dy, d.name, disp, st);
    });
    y += height + 12;
  }
  if (!D.devices.length) {
    body += `<text x="22" y="${y + 10}" fill="#888" font-size="13">no devices in this run</text>`;
    y += 30;
  }
  return `<svg width="${W}" height="${y + 10}" font-family="sans-serif">` +
         `<rect width="100%" height="100%" fill="#15171a"/>` +
         `<text x="12" y="26" fill="#eee" font-size="16">${esc(D.title)} at ${secs(ms)}</text>\n${body}</svg>`;
}

// The entries of a list around ms: the last ones up to it, the next few after.
function around(list, ms, before, after) {
  let lo = 0, hi = list.length;
  while (lo < hi) { const m = (lo + hi) >> 1; if (list[m][0] <= ms) lo = m + 1; else hi = m; }
  return {items: list.slice(Math.max(0, lo - before), Math.min(list.length, lo + after)), first: Math.max(0, lo - before), upTo: lo};
}

function listHtml(name, list, ms) {
  const a = around(list, ms, 14, 4);
  let out = `<h2>${name} (${list.length})</h2>`;
  if (!list.length) return out + `<div class="l">(none)</div>`;
  a.items.forEach((e, i) => {
    const later = a.first + i >= a.upTo;
    const cur = !later && a.first + i === a.upTo - 1;
    out += `<div class="l${cur ? " cur" : later ? " later" : ""}">${secs(e[0]).padStart(11)}  ${esc(e[1])}</div>`;
  });
  return out;
}

function drawMarks() {
  const svg = document.getElementById("marks");
  const end = Math.max(D.end, 1), width = 760;
  let out = "";
  const colours = ["#ff5a36", "#6cb4ff", "#6cff6c"];
  markRows.forEach((row, r) => {
    const seen = new Set();
    for (const t of row) {
      const x = Math.round(t / end * (width - 2)) + 1;
      if (seen.has(x)) continue;
      seen.add(x);
      out += `<line x1="${x}" y1="${3 + r * 14}" x2="${x}" y2="${14 + r * 14}" stroke="${colours[r]}"/>`;
    }
  });
  out += `<line id="cursor" x1="0" y1="0" x2="0" y2="46" stroke="#fff"/>`;
  svg.innerHTML = out;
  svg.addEventListener("click", ev => {
    const box = svg.getBoundingClientRect();
    go(Math.round((ev.clientX - box.left) / box.width * end));
  });
}

function go(ms, keepHash) {
  T = Math.max(0, Math.min(Math.round(ms), D.end));
  const now = document.getElementById("now");
  now.textContent = secs(T);
  now.dataset.ms = String(T);
  document.getElementById("slider").value = String(T);
  document.getElementById("panel").innerHTML = panelSvg(T);
  document.getElementById("side").innerHTML =
      listHtml("log", D.log, T) + listHtml("writes and controls", D.calls, T) + listHtml("sounds", D.sounds, T);
  const x = Math.round(T / Math.max(D.end, 1) * 758) + 1;
  const c = document.getElementById("cursor");
  if (c) { c.setAttribute("x1", x); c.setAttribute("x2", x); }
  if (!keepHash) history.replaceState(null, "", "#t=" + (T / 1000).toFixed(3));
}

function fromHash() {
  const m = /t=([0-9]+(?:\.[0-9]*)?)/.exec(location.hash);
  if (m) go(parseFloat(m[1]) * 1000, true);
}

document.getElementById("title").textContent = D.title;
const slider = document.getElementById("slider");
slider.max = String(D.end);
slider.addEventListener("input", () => go(Number(slider.value)));
window.addEventListener("keydown", ev => {
  if (ev.key !== "ArrowLeft" && ev.key !== "ArrowRight") return;
  ev.preventDefault();
  if (ev.key === "ArrowRight") { const n = stops.find(t => t > T); if (n !== undefined) go(n); }
  else { let p; for (const t of stops) { if (t >= T) break; p = t; } if (p !== undefined) go(p); }
}, true);
window.addEventListener("hashchange", fromHash);
drawMarks();
go(0, true);
fromHash();
</script></body></html>
)JS";

}  // namespace

// Grows the list as far as the asked index, so units may be reported in any order. Growing can
// move the entries, so a reference from an earlier call must not be used after the next one.
// Entries made only to fill a gap have an empty name, and Html passes over them.
Timeline::Unit& Timeline::At(size_t unit) {
    if (unit >= units_.size()) units_.resize(unit + 1);
    return units_[unit];
}

// Sets only the description and leaves the events and the recorded values alone, so calling it
// again for a unit does not lose its history. Until it has been called with a name, the unit does
// not appear on the page.
void Timeline::Device(size_t unit, const std::string& name, uint16_t vendor, uint16_t product, const std::vector<Item>& items) {
    Unit& u = At(unit);
    u.name = name;
    u.vendor = vendor;
    u.product = product;
    u.items = items;
}

// Plugging in forgets the recorded values, so the first report afterwards is kept even if it
// repeats the old value. A lamp lit before an unplug and lit again after the replug thus gives two
// events. The script's stateAt clears its values at the same event, and without the clearing here
// the second report would be dropped and the lamp drawn as never set. An unplug clears nothing; it
// only adds its event.
void Timeline::Plugged(size_t unit, uint32_t atMs, bool plugged) {
    Unit& u = At(unit);
    if (plugged) {
        // Fresh hardware: nothing lit, nothing said yet.
        u.last.clear();
        u.blanks.clear();
        u.blanksAtSend.clear();
    }
    u.events.push_back(Event{atMs, 'p', {}, plugged ? 1 : 0, {}});
}

// Can be called as often as wanted, since only a change makes an event. The number starts at 0
// here and in stateAt, so a first call with 0 rightly adds nothing. The page shows 0 or less as
// not held by the driver. Plugged does not reset the number; a new one has to be reported here.
void Timeline::DriverNumber(size_t unit, uint32_t atMs, int number) {
    Unit& u = At(unit);
    if (u.number == number) return;
    u.number = number;
    u.events.push_back(Event{atMs, 'n', {}, number, {}});
}

// Reduces a report to an event, or to nothing if it shows nothing new. Reports that do not decode
// are dropped, and of the meta class only the blanking of a group is kept. For the rest, the data
// is compared with what was last recorded for the same class, item and index.
void Timeline::Output(size_t unit, uint32_t atMs, const std::vector<uint8_t>& report) {
    Unit& u = At(unit);
    const Decoded d = DecodeOutputReport(report);
    if (!d.ok) return;
    if (d.cls == kClassMeta) {
        if (d.item == kMetaBlankDevice && !d.data.empty()) {
            // The count is what later tells a display that its group went dark since it was last
            // sent. The event is added even if the group was dark already. The data must have at
            // least one byte, as its first one is the group.
            ++u.blanks[d.data[0]];
            u.events.push_back(Event{atMs, 'b', {}, d.data[0], {}});
        }
        return;
    }
    const Key key{d.cls, d.item, d.index};
    const auto it = u.last.find(key);
    // A key without an entry has not been sent since the plug-in, so its first value is recorded
    // whatever it is, 0 included. This is how the page tells a lamp that was switched off from one
    // that was never set.
    bool record = it == u.last.end() || it->second != d.data;
    if (d.cls == kClassDisplay) {
        // Sent again after its group went dark, a display lights again.
        const int group = DisplayGroup(d.item);
        // A display without a group has a negative group number and uses a count of 0, so no
        // blanking can make it record a repeat.
        const uint32_t blanks = group >= 0 ? u.blanks[static_cast<uint8_t>(group)] : 0;
        // Example: a display is recorded with the count at 0, then its group is blanked and the
        // count is 1. The same text sent again finds 1 against 0 and is recorded; sent a third
        // time it finds 1 against 1 and is dropped. Without this test the repeat would be lost and
        // the page would leave the display dark.
        if (blanks != u.blanksAtSend[key]) record = true;
        u.blanksAtSend[key] = blanks;
    }
    if (!record) return;
    // Stored only when an event is added, so last holds what the page was told.
    u.last[key] = d.data;
    if (d.cls == kClassDisplay)
        u.events.push_back(Event{atMs, 'd', key, 0, DisplayText(d.item, d.data)});
    else
        u.events.push_back(Event{atMs, 'o', key, static_cast<int>(ValueNumber(d.data)), {}});
}

// Keeps a pair only when the size differs from the one before, so each pair has the time of the
// first frame that ended with that size. Html searches the pairs forwards and relies on sizes and
// times that do not go down.
void Timeline::JournalSize(uint32_t atMs, size_t size) {
    if (!journalAt_.empty() && journalAt_.back().first == size) return;
    journalAt_.emplace_back(size, atMs);
}

// Changes nothing in the object. The data is built in the order groups, devices, log, calls,
// sounds. The page finds its place in the last three by halving the list, so their times must not
// go down; the lines, calls and sounds are written in the order they are given, without sorting.
std::string Timeline::Html(const std::string& title, uint32_t endMs, const std::vector<sim::TethraCall>& journal,
                           const std::vector<sim::SoundCall>& sounds, uint32_t clockAtStart, const DriverLog& log) const {
    std::string data = "{\"title\":" + Json(title) + ",\"end\":" + std::to_string(endMs) + ",\"groups\":{";
    bool first = true;
    // Display numbers start at 1, and the last one is included. Displays without a group are left
    // out, and the script, finding no entry for them, does not blank them.
    for (uint16_t n = 1; n <= kDisplayCount; ++n) {
        const int group = DisplayGroup(n);
        if (group < 0) continue;
        data += (first ? "\"" : ",\"") + std::to_string(n) + "\":" + std::to_string(group);
        first = false;
    }
    data += "},\"devices\":[";
    for (size_t i = 0; i < units_.size(); ++i) {
        const Unit& u = units_[i];
        if (u.name.empty()) continue;
        std::set<Key> keys, displays;
        // Declared items get a place on the panel even if nothing is ever sent to them. Their own
        // index is not used: each is entered with index 0, and other indexes appear only through
        // the events below. The sets drop duplicates and sort by class, item and index, which is
        // the order on the panel.
        for (const Item& it : u.items) (it.cls == kClassDisplay ? displays : keys).insert(Key{it.cls, it.item, 0});
        for (const Event& e : u.events)
            if (e.kind == 'o') keys.insert(e.key);
            else if (e.kind == 'd') displays.insert(e.key);
        // The same text names a lamp or display in the lists and in the events. The script looks
        // values up by it, so both must be built here.
        auto keyId = [](const Key& k) {
            return std::to_string(k.cls) + ":" + std::to_string(k.item) + ":" + std::to_string(k.index);
        };
        char head[64];
        // Ends in two blanks because the script adds the plug state or the driver's number
        // directly after it.
        std::snprintf(head, sizeof head, "  [%04X:%04X]  ", u.vendor, u.product);
        // The comma depends on what was written last, not on i, because units without a name are
        // skipped: if unit 0 is skipped, unit 1 is the first in the list and must not start with a
        // comma.
        data += std::string(data.back() == '[' ? "" : ",") + "{\"name\":" + Json(u.name) + ",\"head\":" + Json(u.name + head) +
                ",\"keys\":[";
        bool k1 = true;
        for (const Key& k : keys) {
            // Only these classes are shown as on, off or flashing. For the others the script shows
            // the number, so a 1 stays a 1.
            const bool lamp = k.cls == 6 || k.cls == 7 || k.cls == 8;
            data += std::string(k1 ? "" : ",") + "{\"k\":\"" + keyId(k) + "\",\"c\":" + std::to_string(k.cls) +
                    ",\"lamp\":" + (lamp ? "true" : "false") + ",\"cap\":" + Json(LampCaption(k.cls, k.item, k.index)) + "}";
            k1 = false;
        }
        data += "],\"displays\":[";
        k1 = true;
        for (const Key& k : displays) {
            // The script finds the display's group by d. It darkens only the row with i equal to 0
            // when that group is blanked.
            data += std::string(k1 ? "" : ",") + "{\"k\":\"" + keyId(k) + "\",\"d\":" + std::to_string(k.item) +
                    ",\"i\":" + std::to_string(k.index) + ",\"cap\":" + Json(DisplayCaption(k.item, k.index)) + "}";
            k1 = false;
        }
        data += "],\"ev\":[";
        k1 = true;
        for (const Event& e : u.events) {
            data += std::string(k1 ? "" : ",") + "[" + std::to_string(e.atMs) + ",\"" + e.kind + "\",";
            // The fields after time and kind depend on the kind: o has key and number, d has key
            // and text, and p, n and b have the number alone. The script reads them by position.
            switch (e.kind) {
                case 'o': data += "\"" + keyId(e.key) + "\"," + std::to_string(e.number); break;
                case 'd': data += "\"" + keyId(e.key) + "\"," + Json(e.text); break;
                default: data += std::to_string(e.number); break;
            }
            data += "]";
            k1 = false;
        }
        data += "]}";
    }
    data += "],\"log\":[";
    first = true;
    for (const DriverLog::Line& l : log.text) {
        // The closing line has no stamp of its own: it comes at the end.
        const bool closing = l.text.rfind("*********", 0) == 0 && l.text.find("Log file closed") != std::string::npos;
        // Taking the larger of the two times puts the closing line at the end of the run, and
        // never before its own time. At its own smaller time it could break the order of the list.
        const uint32_t t = closing ? std::max(endMs, l.atMs) : l.atMs;
        data += std::string(first ? "" : ",") + "[" + std::to_string(t) + "," + Json(l.text) + "]";
        first = false;
    }
    data += "],\"calls\":[";
    first = true;
    // Each call gets the time of the first frame after which the journal held it.
    size_t at = 0;
    for (size_t i = 0; i < journal.size(); ++i) {
        const sim::TethraCall& k = journal[i];
        // Skipped calls still count in i, because the sizes given to JournalSize cover the whole
        // journal. Numbering only the listed calls would give them times that are too early.
        if (k.kind != sim::TethraCall::Write && k.kind != sim::TethraCall::Send && k.kind != sim::TethraCall::Menu) continue;
        while (at < journalAt_.size() && journalAt_[at].first <= i) ++at;
        // Call i is held once the size is above i. With sizes 0, 3 and 5 noted at 0, 20 and 40 ms,
        // calls 0 to 2 get 20, calls 3 and 4 get 40, and a call 5 made after the last frame gets
        // endMs. As i only grows, the search goes on from where it stopped.
        const uint32_t t = at < journalAt_.size() ? journalAt_[at].second : endMs;
        data += std::string(first ? "" : ",") + "[" + std::to_string(t) + "," + Json(CallText(k)) + "]";
        first = false;
    }
    data += "],\"sounds\":[";
    first = true;
    for (const sim::SoundCall& s : sounds) {
        // Moves the sound from the sim's clock to the run's: 1500 with a start of 1000 gives 500.
        // The subtraction is unsigned, so it also holds if the clock wraps during the run, but a
        // sound from before the start would come out as a huge time.
        const uint32_t t = s.atMs - clockAtStart;
        data += std::string(first ? "" : ",") + "[" + std::to_string(t) + "," +
                Json(s.stop ? std::string("stop") : "play \"" + s.name + "\"") + "]";
        first = false;
    }
    data += "]}";
    // The data has to come before the script, which reads it by its id as soon as it runs. Its
    // type is JSON, so the browser does not run it as code.
    return std::string(kHead) + "<script id=\"data\" type=\"application/json\">" + data + "</script>\n" + kScript;
}

}  // namespace runner
