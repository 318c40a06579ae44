'use strict';
// The page in headless Chromium: a patient typed and read back, refusals in
// voralex-batch's words beside their fields, a faulty table with its line,
// a cohort of 1,000 rows (some bad) whose downloaded CSVs are compared with
// voralex-batch's output, the form by keyboard alone, no request to another
// origin, and axe-core on both tabs.
//
//   node browser.js SITE_DIR VORALEX_BATCH NATIVE_CASES REPO_ROOT [--bench ROWS | --memory ROWS]
//
// With --bench, times ROWS patients through the cohort tab instead; with
// --memory, gives the renderer's peak memory for a cohort of ROWS patients.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync, execFileSync } = require('child_process');
const puppeteer = require('puppeteer-core');
const { peaks } = require('./peaks');

const args = process.argv.slice(2);
const memoryAt = args.indexOf('--memory');
const benchAt = memoryAt >= 0 ? memoryAt : args.indexOf('--bench');
const benchRows = benchAt >= 0 ? Number(args[benchAt + 1]) : 0;
const [site, batch, nativeCases, root] = args.filter((a, i) => benchAt < 0 || (i !== benchAt && i !== benchAt + 1));
if (!root) {
  console.error('usage: node browser.js SITE_DIR VORALEX_BATCH NATIVE_CASES REPO_ROOT [--bench ROWS | --memory ROWS]');
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'voralex-web-'));
const sampleTable = path.join(root, 'examples', 'sample-rates.dat');
const failures = [];
// How long a step may take before the test gives up on it: only a fault
// takes that long, not a busy machine (no step is timed).
const kPatience = 10 * 60 * 1000;
function check(ok, what) {
  if (!ok) failures.push(what);
}

// ---- the cohort file and what voralex-batch makes of it -----------------------
let seed = 19;
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
function cohortCsv(rows) {
  const bad = ['abc', '', '45 ', '1e39', '-3', '101', '4"5'];
  let text = 'id,age,rr,years,prevalence\n';
  for (let i = 1; i <= rows; ++i) {
    const age = (20 + random() * 60).toFixed(1);
    const years = Math.min(100 - Number(age), random() * 30).toFixed(1);
    const cells = [i % 97 === 0 ? `"P,${i}"` : `P${i}`, age, (random() * 5).toFixed(2), years,
      random() < 0.3 ? (random() * 100).toFixed(1) : ''];
    if (i % 41 === 0) cells[1 + (i % 3)] = bad[i % bad.length];
    if (i % 211 === 0) cells.push('extra');
    text += cells.join(',') + (i % 5 === 0 ? '\r\n' : '\n');
  }
  return text;
}
function runBatch(extra, table, csv) {
  const r = spawnSync(batch, ['-q', ...extra, table, csv], { maxBuffer: 1 << 30 });
  if (r.status !== 0 && r.status !== 3) throw new Error(`voralex-batch failed: ${r.stderr}`);
  return { out: r.stdout, err: r.stderr.toString() };
}

// The downloaded bytes against voralex-batch's: every line the same, or
// differing only in the last bits of a computed probability (counted).
const kFewUlps = 8;
function compareCsv(got, expected, what) {
  const a = got.toString('latin1').split('\n');
  const b = expected.toString('latin1').split('\n');
  let differ = 0, maxUlps = 0;
  check(a.length === b.length, `${what}: ${a.length} lines, voralex-batch wrote ${b.length}`);
  const probability = /^(.*),([-0-9.]+),$/;
  const bits = (t) => { const v = new DataView(new ArrayBuffer(4)); v.setFloat32(0, Number(t)); return v.getInt32(0); };
  for (let i = 0; i < Math.min(a.length, b.length); ++i) {
    if (a[i] === b[i]) continue;
    const ma = probability.exec(a[i]), mb = probability.exec(b[i]);
    // The last bits of a probability may differ where the C libraries'
    // exponentials do; more than a few units in the last place is a fault.
    const ulps = ma && mb ? Math.abs(bits(ma[2]) - bits(mb[2])) : Infinity;
    if (ma && mb && ma[1] === mb[1] && ulps <= kFewUlps) {
      ++differ;
      maxUlps = Math.max(maxUlps, ulps);
      continue;
    }
    check(false, `${what}, line ${i + 1}: page ${JSON.stringify(a[i])}, voralex-batch ${JSON.stringify(b[i])}`);
  }
  return { lines: b.length - 1, differ, maxUlps };
}

// ---- the browser ------------------------------------------------------------------
function serve() {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', [path.join(root, 'web', 'serve.py'), '--port', '0', site],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    server.stdout.once('data', (d) => {
      const m = /127\.0\.0\.1:(\d+)/.exec(d.toString());
      if (m) resolve({ server, origin: `http://127.0.0.1:${m[1]}` });
      else reject(new Error(`the server said ${d}`));
    });
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
}

async function launch(extra = []) {
  const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-dev-shm-usage', ...extra];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');  // CI runs as root
  return puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    userDataDir: fs.mkdtempSync(path.join(work, 'profile-')), args: flags, timeout: kPatience,
    protocolTimeout: kPatience });
}

const downloadsOf = new Map();

// Every request of the page's own origin that carries a query: none may
// carry what was typed into the form.
const queries = [];

// `options.before(page)` runs before the page is opened; `options.hold(request)` may take a request of the page's origin over (true
// when it answers it itself); `options.ready` false leaves the page loading.
async function openPage(browser, origin, foreign, query = '', options = {}) {
  const page = await browser.newPage();
  page.setDefaultTimeout(kPatience);
  await page.setViewport({ width: 1000, height: 1000 });
  await page.setRequestInterception(true);
  const wasm = [];
  page.on('request', (r) => {
    const url = r.url();
    if (url.startsWith(origin + '/') || url.startsWith('blob:') || url.startsWith('data:')) {
      if (url.startsWith(origin + '/') && /[?&](age|rr|years|prevalence|correction)=/.test(url)) queries.push(url);
      if (url.endsWith('/voralex.wasm')) wasm.push(url);
      if (options.hold && options.hold(r)) return;
      r.continue();
    } else {
      foreign.push(url);
      r.abort();
    }
  });
  page.on('pageerror', (e) => check(false, `page error: ${e.message}`));
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/.test(m.text())) check(false, `console: ${m.text()}`);
  });
  // Where a browser saves its downloads is the browser's, not a page's.
  if (!downloadsOf.has(browser)) {
    downloadsOf.set(browser, fs.mkdtempSync(path.join(work, 'downloads-')));
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloadsOf.get(browser) });
  }
  const downloads = downloadsOf.get(browser);
  if (options.javaScript === false) await page.setJavaScriptEnabled(false);
  if (options.before) await options.before(page);
  await page.goto(`${origin}/${query}`, { waitUntil: 'domcontentloaded' });
  if (options.ready !== false) await page.waitForSelector('body[data-ready="true"]');
  return { page, downloads, wasm };
}

async function waitForFile(dir, name) {
  const file = path.join(dir, name);
  for (const start = Date.now(); Date.now() - start < kPatience;) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) {
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);  // the next download of that name is another
      return bytes;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${name} was not downloaded`);
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

async function setField(page, id, value) {
  await page.$eval(`#${id}`, (e, v) => { e.value = v; }, value);
}

async function axe(page, what) {
  const source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  // Evaluated through the debugging protocol, which the page's policy does not govern.
  await page.evaluate(source);
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document);
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  check(result.length === 0, `axe-core on ${what}: ${result.join('; ')}`);
}

async function runCohort(page, csvPath) {
  await page.click('#tab-cohort');
  const input = await page.$('#cohort-file');
  await input.uploadFile(csvPath);
  await page.waitForFunction(() => !document.getElementById('cohort-run').disabled);
  const started = Date.now();
  await page.click('#cohort-run');
  await page.waitForFunction(() => / computed in /.test(document.getElementById('cohort-status').textContent));
  return Date.now() - started;
}


async function memory(origin) {
  const csv = path.join(work, 'memory.csv');
  fs.writeFileSync(csv, cohortCsv(benchRows));
  const browser = await launch();
  try {
    const { page } = await openPage(browser, origin, [], process.env.VORALEX_WORKERS ? `?workers=${process.env.VORALEX_WORKERS}` : '');
    const before = peaks(browser);
    await runCohort(page, csv);
    const after = peaks(browser);
    const f = (x) => x.toFixed(0);
    console.log(`memory: ${benchRows} rows (${(fs.statSync(csv).size / 2 ** 20).toFixed(1)} MiB of CSV), ` +
      `${await page.evaluate(() => navigator.hardwareConcurrency)} cores: the renderer's peak ${f(before.renderer)} MiB ` +
      `with the page ready, ${f(after.renderer)} MiB after the run; the browser process ${f(before.browser)} and ` +
      `${f(after.browser)} MiB; all the browser's processes' peaks summed ${f(before.all)} and ${f(after.all)} MiB`);
  } finally {
    await browser.close();
  }
}

