// The one chart of the page: cumulative probabilities against age, for one
// patient (with the band of the relative risk's interval and the age reached
// marked) or for the few patients of a cohort (with a legend).  It is drawn
// at the width it is shown at, so that its text keeps its size on a narrow
// screen.
import { svgElement } from './dom.js';

// Colours that stay apart on white; the second six are dashed, for grey print.
const kColours = ['#0072b2', '#d55e00', '#009e73', '#cc79a7', '#e69f00', '#56b4e9',
  '#000000', '#882255', '#332288', '#999933', '#aa4499', '#44aa99'];
const kFont = 13;          // px, at any width
const kLegendRow = 20;
const kMinWidth = 300;
const kMaxWidth = 760;
const kLabelLength = 40;   // the characters of a label shown

/// A text from the input as the chart shows it: bidirectional overrides made
/// U+FFFD, a long one cut with an ellipsis.
export function shownLabel(text) {
  const clean = [...text.replace(/[\u202a-\u202e\u2066-\u2069]/g, '\ufffd')];
  return clean.length > kLabelLength ? `${clean.slice(0, kLabelLength - 1).join('')}…` : clean.join('');
}

function niceCeiling(v) {
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= v) return m * p;
  return 10 * p;
}

const widthFor = (box) => Math.round(Math.min(kMaxWidth, Math.max(kMinWidth, box.clientWidth || kMaxWidth)));

// A chart drawn again when its box comes to another width (a phone turned, a
// window resized), so that its text keeps its size.
const drawn = new WeakMap();
const watched = new WeakSet();
const resized = typeof ResizeObserver === 'undefined' ? { observe() {} } : new ResizeObserver((entries) => {
  for (const { target } of entries) {
    const last = drawn.get(target);
    if (last && target.isConnected && target.firstChild && widthFor(target) !== last.width) {
      drawChart(target, last.series, last.options);
    }
  }
});

/// Draws into `box` (shown, so that its width is known): `series` a list of
/// {label, start (the whole age), values (by age start + 1, ...), lower,
/// upper (the same at the interval's ends, or empty)}; `options` {title,
/// ariaLabel, marker: {age, value, text}, legend}.
export function drawChart(box, series, options) {
  box.replaceChildren();
  const W = widthFor(box);
  drawn.set(box, { series, options, width: W });
  if (!watched.has(box)) {
    watched.add(box);
    resized.observe(box);
  }
  const legendRows = options.legend ? series.length : 0;
  const plotHeight = Math.round(Math.min(320, Math.max(200, W * 0.55)));
  const titleRoom = options.title ? kFont * 2 + 4 : 8;
  const left = 56, right = W - 16, top = titleRoom + 8, bottom = top + plotHeight;
  const H = bottom + 44 + legendRows * kLegendRow;
  const starts = series.map((s) => s.start);
  const startAge = Math.min(...starts);
  const ends = series.map((s) => s.start + Math.max(1, s.values.length));
  const endAge = Math.max(...ends, options.marker ? options.marker.age : 0, startAge + 1);
  const all = series.flatMap((s) => [...s.values, ...(s.lower || []), ...(s.upper || [])]);
  const topValue = niceCeiling(Math.max(...all, options.marker ? options.marker.value : 0, 0.001));
  const x = (age) => left + (age - startAge) / (endAge - startAge) * (right - left);
  const y = (p) => bottom - p / topValue * (bottom - top);
  const svg = svgElement('svg', { viewBox: `0 0 ${W} ${H}`, width: W, height: H, role: 'img',
    'aria-label': options.ariaLabel, 'font-family': 'sans-serif', 'font-size': kFont });
  const text = (attributes, t) => svg.append(svgElement('text', { fill: '#1a1a1a', ...attributes }, t));
  if (options.title) text({ x: left, y: kFont + 4, 'font-weight': 600 }, options.title);
  svg.append(svgElement('line', { x1: left, y1: bottom, x2: right, y2: bottom, stroke: '#1a1a1a' }));
  svg.append(svgElement('line', { x1: left, y1: top, x2: left, y2: bottom, stroke: '#1a1a1a' }));
  let decimals = 0;
  while (decimals < 6 && Math.abs(Math.round(topValue / 4 * 10 ** decimals) - topValue / 4 * 10 ** decimals) > 1e-9) ++decimals;
  for (let k = 0; k <= 4; ++k) {
    const p = topValue * k / 4;
    text({ x: left - 6, y: y(p) + 4, 'text-anchor': 'end' }, p.toFixed(decimals));
    svg.append(svgElement('line', { x1: left, y1: y(p), x2: right, y2: y(p), stroke: '#d9d9d9' }));
  }
  // As many age labels as fit, about 4 characters each.
  const fit = Math.max(2, Math.floor((right - left) / (kFont * 3.2)));
  const step = Math.max(1, Math.ceil((endAge - startAge) / fit));
  for (let a = startAge; a <= endAge; a += step) text({ x: x(a), y: bottom + 18, 'text-anchor': 'middle' }, a);
  text({ x: (left + right) / 2, y: bottom + 36, 'text-anchor': 'middle' }, 'Age');
  const along = (s, v) => [[s.start, 0], ...v.map((p, i) => [s.start + i + 1, p])];
  const points = (list) => list.map(([a, p]) => `${x(a).toFixed(2)},${y(p).toFixed(2)}`).join(' ');
  series.forEach((s, i) => {
    const colour = series.length === 1 ? '#0b57d0' : kColours[i % kColours.length];
    if (s.upper && s.upper.length > 0 && s.upper.length === (s.lower || []).length) {
      // The band between the curves at the two ends of the relative risk's interval.
      svg.append(svgElement('polygon', { points: points([...along(s, s.upper), ...along(s, s.lower).reverse()]),
        fill: colour, 'fill-opacity': 0.15, stroke: 'none' }));
    }
    const line = { points: points(along(s, s.values)), fill: 'none', stroke: colour, 'stroke-width': 2 };
    if (i >= 6) line['stroke-dasharray'] = '7 4';
    svg.append(svgElement('polyline', line));
    if (options.legend) {
      const ly = bottom + 44 + i * kLegendRow + kLegendRow / 2;
      const key = { x1: left, y1: ly, x2: left + 28, y2: ly, stroke: colour, 'stroke-width': 3 };
      if (i >= 6) key['stroke-dasharray'] = '7 4';
      svg.append(svgElement('line', key));
      text({ x: left + 36, y: ly + 4 }, shownLabel(s.label));
    }
  });
  if (options.marker) {
    const m = options.marker;
    const mx = x(m.age);
    svg.append(svgElement('line', { x1: mx, y1: top, x2: mx, y2: bottom, stroke: '#b34700', 'stroke-dasharray': '5 4' }));
    svg.append(svgElement('circle', { cx: mx, cy: y(m.value), r: 4, fill: '#b34700' }));
    text({ x: mx - 6, y: top + 14, 'text-anchor': 'end' }, m.text);
  }
  box.append(svg);
}
