// The scenarios in the address: a round trip that keeps every text as typed,
// and a hostile address refused field by field.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFragment, readFragment, MAX_SCENARIOS, MAX_FRAGMENT, numberTextOk, nameOk } from '../../js/fragment.js';

const sha = '90d2587b5e4efdb97d065ab37752b006889db4aefaf52b84fb6ed55c389622b3';

test('the scenarios come back as they were written', () => {
  const states = [
    { table: null, scenarios: [{ name: 'now', age: '45', rr: '2.0', lower: '1.5', upper: '2.7', years: '20' }] },
    { table: { name: 'my rates (2024).dat', sha256: sha }, scenarios: [
      { name: 'now', age: '020.0', rr: '+3', years: '80.00', prevalence: '30' },
      { name: 'if you stop smoking', age: '020.0', rr: '1.2', years: '80.00', prevalence: '30' },
      { name: 'später, à 50%', age: '.5', rr: '1e0', years: '10' },
      { name: "with the new drug's dose", age: '45.7', rr: '0.8', years: '10.6' },
    ] },
    { table: null, scenarios: [] },
  ];
  for (const state of states) {
    const hash = writeFragment(state);
    assert.match(hash, /^#v=1/);
    assert.deepEqual(readFragment(hash), { ...state, refused: [] }, hash);
  }
  assert.deepEqual(readFragment(''), { table: null, scenarios: [], refused: [] });
  // Any file name makes a link whose table is read back, in a form it keeps.
  for (const [name, kept] of [['rates & more #2.dat', 'rates _ more _2.dat'], ['<b>', '_b_'], ['', '_'],
    ['x'.repeat(200), 'x'.repeat(120)], ['Québec 2024.dat', 'Québec 2024.dat']]) {
    const back = readFragment(writeFragment({ table: { name, sha256: sha }, scenarios: [{ age: '45' }] }));
    assert.deepEqual(back, { table: { name: kept, sha256: sha }, scenarios: [{ age: '45' }], refused: [] }, name);
  }
  assert.deepEqual(readFragment('#'), { table: null, scenarios: [], refused: [] });
});

test('a hostile field is left out and said so, the others kept', () => {
  const hostile = [
    ['n1', '<script>alert(1)</script>', 'the name'],
    ['n1', '<img src=x onerror=alert(1)>', 'the name'],
    ['n1', 'x'.repeat(41), 'the name'],
    ['n1', 'now\u0000', 'the name'],
    ['n1', '"quoted"', 'the name'],
    ['a1', 'javascript:alert(1)', 'the age'],
    ['a1', '<b>45</b>', 'the age'],
    ['r1', '1e39', 'the relative risk'],
    ['r1', '9'.repeat(25), 'the relative risk'],
    ['y1', 'Infinity', 'the number of years'],
    ['y1', 'NaN', 'the number of years'],
    ['p1', '0x1f', 'the prevalence'],
    ['l1', '', 'the lower end'],
    ['u1', '2 ', 'the upper end'],
  ];
  for (const [key, value, words] of hostile) {
    const hash = `#v=1&n1=now&a1=45&r1=2&y1=20&${key}=${encodeURIComponent(value)}`;
    const { scenarios, refused } = readFragment(hash);
    assert.equal(scenarios.length, 1, hash);
    const field = { n1: 'name', a1: 'age', r1: 'rr', y1: 'years', p1: 'prevalence', l1: 'lower', u1: 'upper' }[key];
    assert.equal(scenarios[0][field], { name: 'now', age: '45', rr: '2', years: '20' }[field], hash);
    assert.equal(refused.length, 1, hash);
    assert.match(refused[0], new RegExp(`^Scenario 1: ${words}`), hash);
    assert.ok(!refused[0].includes(value) || value === '', 'the refused text is never repeated');
  }
});

test('thousands of scenarios, unknown parts, a bad table and a bad version', () => {
  const many = Array.from({ length: 5000 }, (_, i) => `a${i + 1}=45`).join('&');
  assert.deepEqual(readFragment(`#v=1&${many}`).scenarios, []);
  assert.match(readFragment(`#v=1&${many}`).refused[0], /nothing in it is used/);
  assert.ok(`#v=1&${many}`.length > MAX_FRAGMENT);

  const ten = Array.from({ length: 10 }, (_, i) => `n${i + 1}=s${i + 1}&a${i + 1}=45`).join('&');
  const read = readFragment(`#v=1&${ten}&x=1&__proto__=1&constructor=2`);
  assert.deepEqual(read.scenarios.map((s) => s.name), ['s1', 's2', 's3', 's4'].slice(0, MAX_SCENARIOS));
  assert.deepEqual(read.refused, ['Only 4 scenarios are kept: the others are left out.',
    'Parts of the address this page does not know are left out.']);

  // Scenarios of a table the page cannot name are of no table at all.
  for (const table of ['t=a.dat', `h=${sha}`, `t=a.dat&h=${sha.toUpperCase()}`, `t=%3Cscript%3E&h=${sha}`,
    `t=a.dat&h=${sha}&t=b.dat`]) {
    const r = readFragment(`#v=1&${table}&a1=45`);
    assert.equal(r.table, null, table);
    assert.deepEqual(r.scenarios, [], table);
    assert.deepEqual(r.refused.length, 1, table);
    assert.match(r.refused[0], /rate table.*nothing/, table);
  }
  for (const bad of ['#v=2&a1=45', '#a1=45', '#%E0%A4%A', '#<script>alert(1)</script>', '#v=1&v=2&a1=45']) {
    const r = readFragment(bad);
    assert.deepEqual(r.scenarios, [], bad);
    assert.equal(r.refused.length, 1, bad);
  }
});

test('whatever the address holds, what is kept passes its check', () => {
  const pieces = ['v=1', 'a1=45', 'n2=%3C', 'r2=1e38', 'r3=1e39', 'y4=', '&&', '=', '%', 'n1=now', 'p1=.', 'a9=1',
    'u1=-0', 'l1=+.5e-3', 't=x', 'h=00', '#', '?', 'n3=a+b', 'a1=4%005'];
  let seed = 99;
  for (let i = 0; i < 3000; i++) {
    let hash = '#v=1';
    for (let j = 0; j < 6; j++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      hash += `&${pieces[seed % pieces.length]}`;
    }
    const { scenarios } = readFragment(hash);
    assert.ok(scenarios.length <= MAX_SCENARIOS);
    for (const s of scenarios) {
      for (const [k, v] of Object.entries(s)) assert.ok(k === 'name' ? nameOk(v) : numberTextOk(v), `${hash}: ${k}`);
    }
  }
});