async function bench(browser, origin) {
  const csv = path.join(work, 'bench.csv');
  fs.writeFileSync(csv, cohortCsv(benchRows));
  const foreign = [];
  const cores = [];
  let workers = 1;  // the page's own count for this file
  for (const asked of [1, 2, 4, 8, 0]) {
    const { page } = await openPage(browser, origin, foreign, asked > 0 ? `?workers=${asked}` : '');
    const ms = await runCohort(page, csv);
    const { seconds, used } = await page.$eval('#cohort-status', (e) => ({ seconds: e.dataset.seconds, used: e.dataset.workers }));
    if (asked === 0) workers = Number(used);
    cores.push(`${asked || `default (${used})`} worker${used === '1' ? '' : 's'}: ${ms} ms (${seconds} s in the page)`);
    await page.close();
  }
  const time = (extra) => {
    const t0 = process.hrtime.bigint();
    runBatch(extra, sampleTable, csv);
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  const { page } = await openPage(browser, origin, foreign);
  const cpus = await page.evaluate(() => navigator.hardwareConcurrency);
  await page.close();
  console.log(`bench: ${benchRows} rows in the cohort tab, ${cores.join(', ')}; the browser reports ${cpus} CPUs; ` +
    `voralex-batch -j 1: ${time(['-j', '1']).toFixed(0)} ms, -j ${workers}: ${time(['-j', String(workers)]).toFixed(0)} ms, ` +
    `all cores: ${time([]).toFixed(0)} ms`);
}

// ---- what a page must never do ------------------------------------------------
// Each runs on its own page; a wait that never ends fails it, not the others.
async function guarded(what, fn) {
  try {
    await fn();
  } catch (e) {
    check(false, `${what}: ${e.message}`);
  }
}

// Picks a file as a user does: the input clicked, the file chosen.
async function choose(page, selector, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(selector)]);
  await chooser.accept([file]);
}

const until = (page, fn, ...args) => page.waitForFunction(fn, {}, ...args);
const idle = (page) => until(page, () => !document.getElementById('cohort-run').disabled);

// The fields `names` of row `row` (from 1) of voralex-batch's output
// `lines`, found by the header's names.
function batchFields(lines, row, ...names) {
  const header = lines[0].split(',');
  const fields = lines[row].split(',');
  return names.map((name) => fields[header.indexOf(name)]);
}

// voralex-batch's probability of one patient on `table`.
function batchProbability(table, age, rr, years) {
  const one = path.join(work, 'one.csv');
  fs.writeFileSync(one, `age,rr,years\n${age},${rr},${years}\n`);
  return batchFields(runBatch([], table, one).out.toString().split('\n'), 1, 'probability')[0];
}

// voralex-batch's words about a file, without its name or its own.
function batchComplaint(table, csv, name) {
  const r = spawnSync(batch, ['-q', table, csv]);
  return r.stderr.toString().trim().replace(/^voralex-batch: /, '').replace(name, path.basename(name));
}

// A file picked again after an edit is read again: the table and the patients.
async function repickedFiles(browser, origin, foreign, edited) {
  const { page } = await openPage(browser, origin, foreign);
  const table = path.join(work, 'repicked.dat');
  fs.copyFileSync(sampleTable, table);
  await choose(page, '#table-file', table);
  await until(page, () => /^repicked\.dat: /.test(document.getElementById('table-status').textContent));
  await page.click('#compute');
  check((await text(page, '#result-full')) === 'At full single precision: 0.17783396',
    `the table picked first gives ${await text(page, '#result-full')}`);
  fs.writeFileSync(table, fs.readFileSync(edited));
  await choose(page, '#table-file', table);
  await until(page, () => document.getElementById('result-text').textContent === '');
  await page.click('#compute');
  const want = batchProbability(edited, 45, 10, 20);
  check((await text(page, '#result-full')) === `At full single precision: ${want}`,
    `the table edited and picked again gives ${await text(page, '#result-full')}, voralex-batch ${want}`);
  // The dialog opened and closed without a file: the input still shows the one in use.
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#table-file')]);
  await chooser.cancel();
  check(await page.$eval('#table-file', (e) => e.files.length === 1 && e.files[0].name === 'repicked.dat'),
    'the table input is empty after its dialog was closed without a file');

  await page.click('#tab-cohort');
  const csv = path.join(work, 'repicked.csv');
  fs.writeFileSync(csv, 'age,rr,years\n45,10,20\n');
  await choose(page, '#cohort-file', csv);
  await idle(page);
  fs.writeFileSync(csv, 'age,rr,years\n45,10,20\n50,2,10\n60,1,5\n');
  await choose(page, '#cohort-file', csv);
  await until(page, (n) => document.getElementById('cohort-status').textContent === `repicked.csv: ${n} bytes, ready.`,
    fs.statSync(csv).size);
  await page.click('#cohort-run');
  await until(page, () => / computed in /.test(document.getElementById('cohort-status').textContent));
  check((await text(page, '#cohort-status')).startsWith('3 of 3 rows computed'),
    `the patients file edited and picked again: ${await text(page, '#cohort-status')}`);
  // Edited and not picked again: the page says so, and computes nothing.
  fs.writeFileSync(csv, 'age,rr,years\n45,10,20\n');
  await page.click('#cohort-run');
  await until(page, () => document.getElementById('cohort-error').textContent !== '');
  check((await text(page, '#cohort-error')).startsWith('repicked.csv can no longer be read') &&
    await page.$eval('#download-results', (e) => e.disabled), `the file edited after it was picked: ${await text(page, '#cohort-error')}`);
  await page.close();
}

// As many workers as the file pays for, one for each 6 MiB of it (up to one a
// core and 8), unless the address asks for a number: a small file on one.
async function workersForTheFile(browser, origin, foreign) {
  const small = path.join(work, 'small.csv');
  fs.writeFileSync(small, 'id,age,rr,years\nP1,45,2,10\n');
  const large = path.join(work, 'large.csv');  // a little over 12 MiB
  fs.writeFileSync(large, `id,age,rr,years\n${'P1,45,2,10\n'.repeat(1150000)}`);
  for (const [query, file, wanted] of [['', small, 1], ['', large, 3], ['?workers=2', small, 2]]) {
    const { page } = await openPage(browser, origin, foreign, query);
    const cores = await page.evaluate(() => navigator.hardwareConcurrency);
    await runCohort(page, file);
    const used = await page.$eval('#cohort-status', (e) => e.dataset.workers);
    check(used === String(Math.min(wanted, cores)),
      `${path.basename(file)} (${fs.statSync(file).size} bytes) at "${query}": ${used} workers on ${cores} cores, not ${Math.min(wanted, cores)}`);
    await page.close();
  }
}

