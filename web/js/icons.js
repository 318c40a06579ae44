// The icon array: the same 100 (or 1,000) people as the natural frequency,
// the affected ones filled.  Filled is a dark blue and the others a light
// grey outline: apart in grey print and for every kind of colour blindness,
// since they differ in lightness and in shape, not in hue alone.

const SVG_NS = 'http://www.w3.org/2000/svg';

/// Columns of the grid: 10 by 10 for 100 people, 40 by 25 for 1,000.
export const columnsFor = (denominator) => (denominator <= 100 ? 10 : 40);

const CELL = 12;  // the pitch of the grid, in the drawing's units
const SIZE = 9;   // the side of one person's square

/// The squares of people `from` to `to` (counted from 0, left to right and
/// top to bottom) as one path's data.
export function squares(from, to, columns) {
  let d = '';
  for (let i = from; i < to; i++) {
    const x = (i % columns) * CELL + 1.5, y = Math.floor(i / columns) * CELL + 1.5;
    d += `M${x} ${y}h${SIZE}v${SIZE}h-${SIZE}z`;
  }
  return d;
}

/// The icon array of `count` people filled among `denominator`, as an SVG
/// element of `doc` whose text alternative is `label` (for instance the
/// natural frequency's sentence).  Every text goes in as text, never as markup.
export function iconArray({ count, denominator, label }, doc = document) {
  const n = Math.max(0, Math.min(count, denominator));
  const columns = columnsFor(denominator);
  const rows = Math.ceil(denominator / columns);
  const make = (name, attributes) => {
    const e = doc.createElementNS(SVG_NS, name);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
    return e;
  };
  const svg = make('svg', { viewBox: `0 0 ${columns * CELL} ${rows * CELL}`, role: 'img', class: 'icon-array' });
  svg.setAttribute('aria-label', label);
  const title = make('title', {});
  title.textContent = label;
  svg.append(title,
    make('path', { class: 'icon-affected', d: squares(0, n, columns), fill: '#1d4f91', stroke: '#1d4f91' }),
    make('path', { class: 'icon-unaffected', d: squares(n, denominator, columns), fill: 'none', stroke: '#8c8c8c' }));
  return svg;
}
