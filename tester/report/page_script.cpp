// The report page's script: sortable tables, histograms opened from the
// table, and the wafer maps' tooltip, die drill-down and colouring by a
// test's value.  It reads only the page (the JSON block of PageData) and
// fetches nothing.
#include "tester/report/map_page.h"

namespace vt {

// The script looks up its elements as soon as it runs, not on a load event, so the tables, the
// maps and the report-data block must be in the document before it. Sorting and histograms need no
// data: without report-data it returns before the maps. Each test's results are decoded on first
// use and cached. A die is looked up under x * 65536 + y, so (3, -2) gives 196606; keys stay
// distinct while y lies within -32768 to 32767. Each die is a unit square in the dice group's
// coordinates, so rounding the pointer's position down gives its die.
const char* PageScript()
{
    return R"JS(
(function () {
  "use strict";
  var each = function (list, f) { Array.prototype.forEach.call(list, f); };

  // ---- tables sorted by a click on a heading; empty cells stay last
  each(document.querySelectorAll("table.sortable"), function (table) {
    var heads = table.tHead.rows[0].cells;
    each(heads, function (th, col) {
      th.addEventListener("click", function () {
        var up = th.getAttribute("aria-sort") !== "ascending";
        each(heads, function (h) { h.removeAttribute("aria-sort"); });
        th.setAttribute("aria-sort", up ? "ascending" : "descending");
        var body = table.tBodies[0];
        var key = function (row) {
          var cell = row.cells[col], v = cell.getAttribute("data-v");
          if (v !== null) return v === "" ? null : parseFloat(v);
          var t = cell.textContent;
          return t === "" ? null : t;
        };
        var rows = Array.prototype.slice.call(body.rows).map(function (r) { return [key(r), r]; });
        rows.sort(function (a, b) {
          if (a[0] === null || b[0] === null) return (a[0] === null) - (b[0] === null);
          var d = typeof a[0] === "number" && typeof b[0] === "number" ? a[0] - b[0]
                : String(a[0]).localeCompare(String(b[0]));
          return up ? d : -d;
        });
        rows.forEach(function (r) { body.appendChild(r[1]); });
      });
    });
  });

  // ---- histograms: opened from the table's links, or all at once
  var openTarget = function () {
    var id = decodeURIComponent(location.hash.slice(1));
    var el = id && document.getElementById(id);
    if (el && el.tagName.toLowerCase() === "details") el.open = true;
  };
  window.addEventListener("hashchange", openTarget);
  openTarget();
  var openAll = document.getElementById("open-all");
  if (openAll) openAll.addEventListener("click", function () {
    each(document.querySelectorAll("details.hist"), function (d) { d.open = true; });
  });

  // ---- the maps
  var source = document.getElementById("report-data");
  if (!source) return;
  var data = JSON.parse(source.textContent);
  var tests = data.tests;
  var cache = [];
  var resultsOf = function (t) {
    if (!data.results) return null;
    if (!cache[t]) {
      var s = atob(data.results[t]), n = s.length >> 2;
      var bits = new Uint32Array(n);
      for (var i = 0; i < n; ++i)
        bits[i] = (s.charCodeAt(4 * i) | s.charCodeAt(4 * i + 1) << 8 | s.charCodeAt(4 * i + 2) << 16 |
                   s.charCodeAt(4 * i + 3) << 24) >>> 0;
      cache[t] = { bits: bits, values: new Float32Array(bits.buffer) };
    }
    return cache[t];
  };
  // undefined: the die has no result of that test; NaN: not a number.
  var valueOf = function (t, die) {
    var r = resultsOf(t);
    if (!r || r.bits[die] === 0xFFFFFFFF) return undefined;
    return r.values[die];
  };
  // The shortest text that reads back as the same R4 value, as the
  // datalog's readers print it.
  var floatText = function (v) {
    if (v !== v) return "NaN";
    if (!isFinite(v)) return v > 0 ? "inf" : "-inf";
    for (var p = 1; p < 10; ++p) {
      var s = v.toPrecision(p);
      if (Math.fround(parseFloat(s)) === v) return String(parseFloat(s));
    }
    return String(v);
  };
  var withUnit = function (v, unit) { return floatText(v) + (unit ? " " + unit : ""); };
  var passes = function (t, v) {
    var lo = tests[t].lo, hi = tests[t].hi;
    return v === v && (lo === null || v >= lo) && (hi === null || v <= hi);
  };
  var binText = function (b) { return "bin " + b + (data.bins[b] ? " " + data.bins[b] : ""); };

  var tip = document.getElementById("die-tip");
  var detail = document.getElementById("die-detail");
  var colourBy = document.getElementById("map-colour");
  var legend = document.getElementById("map-legend");
  var maps = [];
  each(document.querySelectorAll("svg.wafermap[data-wafer]"), function (svg) {
    var w = data.wafers[+svg.getAttribute("data-wafer")];
    var index = new Map();
    for (var d = w.first; d < w.first + w.count; ++d)
      if (data.x[d] !== null) index.set(data.x[d] * 65536 + data.y[d], d);
    maps.push({ svg: svg, dice: svg.querySelector("g.dice"), wafer: w, index: index });
  });

  var dieAt = function (map, event) {
    var m = map.dice.getScreenCTM();
    if (!m) return undefined;
    var p = map.svg.createSVGPoint();
    p.x = event.clientX;
    p.y = event.clientY;
    p = p.matrixTransform(m.inverse());
    return map.index.get(Math.floor(p.x) * 65536 + Math.floor(p.y));
  };
  var describe = function (map, d) {
    var lines = ["(" + data.x[d] + ", " + data.y[d] + ") on " + map.wafer.id,
                 binText(data.bin[d]) + ", site " + data.site[d] + (data.part[d] ? ", part " + data.part[d] : "")];
    var f = data.fail[d];
    if (f >= 0) {
      var v = valueOf(f, d);
      lines.push("failed " + tests[f].n + " " + tests[f].label + (v === undefined ? "" : ": " + withUnit(v, tests[f].unit)));
    }
    var shown = colourBy ? colourBy.value : "";
    if (shown !== "" && +shown !== f) {
      var s = valueOf(+shown, d);
      lines.push(tests[+shown].n + " " + tests[+shown].label + ": " +
                 (s === undefined ? "not tested" : withUnit(s, tests[+shown].unit)));
    }
    return lines.join("\n");
  };
  var cell = function (row, text, cls) {
    var td = document.createElement("td");
    td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
  };
  var showDie = function (map, d) {
    detail.textContent = "";
    var h = document.createElement("h3");
    h.textContent = "Die (" + data.x[d] + ", " + data.y[d] + ") on wafer " + map.wafer.id + ": " +
                    binText(data.bin[d]) + ", site " + data.site[d] + (data.part[d] ? ", part " + data.part[d] : "");
    detail.appendChild(h);
    if (!data.results) {
      var p = document.createElement("p");
      p.className = "note";
      p.textContent = "The results are not in this page: the datalog holds more than " + data.limit +
                      " of them (dice times tests). The CSV datalog and the STDF file hold every one.";
      detail.appendChild(p);
      return;
    }
    var table = document.createElement("table");
    table.className = "die-results";
    var head = table.insertRow();
    ["Test", "Name", "Value", "Unit", "Low", "High", "Result"].forEach(function (t) {
      var th = document.createElement("th");
      th.textContent = t;
      if (t === "Name" || t === "Unit" || t === "Result") th.className = "l";
      head.appendChild(th);
    });
    for (var t = 0; t < tests.length; ++t) {
      var v = valueOf(t, d);
      if (v === undefined) continue;
      var row = table.insertRow();
      var ok = passes(t, v);
      if (!ok) row.className = "fail";
      row.setAttribute("data-test", tests[t].n);
      cell(row, tests[t].n);
      cell(row, tests[t].label, "l");
      cell(row, floatText(v));
      cell(row, tests[t].unit, "l");
      cell(row, tests[t].lo === null ? "" : floatText(tests[t].lo));
      cell(row, tests[t].hi === null ? "" : floatText(tests[t].hi));
      cell(row, ok ? "" : "FAIL", "l");
    }
    detail.appendChild(table);
  };
  maps.forEach(function (map) {
    map.svg.addEventListener("mousemove", function (e) {
      var d = dieAt(map, e);
      if (d === undefined) { tip.style.display = "none"; return; }
      tip.textContent = describe(map, d);
      tip.style.left = (e.clientX + 14) + "px";
      tip.style.top = (e.clientY + 14) + "px";
      tip.style.display = "block";
    });
    map.svg.addEventListener("mouseleave", function () { tip.style.display = "none"; });
    // The tip sits where the pointer was; a scroll moves the map under it.
    window.addEventListener("scroll", function () { tip.style.display = "none"; }, { passive: true });
    map.svg.addEventListener("click", function (e) {
      var d = dieAt(map, e);
      if (d !== undefined) showDie(map, d);
    });
  });

  // ---- colouring by a test's value: ten bands between the 0.5 % and
  // 99.5 % points of the lot's results, grey for a die without the result
  var kRamp = ["#440154", "#482878", "#3e4989", "#31688e", "#26828e", "#1f9e89", "#35b779", "#6ece58",
               "#b5de2b", "#fde725"];
  var kNone = "#cccccc";
  var svgNs = "http://www.w3.org/2000/svg";
  var recolour = function () {
    var t = colourBy.value;
    maps.forEach(function (map) {
      var old = map.dice.querySelector("g.param");
      if (old) old.remove();
      each(map.dice.querySelectorAll("path.layer"), function (p) { p.style.display = t === "" ? "" : "none"; });
      var key = map.svg.querySelector("g.legend");
      if (key) key.style.display = t === "" ? "" : "none";
    });
    legend.textContent = "";
    if (t === "" || !data.results) {
      if (t !== "") legend.textContent = "The results are not in this page (more than " + data.limit + ").";
      return;
    }
    t = +t;
    var finite = [];
    for (var d = 0; d < data.bin.length; ++d) {
      var v = valueOf(t, d);
      if (v !== undefined && isFinite(v)) finite.push(v);
    }
    finite.sort(function (a, b) { return a - b; });
    var lo = finite.length ? finite[Math.floor(0.005 * (finite.length - 1))] : 0;
    var hi = finite.length ? finite[Math.ceil(0.995 * (finite.length - 1))] : 1;
    if (!(hi > lo)) { lo -= 0.5; hi += 0.5; }
    var band = function (v) {
      if (v === undefined || !isFinite(v)) return kRamp.length;
      return Math.max(0, Math.min(kRamp.length - 1, Math.floor((v - lo) / (hi - lo) * kRamp.length)));
    };
    maps.forEach(function (map) {
      var paths = [];
      for (var k = 0; k <= kRamp.length; ++k) paths.push([]);
      for (var d = map.wafer.first; d < map.wafer.first + map.wafer.count; ++d)
        if (data.x[d] !== null)
          paths[band(valueOf(t, d))].push("M" + data.x[d] + " " + data.y[d] + "h1v1h-1z");
      var g = document.createElementNS(svgNs, "g");
      g.setAttribute("class", "param");
      paths.forEach(function (p, k) {
        if (!p.length) return;
        var path = document.createElementNS(svgNs, "path");
        path.setAttribute("class", "band");
        // The dice group's border is in px, as on the bins' paths; the
        // attribute is not inherited.
        path.setAttribute("vector-effect", "non-scaling-stroke");
        path.setAttribute("data-band", k);
        path.setAttribute("fill", k < kRamp.length ? kRamp[k] : kNone);
        path.setAttribute("d", p.join(""));
        g.appendChild(path);
      });
      map.dice.appendChild(g);
    });
    var unit = tests[t].unit;
    var title = document.createElement("b");
    title.textContent = tests[t].n + " " + tests[t].label + (unit ? " (" + unit + ")" : "") + ": ";
    legend.appendChild(title);
    var step = (hi - lo) / kRamp.length;
    kRamp.forEach(function (c, k) {
      var s = document.createElement("span");
      s.className = "ramp";
      s.style.background = c;
      s.title = (k === 0 ? "below " + floatText(Math.fround(lo + step)) :
                 k === kRamp.length - 1 ? "from " + floatText(Math.fround(lo + step * k)) :
                 floatText(Math.fround(lo + step * k)) + " to " + floatText(Math.fround(lo + step * (k + 1))));
      legend.appendChild(s);
    });
    var ends = document.createElement("span");
    ends.textContent = " " + floatText(Math.fround(lo)) + " \u2026 " + floatText(Math.fround(hi)) +
                       (unit ? " " + unit : "") + "; ends include what lies beyond; ";
    legend.appendChild(ends);
    var none = document.createElement("span");
    none.className = "ramp";
    none.style.background = kNone;
    legend.appendChild(none);
    legend.appendChild(document.createTextNode(" no result"));
  };
  if (colourBy) {
    colourBy.addEventListener("change", recolour);
    if (colourBy.value !== "") recolour();
  }
})();
)JS";
}

}  // namespace vt