// A file cut among the workers: records whose quoted ids hold line ends,
// blank lines, and bad rows in every part (their lines named), a byte-order mark
// before the header; the results and the rejected lines as voralex-batch's.
// Asked for more workers than there are cores, the page starts no more than
// one a core for a run (ahead of it), and they cut the file among them.
async function cutAmongWorkers(browser, origin, foreign) {
  let workers = 0;
  const count = (r) => { if (r.url().endsWith('/worker.js')) ++workers; return false; };
  const { page, downloads } = await openPage(browser, origin, foreign, '?workers=64', { hold: count });
  const cores = await page.evaluate(() => navigator.hardwareConcurrency);
  let body = '\ufeffid,age,rr,years\r\n';
  for (let i = 1; i <= 3000; ++i) {
    const id = i % 7 === 0 ? `"P\n${i}\r\n""x"""` : `P${i}`;
    body += `${id},${20 + i % 60},${i % 499 === 0 ? 'bad' : (i % 5) + 0.5},${i % 20}\n${i % 11 === 0 ? '\n\r\n' : ''}`;
  }
  const csv = path.join(work, 'cut.csv');
  fs.writeFileSync(csv, body);
  const expected = runBatch([], sampleTable, csv);
  await runCohort(page, csv);
  check(`voralex-batch: ${(await text(page, '#cohort-error')).replace(/^cut\.csv/, csv)}\n` === expected.err,
    `a file cut among workers: the summary "${await text(page, '#cohort-error')}", voralex-batch's "${expected.err.trim()}"`);
  await page.click('#download-results');
  compareCsv(await waitForFile(downloads, 'cut-sample-rates-results.csv'), expected.out, 'results of a file cut among workers');
  // One a core started as the file is picked, for the run, and as many after it, for the next.
  check(workers <= 2 * cores, `asked for 64 workers, the page started ${workers} on ${cores} cores`);
  await page.close();

  // Each worker looks for its part's first record after a line end; where
  // that line end lies in a quoted id (the middle three quarters of these
  // files: lines that read as rows, or a record too long to be kept), the
  // parts do not meet at a record and the file is cut again, record by
  // record, by the same workers.  Two workers: the one cut is in the id.
  const two = await openPage(browser, origin, foreign, '?workers=2', { hold: count });
  const pair = Math.min(2, cores);
  const rows = (from) => Array.from({ length: 150 }, (_, k) => `Q${from + k},${30 + k % 50},${k % 37 === 0 ? 'x' : 1.5},10\n`).join('');
  for (const [name, id] of [['quoted', 'P9,45,2,10\r\n'.repeat(2500)], ['toolong', 'P9,45,2,10\n'.repeat(300000)]]) {
    const file = path.join(work, `${name}.csv`);
    fs.writeFileSync(file, `id,age,rr,years\r\n${rows(0)}"${id}",50,2,10\r\n${rows(150)}`);
    const expectedCut = runBatch([], sampleTable, file);
    workers = 0;
    await runCohort(two.page, file);
    const said = await text(two.page, '#cohort-error');
    check(`voralex-batch: ${said.replace(`${name}.csv`, file)}\n` === expectedCut.err,
      `a cut in a quoted id (${name}): the summary "${said}", voralex-batch's "${expectedCut.err.trim()}"`);
    await two.page.click('#download-results');
    check((await waitForFile(two.downloads, `${name}-sample-rates-results.csv`)).equals(expectedCut.out),
      `a cut in a quoted id (${name}): the results differ from voralex-batch's`);
    check(workers <= 2 * pair, `a file cut again (${name}): the page started ${workers} workers for ${pair}`);
  }

  // More blank lines before the header than the largest first bytes the
  // workers look at for its end: they are no record, and the header is
  // still the one after them, in both parts.
  const blank = path.join(work, 'blanks.csv');
  fs.writeFileSync(blank, Buffer.concat([Buffer.alloc(17000000, 10), Buffer.from(`id,age,rr,years\n${rows(0)}`)]));
  const expectedBlank = runBatch([], sampleTable, blank);
  await runCohort(two.page, blank);
  const saidBlank = await text(two.page, '#cohort-error');
  check(`voralex-batch: ${saidBlank.replace('blanks.csv', blank)}\n` === expectedBlank.err,
    `blank lines before the header: the summary "${saidBlank}", voralex-batch's "${expectedBlank.err.trim()}"`);
  await two.page.click('#download-results');
  check((await waitForFile(two.downloads, 'blanks-sample-rates-results.csv')).equals(expectedBlank.out),
    'blank lines before the header: the results differ from voralex-batch\'s');
  await two.page.close();
}

// A result goes as soon as an input changes; it says which inputs it is of;
// blanks are no prevalence where the correction is chosen.
async function resultsAndInputs(browser, origin, foreign) {
  const { page } = await openPage(browser, origin, foreign);
  await page.click('#compute');
  const said = await page.evaluate(() => document.getElementById('result-for')?.textContent);
  check(said === 'For age 45, relative risk 10 and 20 years, without the prevalence correction:',
    `the result is said to be for "${said}"`);
  await page.click('#age', { count: 3 });
  await page.keyboard.type('70');
  check(await page.evaluate(() => ['result-for', 'result-text', 'result-full'].every((id) =>
    !document.getElementById(id)?.textContent) && document.getElementById('curve-figure').hidden),
  'a result stays beside an age typed after it');
  await page.click('#compute');
  await page.click('#correction-on');
  check((await text(page, '#result-text')) === '', 'a result stays after the correction is switched on');
  for (const blanks of ['', '  ', ' \t ']) {
    await setField(page, 'prevalence', blanks);
    await page.click('#compute');
    check((await text(page, '#prevalence-error')) === 'Prevalence is empty' && (await text(page, '#result-text')) === '',
      `a prevalence of ${JSON.stringify(blanks)} with the correction on: "${await text(page, '#prevalence-error')}", ` +
      `result "${await text(page, '#result-text')}"`);
  }
  await page.close();
}

// The relative risk's confidence limits: one patient's, a refusal of them in
// voralex-batch's words, the rows whose limits do not bracket, and a cohort
// with them against voralex-batch's bytes, field by field.
async function confidenceLimits(browser, origin, foreign) {
  const { page, downloads } = await openPage(browser, origin, foreign);
  await setField(page, 'rr_lower', '8');
  await setField(page, 'rr_upper', '12.5');
  await page.click('#compute');
  const one = path.join(work, 'limits-one.csv');
  fs.writeFileSync(one, 'age,rr,years,rr_lower,rr_upper\n45,10,20,8,12.5\n45,10,20,12.5,8\n');
  const rows = runBatch([], sampleTable, one).out.toString().split('\n');
  const [probability, lower, upper] = batchFields(rows, 1, 'probability', 'probability_lower', 'probability_upper');
  check((await text(page, '#result-full')) === `At full single precision: ${probability} (${lower} to ${upper})`,
    `the limits read ${await text(page, '#result-full')}, voralex-batch ${probability} (${lower} to ${upper})`);
  check(/^Probability that the patient will suffer the outcome by age 65: \.178 \(\.\d{3} to \.\d{3}\)$/
    .test(await text(page, '#result-text')), `the result line with limits reads ${await text(page, '#result-text')}`);
  check(await page.$('#curve svg polygon') !== null, 'the curve has the band of the limits');
  await axe(page, 'the patient tab with limits');
  await setField(page, 'rr_lower', '12.5');
  await setField(page, 'rr_upper', '8');
  await page.click('#compute');
  const refused = rows[2].slice(rows[2].lastIndexOf(',') + 1);
  check((await text(page, '#ci-error')) === 'Lower limit <= relative risk <= upper limit does not hold' &&
    refused === 'rr_lower <= rr <= rr_upper does not hold',
  `reversed limits: "${await text(page, '#ci-error')}", voralex-batch "${refused}"`);

  const csv = path.join(work, 'limits.csv');
  let body = 'id,age,rr,years,rr_lower,rr_upper\n';
  for (let i = 1; i <= 300; ++i) {
    const rr = 0.3 + random() * 6;
    const cells = [`P${i}`, (20 + random() * 60).toFixed(1), rr.toFixed(2), (random() * 30).toFixed(0),
      (rr / (1 + random())).toFixed(2), (rr * (1 + random())).toFixed(2)];
    if (i % 50 === 0) cells[5] = '';
    body += cells.join(',') + '\n';
  }
  fs.writeFileSync(csv, body);
  const fields = (got, want, what) => {
    const a = got.toString('latin1').split('\n'), b = want.toString('latin1').split('\n');
    check(a.length === b.length, `${what}: ${a.length} lines, voralex-batch wrote ${b.length}`);
    const bits = (t) => { const v = new DataView(new ArrayBuffer(4)); v.setFloat32(0, Number(t)); return v.getInt32(0); };
    for (let i = 0; i < Math.min(a.length, b.length); ++i) {
      const fa = a[i].split(','), fb = b[i].split(',');
      const same = fa.length === fb.length && fa.every((f, k) => f === fb[k] ||
        (/^[0-9.]+$/.test(f) && /^[0-9.]+$/.test(fb[k]) && Math.abs(bits(f) - bits(fb[k])) <= kFewUlps));
      check(same, `${what}, line ${i + 1}: page ${JSON.stringify(a[i])}, voralex-batch ${JSON.stringify(b[i])}`);
    }
  };
  await runCohort(page, csv);
  const expected = runBatch([], sampleTable, csv);
  check(`voralex-batch: ${(await text(page, '#cohort-error')).replace(/^limits\.csv/, csv)}\n` === expected.err,
    `the summary with limits "${await text(page, '#cohort-error')}" against voralex-batch's "${expected.err.trim()}"`);
  await page.click('#download-results');
  fields(await waitForFile(downloads, 'limits-sample-rates-results.csv'), expected.out, 'results with limits');
  await page.click('#download-curves');
  fields(await waitForFile(downloads, 'limits-sample-rates-curves.csv'), runBatch(['--curve'], sampleTable, csv).out,
    'curves with limits');

  // On a table whose outcome rate falls below zero past 60.
  const falling = path.join(work, 'falling.dat');
  fs.writeFileSync(falling, '40 44 1135 0 235\n45 49 1235 0 250\n50 54 1335 0 136\n55 59 1435 0 165\n60 64 1535 0 91\n');
  await (await page.$('#table-file')).uploadFile(falling);
  await until(page, () => /^falling\.dat: /.test(document.getElementById('table-status').textContent));
  await page.click('#tab-patient');
  for (const [id, v] of [['age', '45'], ['rr', '1'], ['years', '50'], ['rr_lower', '0.8'], ['rr_upper', '1.4']]) {
    await setField(page, id, v);
  }
  await page.click('#compute');
  check((await text(page, '#result-note')).startsWith('The limits do not bracket the probability'),
    `limits that do not bracket: the note reads "${await text(page, '#result-note')}"`);
  const unordered = path.join(work, 'unordered.csv');
  fs.writeFileSync(unordered, 'age,rr,years,rr_lower,rr_upper\n45,1,50,0.8,1.4\n45,1,50,0.6,1\n');
  await runCohort(page, unordered);
  const warned = runBatch([], falling, unordered).err;
  check(`voralex-batch: ${(await text(page, '#cohort-error')).replace(/^unordered\.csv/, unordered)}\n` === warned,
    `the rows that do not bracket: "${await text(page, '#cohort-error')}", voralex-batch "${warned.trim()}"`);
  await page.close();
  console.log('browser: the confidence limits of one patient, of a refusal, of 300 rows and their curves and of ' +
    'rows that do not bracket against voralex-batch\'s');
}

