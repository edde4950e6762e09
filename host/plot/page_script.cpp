// The page's style and script: pan and zoom, the entity under the pointer, the pinned entity,
// the table of tagged entities (sorted, filtered, drawn a screenful at a time so that 100,000
// rows stay quick), the rows chosen highlighted in the drawing, and colours by a property.
namespace khost::plot::detail {

extern const char kPageStyle[] = R"CSS(
html, body { margin: 0; height: 100%; font: 13px system-ui, sans-serif; color: #222; }
body { display: flex; }
#view { flex: 1; position: relative; overflow: hidden; background: #fff; }
#drawing { width: 100%; height: 100%; display: block; cursor: grab; user-select: none; }
#drawing.panning { cursor: grabbing; }
#drawing path:not(.f) { fill: none; }
#drawing { transform-origin: 0 0; will-change: transform; }
#drawing path.t, #drawing path.d { vector-effect: non-scaling-stroke; }
#drawing path.t { stroke-width: 1.2px; }
#drawing path.d { stroke-width: 4px; stroke-linecap: round; }
#drawing path.f { stroke: none; }
#drawing text { white-space: pre; font-family: sans-serif; }
#drawing g.e.c > path:not(.f) { stroke: currentColor; }
#drawing g.e.c > path.f, #drawing g.e.c > text { fill: currentColor; }
#drawing.picking #all { opacity: 0.15; }
#drawing #chosen path.t, #drawing g.e.pin > path.t { stroke-width: 3px; }
#tip { position: absolute; pointer-events: none; background: #fff; border: 1px solid #999;
       padding: 4px 8px; max-width: 340px; box-shadow: 0 2px 6px rgba(0,0,0,.2); white-space: nowrap; }
#side { width: 400px; display: flex; flex-direction: column; border-left: 1px solid #ccc; min-height: 0; }
#side header { padding: 8px 10px; border-bottom: 1px solid #ddd; }
#side h1 { font-size: 15px; margin: 0 0 6px; overflow: hidden; text-overflow: ellipsis; }
#legend { padding: 6px 10px; max-height: 24vh; overflow: auto; border-bottom: 1px solid #ddd; }
#legend div { display: flex; align-items: center; gap: 6px; }
.sw { width: 14px; height: 12px; border: 1px solid #666; display: inline-block; flex: none; }
#pinned { padding: 6px 10px; border-bottom: 1px solid #ddd; max-height: 24vh; overflow: auto; }
.hint { color: #777; margin: 0; }
table.props { border-collapse: collapse; }
table.props td { padding: 1px 8px 1px 0; vertical-align: top; }
#tablebox { flex: 1; display: flex; flex-direction: column; min-height: 0; padding: 6px 10px; }
#filter { width: 100%; box-sizing: border-box; }
#count { margin: 4px 0; color: #555; }
#table { flex: 1; display: flex; flex-direction: column; min-height: 0; overflow-x: auto; }
#thead { display: flex; font-weight: bold; border-bottom: 1px solid #999; flex: none; }
#thead span { cursor: pointer; }
#rows { flex: 1; overflow-y: auto; overflow-x: hidden; position: relative; min-height: 0; }
#spacer { position: relative; }
.row { position: absolute; left: 0; height: 22px; line-height: 22px; display: flex; cursor: pointer; }
.row:hover { background: #eef; }
.row.sel { background: #cde; }
.row span, #thead span { flex: 0 0 96px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
                         padding: 0 4px; box-sizing: border-box; }
)CSS";

extern const char kPageScript[] = R"JS(
"use strict";
(function () {
  const D = JSON.parse(document.getElementById("data").textContent);
  const E = D.entities;  // [handle, type, layer, [name, value, ...], 0 when --where leaves it out]
  const svg = document.getElementById("drawing");
  const groups = Array.from(document.querySelectorAll("#all > g.e"));
  const indexOf = new Map(groups.map((g, i) => [g, i]));
  const tip = document.getElementById("tip");
  const esc = s => String(s).replace(/[&<>"]/g, c => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"}[c]));
  const prop = (e, n) => { const p = e[3]; for (let i = 0; i < p.length; i += 2) if (p[i] === n) return p[i + 1]; };
  const chosenByWhere = e => !(e.length > 4 && e[4] === 0);

  const names = [];
  { const seen = new Set();
    for (const e of E) for (let i = 0; i < e[3].length; i += 2) if (!seen.has(e[3][i])) { seen.add(e[3][i]); names.push(e[3][i]); }
    names.sort(); }

  // --- colours by a property
  const by = document.getElementById("by");
  by.add(new Option("(their own colours)", ""));
  for (const n of names) by.add(new Option(n, n));
  by.value = names.includes(D.by) ? D.by : "";
  const paletteColour = i => i < D.palette.length ? D.palette[i] : "hsl(" + (i * 137.508 % 360).toFixed(1) + ",75%,45%)";
  function colour() {
    const n = by.value, legend = document.getElementById("legend");
    const values = new Map();
    let none = 0;
    const v = E.map(e => {
      if (!chosenByWhere(e)) return undefined;
      if (!n) return null;
      const x = prop(e, n);
      if (x !== undefined) values.set(x, (values.get(x) || 0) + 1); else ++none;
      return x;
    });
    const keys = Array.from(values.keys());
    const numeric = keys.length > 0 && keys.every(k => k.trim() !== "" && isFinite(Number(k)));
    const col = new Map();
    if (numeric) {
      keys.sort((a, b) => Number(a) - Number(b));
      const lo = Number(keys[0]), hi = Number(keys[keys.length - 1]);
      for (const k of keys) col.set(k, D.ramp[Math.round(hi > lo ? (Number(k) - lo) / (hi - lo) * 100 : 50)]);
    } else {
      keys.sort((a, b) => a < b ? -1 : a > b ? 1 : 0);
      keys.forEach((k, i) => col.set(k, paletteColour(i)));
    }
    for (let i = 0; i < groups.length; ++i) {
      const x = v[i], g = groups[i];
      if (x === null) { g.classList.remove("c"); g.style.color = ""; continue; }
      g.classList.add("c");
      g.style.color = x === undefined ? D.grey : col.get(x);
    }
    let html = n ? "" : (D.where ? "<div>Outside " + esc(D.where) + " in grey</div>" : "");
    for (const k of keys)
      html += '<div><span class="sw" style="background:' + col.get(k) + '"></span><span class="v">' + esc(k) +
              '</span><span class="n">' + values.get(k) + "</span></div>";
    if (n && none) html += '<div><span class="sw" style="background:' + D.grey + '"></span><span class="v">' +
                           (D.where ? "(no value or not chosen)" : "(no value)") + '</span><span class="n">' + none + "</span></div>";
    legend.innerHTML = html;
  }
  by.addEventListener("change", colour);

  // --- what an entity is
  function describe(i) {
    const e = E[i];
    let h = "<b>" + esc(e[1]) + "</b> " + esc(e[0]) + "<br>layer " + esc(e[2]);
    if (e[3].length) {
      h += '<table class="props">';
      for (let k = 0; k < e[3].length; k += 2) h += "<tr><td>" + esc(e[3][k]) + "</td><td>" + esc(e[3][k + 1]) + "</td></tr>";
      h += "</table>";
    } else {
      h += "<br><i>no properties</i>";
    }
    return h;
  }
  // The entity under a point, or near it: thin lines are hard to hit.
  function entityAt(x, y) {
    for (const [dx, dy] of [[0, 0], [3, 0], [-3, 0], [0, 3], [0, -3], [3, 3], [-3, -3], [3, -3], [-3, 3], [6, 0], [-6, 0], [0, 6], [0, -6]]) {
      const el = document.elementFromPoint(x + dx, y + dy);
      const g = el && el.closest ? el.closest("g.e") : null;
      if (g && indexOf.has(g)) return indexOf.get(g);
      if (g && g.dataset.i) return Number(g.dataset.i);  // a chosen entity's copy
    }
    return -1;
  }

  // --- pan and zoom
  // The view drawn (the viewBox) and the view shown: while the user zooms and pans, the drawing
  // drawn last moves as a picture (a transform the compositor applies), and it is drawn anew
  // when the user rests, since drawing 100,000 entities takes longer than a frame.
  let drawnView = svg.getAttribute("viewBox").split(" ").map(Number);
  let vb = drawnView.slice();
  let settle = 0;
  function showView() {
    const r = svg.getBoundingClientRect();
    const k0 = Math.min(r.width / drawnView[2], r.height / drawnView[3]);
    const off = [(r.width - drawnView[2] * k0) / 2, (r.height - drawnView[3] * k0) / 2];
    const s = drawnView[2] / vb[2];
    const tx = off[0] - s * (off[0] + (vb[0] - drawnView[0]) * k0);
    const ty = off[1] - s * (off[1] + (vb[1] - drawnView[1]) * k0);
    svg.style.transform = "translate(" + tx + "px," + ty + "px) scale(" + s + ")";
    clearTimeout(settle);
    settle = setTimeout(setView, 200);
  }
  function setView() {
    clearTimeout(settle);
    drawnView = vb.slice();
    svg.style.transform = "";
    svg.setAttribute("viewBox", vb.join(" "));
  }
  // A point of the window in drawing units, in the view shown.
  function toDrawing(cx, cy) {
    const r = svg.getBoundingClientRect(), s = drawnView[2] / vb[2];
    const w = r.width / s, h = r.height / s;  // the element's box before the transform
    const k = Math.min(w / vb[2], h / vb[3]);
    return {x: vb[0] + ((cx - r.left) / s - (w - vb[2] * k) / 2) / k, y: vb[1] + ((cy - r.top) / s - (h - vb[3] * k) / 2) / k};
  }
  svg.addEventListener("wheel", ev => {
    ev.preventDefault();
    const f = Math.pow(1.0015, ev.deltaY), p = toDrawing(ev.clientX, ev.clientY);
    vb = [p.x - (p.x - vb[0]) * f, p.y - (p.y - vb[1]) * f, vb[2] * f, vb[3] * f];
    showView();
  }, {passive: false});
  let drag = null;
  svg.addEventListener("mousedown", ev => { if (ev.button === 0) drag = {x: ev.clientX, y: ev.clientY, moved: false}; });
  window.addEventListener("mousemove", ev => {
    if (!drag) return;
    const dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    if (!drag.moved && Math.abs(dx) + Math.abs(dy) < 4) return;
    drag.moved = true;
    svg.classList.add("panning");
    const a = toDrawing(drag.x, drag.y), b = toDrawing(ev.clientX, ev.clientY);
    vb = [vb[0] - (b.x - a.x), vb[1] - (b.y - a.y), vb[2], vb[3]];
    drag.x = ev.clientX;
    drag.y = ev.clientY;
    showView();
  });
  window.addEventListener("mouseup", ev => {
    if (!drag) return;
    const clicked = !drag.moved;
    drag = null;
    svg.classList.remove("panning");
    if (!clicked) setView();
    if (clicked && ev.target && svg.contains(ev.target)) pin(entityAt(ev.clientX, ev.clientY));
  });
  svg.addEventListener("dblclick", () => { vb = svg.dataset.home.split(" ").map(Number); setView(); });
  svg.dataset.home = vb.join(" ");

  // --- hover and pin
  const view = document.getElementById("view");
  svg.addEventListener("mousemove", ev => {
    if (drag && drag.moved) return;
    const i = entityAt(ev.clientX, ev.clientY);
    if (i < 0) { tip.hidden = true; return; }
    tip.innerHTML = describe(i);
    tip.hidden = false;
    const r = view.getBoundingClientRect();
    const x = ev.clientX - r.left + 14, y = ev.clientY - r.top + 14;
    tip.style.left = Math.min(x, r.width - tip.offsetWidth - 4) + "px";
    tip.style.top = Math.min(y, r.height - tip.offsetHeight - 4) + "px";
  });
  svg.addEventListener("mouseleave", () => { tip.hidden = true; });
  let pinned = -1;
  function pin(i) {
    if (pinned >= 0) groups[pinned].classList.remove("pin");
    pinned = i;
    const box = document.getElementById("pinned");
    if (i < 0) { box.innerHTML = '<p class="hint">Click an entity to pin it here.</p>'; return; }
    groups[i].classList.add("pin");
    box.innerHTML = describe(i);
  }

  // --- the table of tagged entities
  const tagged = [];
  for (let i = 0; i < E.length; ++i) if (E[i][3].length) tagged.push(i);
  const columns = ["handle", "type", "layer"].concat(names);
  const cell = (i, c) => c === 0 ? E[i][0] : c === 1 ? E[i][1] : c === 2 ? E[i][2] : (prop(E[i], columns[c]) ?? "");
  const ROW = 22;
  let shown = tagged.slice(), sortColumn = -1, sortDown = false;
  const chosen = new Set();
  let lastChosen = -1;
  const thead = document.getElementById("thead"), rows = document.getElementById("rows"), spacer = document.getElementById("spacer");
  const width = columns.length * 96;
  thead.style.minWidth = rows.style.minWidth = spacer.style.width = width + "px";
  thead.innerHTML = columns.map((c, k) => '<span data-c="' + k + '" title="' + esc(c) + '">' + esc(c) + "</span>").join("");
  thead.addEventListener("click", ev => {
    const c = ev.target.dataset ? Number(ev.target.dataset.c) : NaN;
    if (isNaN(c)) return;
    sortDown = sortColumn === c ? !sortDown : false;
    sortColumn = c;
    thead.querySelectorAll("span").forEach((s, k) => s.textContent = columns[k] + (k === c ? (sortDown ? " \u25BC" : " \u25B2") : ""));
    sortAndFilter();
  });
  const filter = document.getElementById("filter");
  filter.addEventListener("input", sortAndFilter);
  function sortAndFilter() {
    const words = filter.value.toLowerCase().split(/\s+/).filter(w => w);
    shown = tagged.filter(i => {
      if (!words.length) return true;
      const text = columns.map((c, k) => cell(i, k)).join("\u0001").toLowerCase();
      return words.every(w => text.includes(w));
    });
    if (sortColumn >= 0) {
      const num = shown.every(i => { const v = cell(i, sortColumn); return v !== "" && isFinite(Number(v)); });
      shown.sort((a, b) => {
        const x = cell(a, sortColumn), y = cell(b, sortColumn);
        const r = num ? Number(x) - Number(y) : (x < y ? -1 : x > y ? 1 : 0);
        return sortDown ? -r : r;
      });
    }
    spacer.style.height = shown.length * ROW + "px";
    draw(true);
  }
  let drawn = "";
  function draw(force) {
    const first = Math.max(0, Math.floor(rows.scrollTop / ROW) - 5);
    const last = Math.min(shown.length, first + Math.ceil(rows.clientHeight / ROW) + 10);
    const key = first + ":" + last;
    if (!force && key === drawn) return;
    drawn = key;
    let html = "";
    for (let r = first; r < last; ++r) {
      const i = shown[r];
      html += '<div class="row' + (chosen.has(i) ? " sel" : "") + '" data-i="' + i + '" data-r="' + r + '" style="top:' + r * ROW + 'px;width:' + width + 'px">';
      for (let c = 0; c < columns.length; ++c) html += "<span>" + esc(cell(i, c)) + "</span>";
      html += "</div>";
    }
    spacer.innerHTML = html;
    document.getElementById("count").textContent = shown.length + " of " + tagged.length + " tagged entities" +
      (chosen.size ? ", " + chosen.size + " chosen (Esc clears)" : "");
  }
  rows.addEventListener("scroll", () => draw(false));
  window.addEventListener("resize", () => draw(true));
  // Click chooses a row, Ctrl-click adds or takes one, Shift-click a run of them.
  spacer.addEventListener("click", ev => {
    const row = ev.target.closest(".row");
    if (!row) return;
    const i = Number(row.dataset.i), r = Number(row.dataset.r);
    if (ev.shiftKey && lastChosen >= 0) {
      const a = shown.indexOf(lastChosen);
      for (let k = Math.min(a, r); k <= Math.max(a, r); ++k) chosen.add(shown[k]);
    } else if (ev.ctrlKey || ev.metaKey) {
      if (chosen.has(i)) chosen.delete(i); else chosen.add(i);
    } else {
      chosen.clear();
      chosen.add(i);
    }
    lastChosen = i;
    highlight();
    pin(i);
  });
  window.addEventListener("keydown", ev => { if (ev.key === "Escape") { chosen.clear(); highlight(); } });
  // The chosen entities are drawn again above the others, which fade as one.
  const chosenLayer = document.getElementById("chosen");
  function highlight() {
    for (const g of svg.querySelectorAll("#all > g.e.sel")) g.classList.remove("sel");
    chosenLayer.textContent = "";
    for (const i of chosen) {
      groups[i].classList.add("sel");
      const copy = groups[i].cloneNode(true);
      copy.classList.remove("sel", "pin");
      copy.dataset.i = i;
      chosenLayer.appendChild(copy);
    }
    svg.classList.toggle("picking", chosen.size > 0);
    draw(true);
  }

  setView();
  window.addEventListener("resize", setView);
  colour();
  sortAndFilter();
  document.body.dataset.ready = "1";
})();
)JS";

}  // namespace khost::plot::detail
