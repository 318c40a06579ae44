// The icon array: as many filled as the count, on the right grid, every text
// as text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { iconArray, columnsFor } from '../../js/icons.js';

// Just enough of a document to build an SVG and read it back: elements with
// attributes, children and a text that is only ever text.
function fakeDocument() {
  const element = (namespace, name) => ({
    namespace, name, attributes: new Map(), children: [], text: '',
    setAttribute(k, v) { this.attributes.set(k, String(v)); },
    getAttribute(k) { return this.attributes.get(k); },
    append(...kids) { this.children.push(...kids); },
    set textContent(t) { this.text = String(t); this.children = []; },
    get textContent() { return this.text; },
    set innerHTML(_) { throw new Error('markup written into the icon array'); },
  });
  return { createElementNS: element, createElement() { throw new Error('an HTML element in the SVG'); } };
}

const squaresIn = (path) => (path.getAttribute('d').match(/M/g) || []).length;
const part = (svg, cls) => svg.children.find((c) => c.getAttribute?.('class') === cls);

test('the filled people are the count, the others the rest, on 10 by 10 or 40 by 25', () => {
  const cases = [[18, 100, 10, 10], [0, 100, 10, 10], [100, 100, 10, 10], [7, 1000, 40, 25], [0, 1000, 40, 25],
    [1000, 1000, 40, 25], [1200, 1000, 40, 25], [-3, 100, 10, 10]];
  for (const [count, n, columns, rows] of cases) {
    const svg = iconArray({ count, denominator: n, label: 'x' }, fakeDocument());
    const filled = Math.max(0, Math.min(count, n));
    assert.equal(squaresIn(part(svg, 'icon-affected')), filled, `${count} of ${n}`);
    assert.equal(squaresIn(part(svg, 'icon-unaffected')), n - filled, `${count} of ${n}`);
    assert.equal(columnsFor(n), columns);
    assert.equal(svg.getAttribute('viewBox'), `0 0 ${columns * 12} ${rows * 12}`);
  }
});

test('the squares fill rows from the top left, and no two overlap', () => {
  const svg = iconArray({ count: 12, denominator: 100, label: 'x' }, fakeDocument());
  const corners = [...part(svg, 'icon-affected').getAttribute('d').matchAll(/M([\d.]+) ([\d.]+)/g)]
    .map(([, x, y]) => [Number(x), Number(y)]);
  assert.deepEqual(corners.slice(9, 12), [[109.5, 1.5], [1.5, 13.5], [13.5, 13.5]]);
  const all = [...corners, ...[...part(svg, 'icon-unaffected').getAttribute('d').matchAll(/M([\d.]+) ([\d.]+)/g)]
    .map(([, x, y]) => [Number(x), Number(y)])];
  assert.equal(new Set(all.map(String)).size, 100);
});

test('the text alternative says the same thing, as text however it reads', () => {
  const label = '<img src=x onerror=alert(1)> About 18 in 100 people & "more"';
  const svg = iconArray({ count: 18, denominator: 100, label }, fakeDocument());
  assert.equal(svg.getAttribute('role'), 'img');
  assert.equal(svg.getAttribute('aria-label'), label);
  const title = svg.children.find((c) => c.name === 'title');
  assert.equal(title.textContent, label);
  assert.equal(title.children.length, 0);
});