// A table bigger than voralex-batch reads is refused in its words.
async function hugeTable(browser, origin, foreign) {
  const { page } = await openPage(browser, origin, foreign);
  const huge = path.join(work, 'huge.dat');
  const comment = `! ${'x'.repeat(1021)}\n`;
  fs.writeFileSync(huge, fs.readFileSync(sampleTable).toString() + comment.repeat(17 * 1024));
  const csv = path.join(work, 'one.csv');
  fs.writeFileSync(csv, 'age,rr,years\n45,10,20\n');
  const words = batchComplaint(huge, csv, huge);
  await (await page.$('#table-file')).uploadFile(huge);
  await until(page, () => document.getElementById('table-error').textContent !== '');
  check((await text(page, '#table-error')) === words && /16 MiB/.test(words),
    `a 17 MiB table: the page says "${await text(page, '#table-error')}", voralex-batch "${words}"`);
  await page.close();
}

// The table, then the file, changed while a run's workers are on their way:
// the run stops, and nothing of it reaches the page; a run on the new table
// is then voralex-batch's on it.
async function changedMidRun(browser, origin, foreign, edited, csv) {
  let holding = false, held = [], heldOne = null;
  const hold = (r) => {
    if (!holding || !r.url().endsWith('/worker.js')) return false;
    held.push(r);
    if (heldOne) heldOne();
    return true;
  };
  const release = async () => {
    holding = false;
    for (const r of held) await r.continue().catch(() => {});
    held = [];
  };
  const { page, downloads } = await openPage(browser, origin, foreign, '', { hold });
  await page.click('#tab-cohort');
  // The page starts a run's workers ahead, as the file is picked or after
  // the run before (`before`): held at their script, the run is provably
  // under way.
  const startHeld = async (before) => {
    holding = true;
    const workers = new Promise((resolve) => { heldOne = resolve; });
    await before();
    await idle(page);
    await page.click('#cohort-run');
    await workers;
    heldOne = null;
  };

  await startHeld(async () => (await page.$('#cohort-file')).uploadFile(csv));
  const newTable = path.join(work, 'ten-year.dat');
  fs.copyFileSync(edited, newTable);
  await (await page.$('#table-file')).uploadFile(newTable);
  await until(page, () => /^ten-year\.dat: /.test(document.getElementById('table-status').textContent));
  await release();
  await idle(page);
  check((await text(page, '#cohort-status')) === 'Cancelled: the rate table changed.' &&
    await page.$eval('#download-results', (e) => e.disabled) && await page.$eval('#download-curves', (e) => e.disabled),
  `the table changed mid-run: "${await text(page, '#cohort-status')}", and the results may be downloaded`);
  await page.click('#cohort-run');
  await until(page, () => / computed in /.test(document.getElementById('cohort-status').textContent));
  await page.click('#download-results');
  compareCsv(await waitForFile(downloads, 'cohort-ten-year-results.csv'), runBatch([], newTable, csv).out, 'results after the table changed');
  await startHeld(async () => {
    await page.click('#download-curves');
    compareCsv(await waitForFile(downloads, 'cohort-ten-year-curves.csv'), runBatch(['--curve'], newTable, csv).out,
      'curves after the table changed');
  });
  const other = path.join(work, 'other.csv');
  fs.writeFileSync(other, 'id,age,rr,years\nA,45,10,20\nB,50,2,10\n');
  await (await page.$('#cohort-file')).uploadFile(other);
  await until(page, () => /^other\.csv: /.test(document.getElementById('cohort-status').textContent));
  await release();
  await idle(page);
  check((await text(page, '#cohort-status')) === `other.csv: ${fs.statSync(other).size} bytes, ready. ` +
    `The run of ${path.basename(csv)} was cancelled.` && await page.$eval('#download-results', (e) => e.disabled),
  `the file changed mid-run: "${await text(page, '#cohort-status')}", and the results may be downloaded`);
  await page.click('#cohort-run');
  await until(page, () => / computed in /.test(document.getElementById('cohort-status').textContent));
  check((await text(page, '#cohort-status')).startsWith('2 of 2 rows computed'),
    `the run after the file changed: ${await text(page, '#cohort-status')}`);
  await page.close();
}

// ---- the patient in the room ---------------------------------------------------
// The words for the patient read at school grade 8 at most, by GNU style's
// Kincaid, Fog and SMOG grades.
const kGrade = 8;
function readingGrade(words, what) {
  // One sentence a line: the lines without a stop of their own get one.
  const sentences = words.split('\n').map((l) => l.trim()).filter((l) => l !== '')
    .map((l) => (/[.:!?]$/.test(l) ? l : `${l}.`)).join('\n');
  const said = execFileSync('style', { input: sentences }).toString();
  for (const index of ['Kincaid', 'Fog Index', 'SMOG-Grading']) {
    const grade = Number(new RegExp(`${index}: ([0-9.]+)`).exec(said)?.[1]);
    check(grade <= kGrade, `${what}: ${index} grade ${grade}`);
  }
}
const cards = (page) => page.$$eval('#people-list .scenario', (list) => list.map((c) => ({
  name: c.querySelector('h3').textContent, frequency: c.querySelector('.frequency').textContent,
  difference: c.querySelector('.difference')?.textContent ?? '',
  filled: (c.querySelector('.icon-affected').getAttribute('d').match(/M/g) || []).length,
  empty: (c.querySelector('.icon-unaffected').getAttribute('d').match(/M/g) || []).length,
  alt: c.querySelector('svg.icon-array').getAttribute('aria-label'),
})));
const noSideways = (page) => page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth);

