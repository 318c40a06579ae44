'use strict';
// One patient in WebAssembly under node against the native library: the
// same patients (ages 20 to 80, relative risks 0.5 to 5, years up to age
// 100, a third with the prevalence correction; a fixed seed) on the sample
// table, through the differential test's case runner on both sides.  Best
// of RUNS runs each; the time per patient includes reading its case line,
// the same work on both sides.
//
//   node bench/web_bench.js NATIVE_CASES WASM_CASES_JS ROOT [PATIENTS] [RUNS]
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [nativeCases, wasmJs, root, patientsArg, runsArg] = process.argv.slice(2);
const patients = Number(patientsArg || 20000);
const runs = Number(runsArg || 5);
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const view = new DataView(new ArrayBuffer(4));
const bits = (x) => { view.setFloat32(0, x); return view.getUint32(0).toString(16).padStart(8, '0'); };
let input = `T ${fs.readFileSync(path.join(root, 'examples', 'sample-rates.dat')).toString('hex')}\n`;
for (let i = 0; i < patients; ++i) {
  const age = Math.fround(20 + random() * 60);
  const years = Math.fround(random() * (100 - age));
  input += `p ${bits(age)} ${bits(0.5 + random() * 4.5)} ${bits(years)} ${random() < 0.3 ? bits(random() * 100) : '-'}\n`;
}

async function main(what) {
  // The native runner's time, less that of a run with the table alone.
  const time = (f) => { const t = process.hrtime.bigint(); f(); return Number(process.hrtime.bigint() - t) / 1e3; };
  const head = input.slice(0, input.indexOf('\n') + 1);
  let native = Infinity;
  for (let r = 0; r < runs; ++r) {
    native = Math.min(native, time(() => execFileSync(nativeCases, { input, maxBuffer: 1 << 28 })) -
      time(() => execFileSync(nativeCases, { input: head })));
  }
  const m = await require(path.resolve(wasmJs))({ wasmBinary: fs.readFileSync(wasmJs.replace(/\.js$/, '.wasm')) });
  const bytes = Buffer.from(input, 'latin1');
  const p = m._vx_alloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  let wasm = Infinity;
  for (let r = 0; r < runs; ++r) wasm = Math.min(wasm, time(() => m._vx_cases(p, bytes.length)));
  console.log(`${what}: native ${(native / patients).toFixed(2)} us, WebAssembly under node ${process.version} ` +
    `${(wasm / patients).toFixed(2)} us, ratio ${(wasm / native).toFixed(2)} (${patients} patients, best of ${runs})`);
}
main('one patient').then(async () => {
  // The shortest decimal of a probability, which the cohort writes for every row.
  let shortest = `T ${fs.readFileSync(path.join(root, 'examples', 'sample-rates.dat')).toString('hex')}\n`;
  for (let i = 0; i < patients; ++i) shortest += `S ${bits(random() * 0.5)}\n`;
  input = shortest;
  await main('the shortest decimal of a probability');
});
