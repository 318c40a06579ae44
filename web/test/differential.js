'use strict';
// The WebAssembly model against the native library, case for case: the
// identity fixtures, random patients on the sample table and the test
// fixtures, random rate tables (their verdicts, and patients on those that
// load), floating-point faults, and the number reading and editing on the
// fuzz corpora and long mantissas.
//
//   node differential.js NATIVE_CASES WASM_CASES_JS REPO_ROOT
//
// Verdicts (table errors, patient errors), the table's messages, the F5.3
// text and every number read must be the same; a probability whose bits
// differ is counted with its distance in units in the last place.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [nativeCases, wasmJs, root] = process.argv.slice(2);
if (!root) {
  console.error('usage: node differential.js NATIVE_CASES WASM_CASES_JS REPO_ROOT');
  process.exit(2);
}

// ---- deterministic random numbers --------------------------------------------
let seed = 0x9e3779b9;
function random() {  // mulberry32
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (xs) => xs[below(xs.length)];
const uniform = (lo, hi) => lo + random() * (hi - lo);

const view = new DataView(new ArrayBuffer(4));
function bitsOf(x) {
  view.setFloat32(0, x);
  return view.getUint32(0).toString(16).padStart(8, '0');
}
function floatOf(bits) {
  view.setUint32(0, parseInt(bits, 16));
  return view.getFloat32(0);
}
const hex = (text) => Buffer.from(text, 'latin1').toString('hex');

// ---- the cases ----------------------------------------------------------------
const cases = [];
const counts = { identity: 0, patients: 0, tables: 0, tablePatients: 0, numbers: 0, floats: 0, faults: 0, exps: 0 };

function patient(age, rr, years, prevalence) {
  cases.push(`P ${bitsOf(age)} ${bitsOf(rr)} ${bitsOf(years)} ${prevalence === undefined ? '-' : bitsOf(prevalence)}`);
}

const fixtures = path.join(root, 'tests', 'fixtures');
const sample = path.join(root, 'examples', 'sample-rates.dat');
const tableFile = (name) => name === 'sample-rates' ? sample : path.join(fixtures, `${name}.dat`);

// The identity fixtures: every patient, whose recorded bits both must give.
const expectedBits = [];  // [case index, bits]
for (const file of fs.readdirSync(path.join(root, 'tests', 'identity')).filter((f) => f.endsWith('.csv')).sort()) {
  cases.push(`T ${hex(fs.readFileSync(tableFile(file.replace(/\.csv$/, '')), 'latin1'))}`);
  const lines = fs.readFileSync(path.join(root, 'tests', 'identity', file), 'latin1').trim().split('\n').slice(1);
  for (const line of lines) {
    const [, age, rr, years, prevalence, , bits] = line.replace(/\r$/, '').split(',');
    patient(Math.fround(Number(age)), Math.fround(Number(rr)), Math.fround(Number(years)),
      prevalence === '' ? undefined : Math.fround(Number(prevalence)));
    expectedBits.push([cases.length - 1, bits]);
    ++counts.identity;
  }
}

// Random patients over the sample table and the fixtures that load: most
// within the table's ages, some at and beyond every limit.
const special = [0, -0, 1e-45, 1.1754944e-38, 999, 999.5, 1000, 100, 100.5, -1, 3.4028235e38, 87, 1e-3];
function randomPatient(firstAge) {
  const age = random() < 0.05 ? pick(special) : Math.fround(uniform(firstAge - 1, 101));
  const rr = random() < 0.05 ? pick(special) : Math.fround(random() < 0.7 ? uniform(0, 5) : uniform(0, 999));
  const years = random() < 0.05 ? pick(special) : Math.fround(uniform(0, Math.max(0, 101 - age)));
  const prevalence = random() < 0.3 ? (random() < 0.1 ? pick([0, 100, 100.5, -0, 1e-45]) : Math.fround(uniform(0, 100)))
    : undefined;
  patient(age, rr, years, prevalence);
}
const goodTables = [['sample-rates', 20], ['dialogue-flat', 20], ['ends-104', 20], ['five-year', 40], ['ten-year', 0],
  ['widest', 0], ['width-one', 0], ['one-row-101', 0]];
const perTable = Math.ceil(140000 / goodTables.length);
for (const [name, firstAge] of goodTables) {
  cases.push(`T ${hex(fs.readFileSync(tableFile(name), 'latin1'))}`);
  for (let i = 0; i < perTable; ++i) randomPatient(firstAge);
  counts.patients += perTable;
}
// Every fixture table and the table reader's fuzz corpus, faulty ones
// included, for its verdict and patients.
const loaderCorpus = path.join(root, 'fuzz', 'corpus', 'loader_fuzz');
for (const file of [...fs.readdirSync(fixtures).filter((f) => f.endsWith('.dat')).map((f) => path.join(fixtures, f)),
  ...fs.readdirSync(loaderCorpus).map((f) => path.join(loaderCorpus, f))].sort()) {
  cases.push(`T ${hex(fs.readFileSync(file, 'latin1'))}`);
  for (let i = 0; i < 50; ++i) randomPatient(0);
  ++counts.tables;
}

// Floating-point faults: the model tests' cases and tables whose rates
// overflow on the way (the hazard, the exponential, a cumulative hazard far
// above 87 that the integrand discards).
cases.push(`T ${hex(fs.readFileSync(sample, 'latin1'))}`);
for (const [age, rr, years, prevalence] of [[50, 0, 10, 100], [50, 1e-45, 10, 100], [20, 999, 80, 100], [20, 0, 80, 100]]) {
  patient(age, rr, years, prevalence);
  ++counts.faults;
}
for (const rows of [
  '20 24 3.0E38 1 1\n25 29 3.0E38 1 1\n',          // competing rates near the top of single precision
  '20 24 100 1 3.0E38\n25 29 100 1 3.0E38\n',      // an outcome rate that overflows times the risk
  '20 24 9000000 1 1\n25 29 9000000 1 1\n',        // a cumulative hazard far above 87
  '20 24 100000 1 50000\n25 29 1.0E30 1 1.0E30\n', // a hazard that overflows on the way up
  '20 24 1.0E37 -1.0E37 1\n25 29 -1.0E37 1.0E37 1\n',
]) {
  cases.push(`T ${hex(rows)}`);
  for (const [age, rr, years] of [[20, 1, 80], [20, 999, 80], [25, 2, 10], [50, 1, 50], [20, 1e-45, 5], [30, 500, 1]]) {
    patient(age, rr, years);
    ++counts.faults;
  }
}

// Random tables: their verdicts, and patients on those that load.
// A rate as a data file may write it (an exponent needs a decimal point).
function number(v) {
  const exponent = () => v.toExponential(1 + below(5)).toUpperCase().replace('E+', 'E');
  if (Math.abs(v) >= 1e9) return exponent();
  switch (below(5)) {
    case 0: return String(Math.round(v));
    case 1: return v.toFixed(below(4) + 1);
    case 2: return exponent();
    case 3: {
      const t = v.toPrecision(below(6) + 3);
      return /e/.test(t) && !/\./.test(t) ? v.toFixed(1) : t.toUpperCase().replace('E+', 'E');
    }
    default: return v.toFixed(1);
  }
}
// A table is plain, extreme (rates near the top of single precision,
// negative ones) or faulty in one of the ways a data file can be.
function rate(scale, extreme) {
  const r = random();
  if (extreme && r < 0.3) return r < 0.1 ? -uniform(0, scale) : uniform(1e33, 3.4e38);
  return r < 0.03 ? 0 : uniform(0, scale);
}
const faultKinds = ['short', 'word', 'tab', 'blank', 'width', 'gap', 'exponent'];
for (let t = 0; t < 1200; ++t) {
  const rows = random() < 0.03 ? 0 : (random() < 0.03 ? 1 : 2 + below(24));
  const width = random() < 0.1 ? 1 : 1 + below(10);
  const extreme = random() < 0.15;
  const fault = random() < 0.3 ? pick(faultKinds) : null;
  const faultRow = below(Math.max(rows, 1));
  let start = random() < 0.02 ? -5 : below(60);
  let text = random() < 0.5 ? '! a random table\n' : '';
  for (let r = 0; r < rows; ++r) {
    const here = r === faultRow ? fault : null;
    const end = start + width - 1 + (here === 'width' ? 1 : 0);
    const all = rate(random() < 0.2 ? 1e6 : 5000, extreme);
    const cause = Math.min(all, rate(500, extreme));
    const outcome = rate(random() < 0.1 ? 1e6 : 2000, extreme);
    let line = [start, end, number(all), number(cause), number(outcome)].join(pick([' ', '  ', ' ', '   ']));
    if (here === 'short') line = line.replace(/ +[^ ]+$/, '');
    else if (here === 'word') line += ' x';
    else if (here === 'tab') line = line.replace(' ', '\t');
    else if (here === 'blank') line = '';
    else if (here === 'exponent') line = line.replace(/ [0-9]+$/, ' 1E5');
    text += line + (random() < 0.5 ? '\n' : '\r\n');
    if (random() < 0.05) text += '! a comment\n';
    start = end + 1 + (here === 'gap' ? 1 : 0);
  }
  cases.push(`T ${hex(text)}`);
  ++counts.tables;
  for (let i = 0; i < 20; ++i) {
    randomPatient(0);
    ++counts.tablePatients;
  }
}

// The number readers on the fuzz corpora, random texts and long mantissas.
const corpora = path.join(root, 'fuzz', 'corpus');
const texts = new Set();
for (const dir of ['interpre_fuzz', 'csv_fuzz', 'loader_fuzz', 'model_fuzz']) {
  for (const f of fs.readdirSync(path.join(corpora, dir))) {
    const bytes = fs.readFileSync(path.join(corpora, dir, f), 'latin1');
    for (const line of bytes.split(/\r?\n/)) {
      texts.add(line.slice(0, 78));
      for (const field of line.split(/[ ,\t]+/)) texts.add(field);
    }
  }
}
const digits = (n) => Array.from({ length: n }, () => below(10)).join('');
for (let i = 0; i < 20000; ++i) {
  let t = (random() < 0.2 ? '-' : '') + digits(below(10)) + (random() < 0.7 ? '.' + digits(below(12)) : '');
  if (random() < 0.4) t += pick(['e', 'E', 'D']) + pick(['', '-', '+']) + below(50);
  texts.add(t);
}
for (const t of [digits(900), `0.${digits(1000)}`, `${digits(400)}.${digits(400)}e-420`, `1${'0'.repeat(700)}e-700`,
  '3.40282356779733661637539395458142568448e38', '7.00649232162408535461864791644958065640e-46',
  '1.40129846432481707092372958328991613128e-45', `0.${'0'.repeat(44)}7006492321624085354618647916449580656401`]) {
  texts.add(t);
}
for (const t of texts) {
  cases.push(`N ${hex(t)}`);
  if (t.length <= 78) cases.push(`I ${hex(t)}`);
  ++counts.numbers;
}
for (let i = 0; i < 20000; ++i) {
  const bits = (below(0x10000) * 0x10000 + below(0x10000)) >>> 0;
  cases.push(`F ${bits.toString(16).padStart(8, '0')}`);
  ++counts.floats;
}
for (let b = 0; b <= 0x3f800000; b += 4099) cases.push(`F ${b.toString(16).padStart(8, '0')}`), ++counts.floats;
// The exponential of the C libraries on arguments of the integrand's kind
// (floats widened, from -87 to 90): counted where it differs, not a fault.
for (let i = 0; i < 200000; ++i) cases.push(`E ${bitsOf(Math.fround(uniform(-87, 90)))}`), ++counts.exps;

// ---- both sides -----------------------------------------------------------------
const input = cases.join('\n') + '\n';
async function main() {
  const started = process.hrtime.bigint();
  const native = execFileSync(nativeCases, { input, maxBuffer: 1 << 30 }).toString('latin1').split('\n');
  const nativeMs = Number(process.hrtime.bigint() - started) / 1e6;
  const createCases = require(path.resolve(wasmJs));
  const m = await createCases({ wasmBinary: fs.readFileSync(wasmJs.replace(/\.js$/, '.wasm')) });
  const bytes = Buffer.from(input, 'latin1');
  const p = m._vx_alloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  const wasmStarted = process.hrtime.bigint();
  const n = m._vx_cases(p, bytes.length);
  const wasmMs = Number(process.hrtime.bigint() - wasmStarted) / 1e6;
  const wasm = Buffer.from(m.HEAPU8.subarray(m._vx_answers(), m._vx_answers() + n)).toString('latin1').split('\n');

  const faults = [];
  let bitDiffs = 0, maxUlps = 0, computed = 0, refused = 0, tablesOk = 0, expDiffs = 0, expMaxUlps = 0;
  const ulpHistogram = {};
  if (native.length !== wasm.length) faults.push(`${native.length} native answers, ${wasm.length} in WebAssembly`);
  for (let i = 0; i < Math.min(native.length, wasm.length); ++i) {
    const a = native[i], b = wasm[i];
    if (a.startsWith('T ok')) ++tablesOk;
    if (a.startsWith('T err') && process.env.VORALEX_SHOW_TABLE_ERRORS) console.log(a);
    if (a === b) {
      if (a.startsWith('P 0 ')) ++computed;
      else if (a.startsWith('P ')) ++refused;
      continue;
    }
    const fa = a.split(' '), fb = b.split(' ');
    if (fa[0] === 'E' && fb[0] === 'E') {
      ++expDiffs;
      expMaxUlps = Math.max(expMaxUlps, Number(BigInt.asIntN(64, BigInt(`0x${fa[1]}`) - BigInt(`0x${fb[1]}`)) < 0n
        ? -BigInt.asIntN(64, BigInt(`0x${fa[1]}`) - BigInt(`0x${fb[1]}`)) : BigInt.asIntN(64, BigInt(`0x${fa[1]}`) - BigInt(`0x${fb[1]}`))));
      continue;
    }
    if (fa[0] === 'P' && fb[0] === 'P' && fa[1] === fb[1] && fa[2] === fb[2] && fa[4] === fb[4]) {
      // The same verdict and F5.3 text, other bits: counted, not a fault.
      const ulps = Math.abs(parseInt(fa[3], 16) - parseInt(fb[3], 16));
      ++bitDiffs;
      ++computed;
      maxUlps = Math.max(maxUlps, ulps);
      ulpHistogram[ulps] = (ulpHistogram[ulps] || 0) + 1;
      continue;
    }
    faults.push(`case ${i}: ${cases[i].slice(0, 100)}\n  native: ${a.slice(0, 200)}\n  wasm:   ${b.slice(0, 200)}`);
  }
  for (const [i, bits] of expectedBits) {
    const got = native[i].split(' ')[3];
    if (got !== bits) faults.push(`identity case ${i}: native gives ${got}, the fixture ${bits}`);
  }

  console.log(`differential: ${counts.identity} identity patients, ${counts.patients} random patients on ` +
    `${goodTables.length} tables, ${counts.tables} tables (${tablesOk} loaded) with ${counts.tablePatients} patients ` +
    `on the random ones, ${counts.faults} fault cases, ${counts.numbers} texts read twice, ${counts.floats} floats edited`);
  console.log(`differential: ${computed} patients computed, ${refused} refused; ${bitDiffs} probabilities differ in ` +
    `their bits (max ${maxUlps} ulp${maxUlps === 1 ? '' : 's'}${bitDiffs ? ': ' + JSON.stringify(ulpHistogram) : ''}); ` +
    `native ${nativeMs.toFixed(0)} ms, WebAssembly ${wasmMs.toFixed(0)} ms`);
  console.log(`differential: exp differs from glibc's on ${expDiffs} of ${counts.exps} arguments (max ${expMaxUlps} ulp)`);
  if (faults.length > 0) {
    console.error(`differential: ${faults.length} differences:\n${faults.slice(0, 20).join('\n')}`);
    process.exit(1);
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