// Frequencies and icon arrays, two scenarios and their difference, the link
// that holds them, the report as a PDF, narrow screens and the keyboard.
async function patientInTheRoom(browser, origin, foreign) {
  const { page } = await openPage(browser, origin, foreign);
  await page.click('#compute');
  const sample = 'About 18 in 100 people like this patient will have the outcome by age 65, in the next 20 years.';
  let shown = await cards(page);
  check(shown.length === 1 && shown[0].frequency === sample && shown[0].filled === 18 && shown[0].empty === 82 &&
    shown[0].alt === sample, `the sample patient in people: ${JSON.stringify(shown)}`);
  check((await text(page, '#result-text')) === 'Probability that the patient will suffer the outcome by age 65: .178',
    'the result line stays as it is beside the frequency');

  // Below 1 in 100: a grid of 1,000.
  await setField(page, 'age', '30');
  await setField(page, 'rr', '2');
  await page.click('#compute');
  shown = await cards(page);
  check(shown.length === 1 && shown[0].filled === 5 && shown[0].empty === 995 && shown[0].frequency ===
    'About 5 in 1,000 people like this patient will have the outcome by age 50, in the next 20 years.',
  `a patient below 1 in 100: ${JSON.stringify(shown)}`);

  // Two scenarios, by the keyboard alone: named, kept, the next computed.
  await setField(page, 'age', '45');
  await setField(page, 'rr', '10');
  await page.focus('#rr');
  await page.keyboard.press('Enter');
  await page.focus('#scenario-name');
  await page.keyboard.type('<b>');
  check((await text(page, '#scenario-name-error')) !== '' && !page.url().includes('n1='),
    `a name the link refuses: "${await text(page, '#scenario-name-error')}", ${page.url()}`);
  await page.click('#scenario-name', { count: 3 });
  await page.keyboard.type('now');
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement.id) === 'scenario-keep', 'Tab from the name reaches Keep');
  await page.keyboard.press('Enter');
  await page.click('#rr', { count: 3 });
  await page.keyboard.type('5');
  await page.keyboard.press('Enter');
  shown = await cards(page);
  check(shown.length === 2 && shown[0].name === 'now' && shown[1].frequency.startsWith('About 9 in 100 ') &&
    shown[1].difference === 'Compared with "now": 9 fewer in 100.', `two scenarios: ${JSON.stringify(shown)}`);
  check(await page.$$eval('#scenario-curves svg polyline', (l) => l.length) === 2, 'the two curves on one chart');
  await axe(page, 'the patient tab with two scenarios');
  readingGrade(await page.$eval('#people', (e) => e.innerText), 'the scenarios and what they mean');

  // The link: opened anew, the same scenarios and the same form.
  const link = page.url();
  check(/#v=1&n1=now&a1=45&r1=10&y1=20&a2=45&r2=5&y2=20$/.test(link), `the address holds ${link}`);
  const again = (await openPage(browser, origin, foreign, link.slice(origin.length + 1))).page;
  check(JSON.stringify(await cards(again)) === JSON.stringify(shown) &&
    (await again.$eval('#rr', (e) => e.value)) === '5' &&
    (await text(again, '#result-text')) === (await text(page, '#result-text')), 'the link gives the same state again');
  await again.close();

  // The report: inputs, results and the table's SHA-256 as text in the PDF.
  await page.evaluate(() => { window.print = () => { document.body.dataset.printed = 'yes'; }; });
  await page.click('#print');
  check(await page.$eval('body', (b) => b.dataset.printed === 'yes'), 'the print button opens the print dialog');
  const pdf = path.join(work, 'report.pdf');
  await page.pdf({ path: pdf, format: 'A4' });
  const pages = /Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf]).toString())[1];
  check(pages === '1', `the report of two scenarios takes ${pages} pages`);
  const report = execFileSync('pdftotext', ['-layout', pdf, '-']).toString().replace(/\s+/g, ' ');
  const sha = execFileSync('sha256sum', [sampleTable]).toString().split(' ')[0];
  check(report.replace(/ /g, '').includes(sha), `the report lacks the table's SHA-256 ${sha}`);
  check(/ Date \d{4}-\d{2}-\d{2} /.test(report), 'the report lacks its date');
  for (const want of ['Age 45, relative risk 10, 20 years', 'Probability by age 65: .178', 'About 18 in 100',
    'Compared with "now": 9 fewer in 100.', 'voralex 1.0.0', '13 rows of 5-year intervals from age 20',
    fs.readFileSync(sampleTable, 'latin1').split('\n')[0].trim()]) {
    check(report.includes(want), `the report lacks "${want}"`);
  }
  for (const control of ['Keep it to compare', 'Print or save as PDF', 'A cohort']) {
    check(!report.includes(control), `the report shows the control "${control}"`);
  }
  await page.emulateMediaType('print');
  await axe(page, 'the report');
  await page.emulateMediaType(null);

  // Narrow, and at 200% zoom (a 1,000-pixel window shows 500 pixels).
  for (const width of [375, 500]) {
    await page.setViewport({ width, height: 900 });
    check(await noSideways(page), `the page scrolls sideways at ${width} pixels: ` + await page.evaluate(() =>
      [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > document.documentElement.clientWidth)
        .map((e) => `${e.tagName}#${e.id}.${e.className?.baseVal ?? e.className} ${e.getBoundingClientRect().right}`).slice(0, 5).join(', ')));
  }
  await axe(page, 'the patient tab at 375 pixels');
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  check(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor) === 'rgb(22, 22, 22)',
    'dark mode is dark');
  await axe(page, 'the patient tab in dark mode');
  await page.click('#tab-cohort');
  await axe(page, 'the cohort tab in dark mode');
  await page.click('#tab-patient');

  // A kept scenario removed by the keyboard: Tab reaches its button, Space presses it.
  await page.focus('#print');
  let reached = false;
  for (let i = 0; i < 40 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => document.activeElement.textContent === 'Remove "now"');
  }
  check(reached, 'Tab does not reach the button that removes a kept scenario');
  await page.keyboard.press('Space');
  shown = await cards(page);
  check(shown.length === 1 && shown[0].name === 'Scenario 1' && await page.evaluate(() =>
    document.activeElement.id === 'scenario-keep'), `after the kept one is removed: ${JSON.stringify(shown)}`);
  await page.close();
}

// The count the page states for many patients, against the probability it
// shows at full single precision; the interval's range in words.
async function frequenciesOfMany(browser, origin, foreign) {
  const { page } = await openPage(browser, origin, foreign);
  const full = async () => (await text(page, '#result-full')).replace('At full single precision: ', '')
    .match(/[0-9.e-]+/g).map((t) => Math.fround(Number(t)));
  const counted = (p, n) => Math.min(n, Math.round(p * n));
  let seen = 0;
  for (let i = 0; i < 60; i++) {
    const age = 20 + (i * 7) % 60, years = 1 + (i * 13) % (100 - age), rr = [0.3, 1, 2.5, 10, 40][i % 5];
    await setField(page, 'age', String(age));
    await setField(page, 'years', String(years));
    await setField(page, 'rr', String(rr));
    await page.click('#compute');
    const [p] = await full();
    const n = p * 100 < 1 ? 1000 : 100;
    const [card] = await cards(page);
    const count = counted(p, n);
    const amount = count === 0 ? 'Fewer than 1' : count === n ? `More than ${n - 1}` : `About ${count}`;
    check(card.frequency.startsWith(`${amount} in ${n === 100 ? '100' : '1,000'} people `) &&
      card.filled === count && card.empty === n - count, `${age}, ${rr}, ${years}: p ${p}, ${JSON.stringify(card)}`);
    seen += 1;
  }
  check(seen === 60, 'every patient computed');
  await setField(page, 'age', '45');
  await setField(page, 'years', '20');
  await setField(page, 'rr', '10');
  await setField(page, 'rr_lower', '8');
  await setField(page, 'rr_upper', '12.5');
  await page.click('#compute');
  const [, lower, upper] = await full();
  const range = await page.$eval('#people-list .scenario', (c) => [...c.querySelectorAll('p')].map((e) => e.textContent)
    .find((t) => t.startsWith('At the ends')));
  check(range === `At the ends of the relative risk's interval: between ${counted(lower, 100)} and ${counted(upper, 100)} in 100.`,
    `the interval in words: ${range}`);
  await page.close();
}

// Outside a secure context (here: the page made to believe it is in none),
// the table's SHA-256 is the page's own, the same.
async function insecureContext(browser, origin, foreign) {
  const { page } = await openPage(browser, origin, foreign, '', { before: (p) => p.evaluateOnNewDocument(() => {
    Object.defineProperty(window, 'isSecureContext', { value: false });
    window.digests = 0;
    const digest = SubtleCrypto.prototype.digest;
    SubtleCrypto.prototype.digest = function (...args) { window.digests += 1; return digest.apply(this, args); };
  }) });
  await page.click('#compute');
  const sha = execFileSync('sha256sum', [sampleTable]).toString().split(' ')[0];
  check((await text(page, '#report-sha')) === sha && await page.evaluate(() => window.digests === 0),
    `outside a secure context the SHA-256 is ${await text(page, '#report-sha')}, by the browser's ` +
    `${await page.evaluate(() => window.digests)} times`);
  await page.close();
}

// Four scenarios from a link: one of them below 1 in 100 puts all four out
// of 1,000; no fifth is kept; the report still one page.
async function fourScenarios(browser, origin, foreign) {
  const link = '#v=1&n1=now&a1=45&r1=10&y1=20&n2=if+you+stop+smoking&a2=45&r2=2.5&l2=2&u2=3&y2=20' +
    '&n3=three&a3=50&r3=4&y3=20&p3=30&n4=four&a4=30&r4=2&y4=20';
  const { page } = await openPage(browser, origin, foreign, link);
  const shown = await cards(page);
  check(shown.length === 4 && shown.every((c) => c.filled + c.empty === 1000) &&
    shown[0].frequency.startsWith('About 178 in 1,000 ') && shown[3].frequency.startsWith('About 5 in 1,000 ') &&
    shown[3].difference === 'Compared with "now": 173 fewer in 1,000.', `four scenarios: ${JSON.stringify(shown)}`);
  await page.click('#scenario-keep');
  await setField(page, 'rr', '3');
  await page.click('#compute');
  check(await page.$eval('#scenario-keep', (b) => b.disabled) && /^4 scenarios are kept/.test(await text(page, '#scenario-full')) &&
    (await cards(page)).length === 4, 'a fifth scenario can be kept');
  check(await page.$$eval('#scenario-curves svg polygon', (l) => l.length) === 1, 'the band of the one interval');
  const pdf = path.join(work, 'four.pdf');
  await page.pdf({ path: pdf, format: 'A4' });
  const pages = /Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf]).toString())[1];
  check(pages === '1', `the report of four scenarios takes ${pages} pages`);
  await page.close();
}

// A link made on a table of one's own: it names the table, and computes
// once that table (and not another) is picked.
async function ownTableLink(browser, origin, foreign, edited) {
  const { page } = await openPage(browser, origin, foreign);
  await choose(page, '#table-file', edited);
  await until(page, () => /^edited\.dat: /.test(document.getElementById('table-status').textContent));
  await page.click('#compute');
  const sha = execFileSync('sha256sum', [edited]).toString().split(' ')[0];
  const link = page.url();
  check(link.includes(`#v=1&t=edited.dat&h=${sha}&`), `a link on one's own table: ${link}`);
  const before = { cards: JSON.stringify(await cards(page)), line: await text(page, '#result-text') };
  await page.close();
  const opened = (await openPage(browser, origin, foreign, link.slice(origin.length + 1))).page;
  const note = await text(opened, '#link-note');
  check(note.includes(`"edited.dat" (SHA-256 ${sha})`) && (await cards(opened)).length === 0,
    `a link on another table says "${note}"`);
  const other = path.join(work, 'other.dat');
  fs.copyFileSync(sampleTable, other);
  await choose(opened, '#table-file', other);
  await until(opened, () => /^other\.dat: /.test(document.getElementById('table-status').textContent));
  check((await cards(opened)).length === 0 && opened.url() === link, 'a link computes on a table not its own');
  await choose(opened, '#table-file', edited);
  await until(opened, () => document.querySelectorAll('#people-list .scenario').length > 0);
  check(JSON.stringify(await cards(opened)) === before.cards && (await text(opened, '#result-text')) === before.line,
    'the link on its own table gives the same state again');
  await opened.close();
}

// Hostile addresses: refused field by field, never run, never shown as markup.
async function hostileLinks(browser, origin, foreign) {
  const many = Array.from({ length: 5000 }, (_, i) => `a${i + 1}=45`).join('&');
  const links = [
    ['#v=1&n1=%3Cimg%20src%3Dx%20onerror%3D%22document.body.dataset.pwned%3D1%22%3E&a1=45&r1=2&y1=20', /the name/],
    ['#v=1&a1=%3Cscript%3Edocument.body.dataset.pwned%3D1%3C%2Fscript%3E&r1=2&y1=20', /the age/],
    ['#v=1&a1=45&r1=1e39&y1=99999999999999999999999', /relative risk[^]*number of years/],
    [`#v=1&${many}`, /nothing in it is used/],
    ['#v=1&n1=a&n2=b&n3=c&n4=d&n5=e&n6=f', /Only 4 scenarios/],
  ];
  for (const [hash, said] of links) {
    const { page } = await openPage(browser, origin, foreign, hash);
    const note = await text(page, '#link-note');
    check(said.test(note), `${hash.slice(0, 60)}: the page says "${note}"`);
    check(await page.evaluate(() => document.body.dataset.pwned === undefined &&
      document.querySelectorAll('img, script:not([src])').length === 0), `${hash.slice(0, 60)} ran or was shown as markup`);
    check(await page.$$eval('#people-list h3', (l) => l.every((h) => !/[<>]/.test(h.textContent))), 'a refused name is shown');
    if (hash.includes('n5')) await axe(page, 'the patient tab after a refused link');
    await page.close();
  }
}

// Before the model runs, and without it, the form sends nothing: the module
// held back, then missing; then JavaScript off.
async function formBeforeTheModel(browser, origin, foreign) {
  let waiting = [];
  const slow = await openPage(browser, origin, foreign, '', {
    ready: false, hold: (r) => (r.url().endsWith('/voralex.wasm') && waiting !== null ? (waiting.push(r), true) : false),
  });
  await slow.page.focus('#age');
  await slow.page.keyboard.press('Enter');
  check(await slow.page.$eval('#compute', (e) => e.disabled), 'Compute can be pressed before the model runs');
  const held = waiting;
  waiting = null;
  for (const r of held) await r.continue().catch(() => {});
  await slow.page.waitForSelector('body[data-ready="true"]');
  check(slow.page.url() === `${origin}/`, `Enter before the model ran went to ${slow.page.url()}`);
  await slow.page.close();

  const missing = await openPage(browser, origin, foreign, '', {
    ready: false, hold: (r) => (r.url().endsWith('/voralex.wasm') ? (r.respond({ status: 404, body: '' }), true) : false),
  });
  await until(missing.page, () => document.getElementById('table-error').textContent !== '');
  check((await text(missing.page, '#table-error')).startsWith('The model could not start') &&
    await missing.page.$eval('#compute', (e) => e.disabled),
  `without its module the page says "${await text(missing.page, '#table-error')}" and Compute is enabled`);
  await missing.page.focus('#age');
  await missing.page.keyboard.press('Enter');
  await missing.page.close();

  // Without JavaScript the page is read and clicked through the debugging
  // protocol, which needs none.
  const off = await openPage(browser, origin, foreign, '', { ready: false, javaScript: false });
  const cdp = await off.page.createCDPSession();
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const html = async (selector) => {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    return nodeId === 0 ? '' : (await cdp.send('DOM.getOuterHTML', { nodeId })).outerHTML;
  };
  check(/needs JavaScript/.test(await html('noscript')) && /^<button[^>]* disabled[ =>]/.test(await html('#compute')),
    'without JavaScript the page does not say what it needs, or Compute can be pressed');
  const clickOn = async (selector) => {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { model } = await cdp.send('DOM.getBoxModel', { nodeId });
    await off.page.mouse.click((model.content[0] + model.content[4]) / 2, (model.content[1] + model.content[5]) / 2);
  };
  await clickOn('#age');
  await off.page.keyboard.press('Enter');
  await clickOn('#compute');
  return off.page;  // closed at the end, when every request it could have made has been made
}

// A worker that cannot have the memory it needs (its model held to the 16
// MiB it starts with, and a block of rows whose ids take more): the page says
// what failed and what to do, and is ready again.
async function abortedWorker(origin) {
  const csv = path.join(work, 'wide.csv');
  fs.writeFileSync(csv, `id,age,rr,years\n${`${'x'.repeat(250000)},45,2,10\n`.repeat(80)}`);
  const browser = await launch(['--js-flags=--wasm-max-mem-pages=256']);
  try {
    const { page } = await openPage(browser, origin, [], '?workers=1');
    await page.click('#tab-cohort');
    await (await page.$('#cohort-file')).uploadFile(csv);
    await idle(page);
    await page.click('#cohort-run');
    await until(page, () => document.getElementById('cohort-error').textContent !== '');
    const said = await text(page, '#cohort-error');
    check(said.startsWith(`${path.basename(csv)}: the computation stopped, most likely for want of memory`) &&
      !(await page.$eval('#cohort-run', (e) => e.disabled)) && (await text(page, '#cohort-status')) === '',
    `a worker out of memory: "${said}", status "${await text(page, '#cohort-status')}"`);
  } finally {
    await browser.close();
  }
}

// Text in UTF-8 stays itself: an id in the plot's legend, the table's name in
// its caption, a header's name in a complaint.
async function utf8Text(browser, origin, foreign) {
  const { page } = await openPage(browser, origin, foreign);
  const table = path.join(work, 'taux-é.dat');
  fs.copyFileSync(sampleTable, table);
  await (await page.$('#table-file')).uploadFile(table);
  await until(page, () => /^taux-é\.dat: /.test(document.getElementById('table-status').textContent));
  await page.click('#tab-cohort');
  const csv = path.join(work, 'utf8.csv');
  fs.writeFileSync(csv, 'id,age,rr,years\ncafé €#104,45,10,20\n');
  await (await page.$('#cohort-file')).uploadFile(csv);
  await idle(page);
  await page.click('#cohort-run');
  await until(page, () => / computed in /.test(document.getElementById('cohort-status').textContent));
  await setField(page, 'plot-which', 'café €#104');
  await page.click('#plot-run');
  await until(page, () => !document.getElementById('plot-figure').hidden);
  const drawn = await page.$eval('#plot svg', (e) => e.textContent);
  check(drawn.includes('café €#104') && drawn.includes('taux-é.dat'), `the plot's texts: ${drawn}`);
  const header = path.join(work, 'header.csv');
  fs.writeFileSync(header, 'âge,rr,years\n45,10,20\n');
  await (await page.$('#cohort-file')).uploadFile(header);
  await idle(page);
  await page.click('#cohort-run');
  await until(page, () => document.getElementById('cohort-error').textContent !== '');
  const words = batchComplaint(table, header, header);
  check((await text(page, '#cohort-error')) === words && words.includes('âge'),
    `a header in UTF-8: the page says "${await text(page, '#cohort-error')}", voralex-batch "${words}"`);
  await page.close();
}

// The result says what was computed: a fractional age and number of years
// are integrated over whole years from the whole age, the result line names
// the whole part of their sum, and the curve ends where the probability is
// marked; the table's own notes are shown with it.
async function whatWasComputed(browser, origin, foreign) {
  const { page } = await openPage(browser, origin, foreign);
  const comments = fs.readFileSync(sampleTable, 'latin1').split('\n').filter((l) => l.startsWith('!'))
    .map((l) => l.replace(/\r$/, '').replace(/^! ?/, ''));
  check((await text(page, '#table-comments')) === comments.join('\n') && comments.length > 5 &&
    await page.$eval('#table-comments-box', (e) => !e.hidden),
  `the sample table's notes read "${await text(page, '#table-comments')}"`);
  check((await text(page, '#table-comments')).includes('ages 20-29 rest on under 4 events a year'),
    'the sample table\'s caution is not shown');
  const cases = [
    { age: '45.7', years: '10.6', reached: 56, points: 11, marker: 'age 55 (reported by age 56): ',
      says: 'Computed over 10 whole years, from age 45 to age 55: the calculation runs over whole years from the whole ' +
        'age, so the fractions of age 45.7 and 10.6 years are left out. The result names age 56, the whole part of 45.7 + 10.6.' },
    { age: '45', years: '20', reached: 65, points: 21, marker: 'age 65: ', says: 'Computed over 20 whole years, from age 45 to age 65.' },
  ];
  for (const c of cases) {
    await setField(page, 'age', c.age);
    await setField(page, 'years', c.years);
    await page.click('#compute');
    const want = batchProbability(sampleTable, c.age, 10, c.years);
    check((await text(page, '#result-computed')) === c.says && (await text(page, '#result-full')) === `At full single precision: ${want}` &&
      (await text(page, '#result-text')).includes(`by age ${c.reached}: `),
    `age ${c.age} and ${c.years} years: "${await text(page, '#result-computed')}", "${await text(page, '#result-text')}"`);
    const drawn = await page.$eval('#curve svg', (svg) => {
      const line = svg.querySelector('polyline').getAttribute('points').split(' ');
      const end = Number(line[line.length - 1].split(',')[0]);
      return { points: line.length, end, marker: Number(svg.querySelector('circle').getAttribute('cx')),
        label: [...svg.querySelectorAll('text')].map((t) => t.textContent).find((t) => t.startsWith('age ')) };
    });
    check(drawn.points === c.points && Math.abs(drawn.end - drawn.marker) < 0.01 && drawn.label.startsWith(c.marker),
      `age ${c.age} and ${c.years} years: the curve ${JSON.stringify(drawn)}`);
  }
  // At 375 px the chart's text keeps its size: the curve drawn wide is drawn
  // again when the page narrows.
  await page.setViewport({ width: 375, height: 800 });
  await until(page, () => Number(document.querySelector('#curve svg').getAttribute('width')) <= 375);
  const px = await page.$eval('#curve svg', (svg) => svg.getBoundingClientRect().width / svg.viewBox.baseVal.width *
    Number(svg.getAttribute('font-size')));
  check(px >= 12, `the curve's text is ${px.toFixed(1)} px at 375 px`);
  await page.close();
}

// The cohort's plot: ids with commas, a rejected id with its reason, one no
// row has; Enter in the field plots, focus on the result after a run, a plot
// cancelled, and the text readable at 375 px.
async function cohortPlot(browser, origin, foreign, csv, expected) {
  const { page } = await openPage(browser, origin, foreign);
  await page.setViewport({ width: 375, height: 800 });
  await runCohort(page, csv);
  check(await page.evaluate(() => document.activeElement.id) === 'cohort-status',
    `after the run the focus is on ${await page.evaluate(() => document.activeElement.id)}`);
  const rejected41 = expected.out.toString().split('\n')[41];
  const why = rejected41.slice(rejected41.lastIndexOf(',') + 1);
  await page.focus('#plot-which');
  await page.keyboard.type('P41, "P,97", nothere, 3');
  await page.keyboard.press('Enter');
  await until(page, () => !document.getElementById('plot-figure').hidden);
  const said = await text(page, '#plot-status');
  check(rejected41.startsWith('P41,') && why !== '' &&
    said === `2 patients drawn (at most 12). P41 was rejected: ${why}. No row has the id or line nothere.`,
  `plotting P41, "P,97", nothere, 3: "${said}"`);
  const legend = await page.$eval('#plot svg', (e) => [...e.querySelectorAll('text')].map((t) => t.textContent));
  // Line 3 is the second row's.
  check(legend.includes('P,97') && legend.includes('P2') && legend.includes('Rate table: sample-rates.dat'),
    `the plot's texts: ${legend.join(' | ')}`);
  check(await page.$eval('#plot-progress', (e) => e.value === 1), 'the plot\'s progress is not full when drawn');
  const px = await page.$eval('#plot svg', (svg) => svg.getBoundingClientRect().width / svg.viewBox.baseVal.width *
    Number(svg.getAttribute('font-size')));
  check(px >= 12, `the plot's text is ${px.toFixed(1)} px at 375 px`);
  // Cancelled in the same task as it starts: no plot, ready for another.
  await page.evaluate(() => {
    document.getElementById('plot-run').click();
    document.getElementById('plot-cancel').click();
  });
  check((await text(page, '#plot-status')) === 'The plot was cancelled.' && await page.$eval('#plot-figure', (e) => e.hidden) &&
    !(await page.$eval('#plot-run', (e) => e.disabled)) && await page.$eval('#plot-cancel', (e) => e.disabled),
  `a plot cancelled: "${await text(page, '#plot-status')}"`);
  await page.click('#plot-run');
  await until(page, () => !document.getElementById('plot-figure').hidden);
  check((await text(page, '#plot-status')).startsWith('2 patients drawn'), 'no plot after a cancelled one');
  await axe(page, 'the cohort tab with a plot at 375 px');
  await page.close();
}

async function main() {
  const { server, origin } = await serve();
  const browser = await launch();
  try {
    if (memoryAt >= 0) return await memory(origin);
    if (benchRows > 0) return await bench(browser, origin);
    const foreign = [];
    const transfer = [];
    const { page, downloads, wasm } = await openPage(browser, origin, foreign);
    let jsOff = null;
    await guarded('the form before the model', async () => { jsOff = await formBeforeTheModel(browser, origin, foreign); });
    await page.bringToFront();  // a page behind another is not drawn, nor clicked

    // One patient: the form's first answer, and the sample table's result.
    await page.click('#compute');
    await page.waitForFunction(() => document.getElementById('result-text').textContent !== '');
    check((await text(page, '#result-text')) === 'Probability that the patient will suffer the outcome by age 65: .178',
      `the result line reads ${await text(page, '#result-text')}`);
    check((await text(page, '#result-full')) === 'At full single precision: 0.17783396',
      `the full value reads ${await text(page, '#result-full')}`);
    check(await page.$eval('#curve svg polyline', (e) => e.getAttribute('points').split(' ').length === 21),
      'the curve has the start and 20 years');
    await axe(page, 'the patient tab with a result');

    // Refusals: voralex-batch's words in its error column for the same
    // fields, beside the field they belong to, naming it as it is labelled.
    const refused = [
      { age: 'abc', field: 'age', says: 'Age is not a number' }, { age: '4 5', field: 'age', says: 'Age is not a number' },
      { age: '101', field: 'age', says: 'Age is above 100' },
      { age: '10', field: 'age', says: 'Age is below the first age of the table' },
      { rr: '1e39', field: 'rr', says: 'Relative risk is beyond single precision' },
      { rr: '-2', field: 'rr', says: 'Relative risk is negative' },
      { years: '60', field: 'years', says: 'Age plus years is above 100' }, { years: '', field: 'years', says: 'Years is empty' },
      { prevalence: '150', field: 'prevalence', says: 'Prevalence is outside 0 to 100' },
      { prevalence: '5%', field: 'prevalence', says: 'Prevalence is not a number' },
    ];
    // voralex-batch's words, with the columns it names as the form labels them.
    const labelled = (w) => {
      const t = w.replace(/\brr\b/g, 'relative risk');
      return t.charAt(0).toUpperCase() + t.slice(1);
    };
    const refusalCsv = path.join(work, 'refused.csv');
    fs.writeFileSync(refusalCsv, 'age,rr,years,prevalence\n' +
      refused.map((c) => [c.age ?? '45', c.rr ?? '10', c.years ?? '20', c.prevalence ?? ''].join(',')).join('\n') + '\n');
    const words = runBatch([], sampleTable, refusalCsv).out.toString().trim().split('\n').slice(1)
      .map((l) => l.slice(l.lastIndexOf(',') + 1));
    for (const [i, c] of refused.entries()) {
      await setField(page, 'age', c.age ?? '45');
      await setField(page, 'rr', c.rr ?? '10');
      await setField(page, 'years', c.years ?? '20');
      await page.click(c.prevalence !== undefined ? '#correction-on' : '#correction-off');
      await setField(page, 'prevalence', c.prevalence ?? '');
      await page.click('#compute');
      const said = await text(page, `#${c.field}-error`);
      check(said === c.says && labelled(words[i]) === c.says,
        `${JSON.stringify(c)}: the page says "${said}", voralex-batch "${words[i]}"`);
      check(await page.$eval(`#${c.field}`, (e) => e.getAttribute('aria-invalid') === 'true'), `${c.field} is marked`);
    }
    await axe(page, 'the patient tab with a refusal');

    // A faulty table shows its line and reason, the library's words.
    const faulty = path.join(root, 'tests', 'fixtures', 'fault-four-numbers.dat');
    const native = execFileSync(nativeCases, { input: `T ${fs.readFileSync(faulty).toString('hex')}\n` }).toString();
    const message = native.trim().split(' ').slice(4).join(' ');
    await (await page.$('#table-file')).uploadFile(faulty);
    await page.waitForFunction(() => document.getElementById('table-error').textContent !== '');
    const shownError = await text(page, '#table-error');
    check(shownError === `fault-four-numbers.dat: ${message}` && /^line \d+: /.test(message),
      `the faulty table shows "${shownError}" (the library: "${message}")`);
    check(await page.$eval('#compute', (e) => e.disabled), 'no patient is computed on a faulty table');
    await page.click('#table-sample');
    await page.waitForFunction(() => document.getElementById('table-error').textContent === '');

    // A value read cut is noted beside the table in voralex-batch's words.
    const cut = path.join(work, 'cut.dat');
    fs.writeFileSync(cut, '! rates\n20 24 121.5 0.0 0.000012345678\n25 29 118.9 0.2 0.5\n');
    await (await page.$('#table-file')).uploadFile(cut);
    await page.waitForFunction(() => document.getElementById('table-note').textContent !== '');
    fs.writeFileSync(path.join(work, 'cut.csv'), 'age,rr,years\n21,2,3\n');
    const cutSaid = runBatch([], cut, path.join(work, 'cut.csv')).err.replace(/^voralex-batch: .*?cut\.dat: /, '').split('\n')[0];
    check(await text(page, '#table-note') === `cut.dat: ${cutSaid}` && /^line 2: /.test(cutSaid),
      `the table read cut notes "${await text(page, '#table-note')}" (voralex-batch: "${cutSaid}")`);
    await page.click('#table-sample');
    await page.waitForFunction(() => document.getElementById('table-note').textContent === '');

    // A cohort of 1,000 rows with bad ones: both downloads against voralex-batch.
    const csv = path.join(work, 'cohort.csv');
    fs.writeFileSync(csv, cohortCsv(1000));
    await runCohort(page, csv);
    const expected = runBatch([], sampleTable, csv);
    const summary = await text(page, '#cohort-error');
    check(`voralex-batch: ${summary.replace(/^cohort\.csv/, csv)}\n` === expected.err,
      `the summary "${summary}" against voralex-batch's "${expected.err.trim()}"`);
    await page.click('#download-results');
    const results = compareCsv(await waitForFile(downloads, 'cohort-sample-rates-results.csv'), expected.out, 'results');
    await page.click('#download-curves');
    const curves = compareCsv(await waitForFile(downloads, 'cohort-sample-rates-curves.csv'),
      runBatch(['--curve'], sampleTable, csv).out, 'curves');
    await page.$eval('#plot-which', (e) => { e.value = 'P1, P2, 7'; });
    await page.click('#plot-run');
    await page.waitForFunction(() => !document.getElementById('plot-figure').hidden);
    check((await text(page, '#plot-status')).startsWith('3 patients drawn'), `plot: ${await text(page, '#plot-status')}`);
    await axe(page, 'the cohort tab with results');
    check(wasm.length === 1, `the module was fetched ${wasm.length} times for a run, its curves and a plot`);

    // A long cohort cancelled: no results, the page ready for another run.
    // Cancel is pressed in the same task as Run, so that no worker can have
    // finished before it, however fast the machine.
    const long = path.join(work, 'long.csv');
    fs.writeFileSync(long, cohortCsv(200000));
    await (await page.$('#cohort-file')).uploadFile(long);
    await page.waitForFunction(() => /^long\.csv: .* ready\.$/.test(document.getElementById('cohort-status').textContent));
    await page.evaluate(() => {
      document.getElementById('cohort-run').click();
      document.getElementById('cohort-cancel').click();
    });
    await page.waitForFunction(() => /^Cancelled\.$| computed in /.test(document.getElementById('cohort-status').textContent));
    check((await text(page, '#cohort-status')) === 'Cancelled.', `the cancelled cohort reads ${await text(page, '#cohort-status')}`);
    check(await page.$eval('#download-results', (e) => e.disabled) && !(await page.$eval('#cohort-run', (e) => e.disabled)),
      'after a cancel there is nothing to download and the cohort may run again');

    // Keyboard alone, on a fresh page: Tab to the age, type the answers,
    // Enter computes; the tabs move with the arrow keys.
    const keyboard = await openPage(browser, origin, foreign);
    const kp = keyboard.page;
    const focused = () => kp.evaluate(() => document.activeElement && document.activeElement.id);
    let presses = 0;
    while ((await focused()) !== 'tab-patient' && presses++ < 15) await kp.keyboard.press('Tab');
    await kp.keyboard.press('Tab');
    check((await focused()) === 'age', `Tab after the tabs reaches ${await focused()}, not the age`);
    for (const answer of ['50', '2', '10']) {
      await kp.keyboard.down('Control');
      await kp.keyboard.press('a');
      await kp.keyboard.up('Control');
      await kp.keyboard.type(answer);
      if (answer !== '10') await kp.keyboard.press('Tab');
      // Past the relative risk's interval, left blank.
      if (answer === '2') for (let k = 0; k < 2; ++k) await kp.keyboard.press('Tab');
    }
    await kp.keyboard.press('Enter');
    await kp.waitForFunction(() => document.getElementById('result-text').textContent !== '');
    const viaApi = execFileSync(nativeCases, { input: `T ${fs.readFileSync(sampleTable).toString('hex')}\nP 42480000 40000000 41200000 -\n` })
      .toString().trim().split('\n')[1].split(' ');
    check((await text(kp, '#result-text')).endsWith(`by age 60: ${viaApi[4].replace(/_/g, '')}`),
      `the keyboard's patient reads ${await text(kp, '#result-text')}, native ${viaApi[4]}`);
    await kp.keyboard.down('Shift');
    while ((await focused()) !== 'tab-patient' && presses++ < 40) await kp.keyboard.press('Tab');
    await kp.keyboard.up('Shift');
    await kp.keyboard.press('ArrowRight');
    check(await kp.evaluate(() => !document.getElementById('panel-cohort').hidden && document.activeElement.id === 'tab-cohort'),
      'ArrowRight shows the cohort tab');
    await axe(kp, 'the cohort tab');

    const edited = path.join(work, 'edited.dat');
    fs.writeFileSync(edited, fs.readFileSync(sampleTable).toString().replace(/^(45 +49 .*) 28\.1$/m, (line, start) => `${start}281.0`));
    await guarded('a file picked again', () => repickedFiles(browser, origin, foreign, edited));
    await guarded('a file cut among workers', () => cutAmongWorkers(browser, origin, foreign));
    await guarded('workers for the file', () => workersForTheFile(browser, origin, foreign));
    await guarded('a result and its inputs', () => resultsAndInputs(browser, origin, foreign));
    await guarded('a huge table', () => hugeTable(browser, origin, foreign));
    await guarded('confidence limits', () => confidenceLimits(browser, origin, foreign));
    await guarded('a change mid-run', () => changedMidRun(browser, origin, foreign, edited, csv));
    await guarded('text in UTF-8', () => utf8Text(browser, origin, foreign));
    await guarded('what was computed', () => whatWasComputed(browser, origin, foreign));
    await guarded('the cohort\'s plot', () => cohortPlot(browser, origin, foreign, csv, expected));
    await guarded('an aborted worker', () => abortedWorker(origin));
    await guarded('the patient in the room', () => patientInTheRoom(browser, origin, foreign));
    await guarded('hostile links', () => hostileLinks(browser, origin, foreign));
    await guarded('the frequencies of many patients', () => frequenciesOfMany(browser, origin, foreign));
    await guarded('four scenarios', () => fourScenarios(browser, origin, foreign));
    await guarded('outside a secure context', () => insecureContext(browser, origin, foreign));
    await guarded('a link on a table of one\'s own', () => ownTableLink(browser, origin, foreign, edited));
    if (jsOff) await jsOff.close();
    check(queries.length === 0, `requests carrying the form's inputs: ${queries.join(', ')}`);

    // What the page loads: its own files only, their size.
    const sizes = fs.readdirSync(site, { recursive: true }).map((f) => fs.statSync(path.join(site, f)))
      .filter((s) => s.isFile()).map((s) => s.size);
    transfer.push(sizes.reduce((a, b) => a + b, 0));
    check(transfer[0] < 300 * 1024, `the site is ${transfer[0]} bytes`);
    check(foreign.length === 0, `requests to other origins: ${foreign.join(', ')}`);
    console.log(`browser: ${results.lines} result rows (${results.differ} with other probability bits, max ` +
      `${results.maxUlps} ulps) and ${curves.lines} curve rows (${curves.differ} other bits) equal to voralex-batch's; ` +
      `${refused.length} refusals in its words; ${foreign.length} requests to other origins; site ${transfer[0]} bytes`);
  } finally {
    await browser.close();
    server.kill();
  }
}

main().then(() => {
  fs.rmSync(work, { recursive: true, force: true });
  if (failures.length > 0) {
    console.error(`browser: ${failures.length} failures:\n  ${failures.join('\n  ')}`);
    process.exit(1);
  }
}, (e) => {
  console.error(e);
  process.exit(1);
});
