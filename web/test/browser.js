'use strict';
// The page in headless Chromium: a patient typed and read back, refusals in
// voralex-batch's words beside their fields, a faulty table with its line,
// a cohort of 1,000 rows (some bad) whose downloaded CSVs are compared with
// voralex-batch's output, the form by keyboard alone, no request to another
// origin, and axe-core on both tabs.
//
//   node browser.js SITE_DIR VORALEX_BATCH NATIVE_CASES REPO_ROOT [--bench ROWS]
//
// With --bench, times ROWS patients through the cohort tab instead.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync, execFileSync } = require('child_process');
const puppeteer = require('puppeteer-core');

const args = process.argv.slice(2);
const benchAt = args.indexOf('--bench');
const benchRows = benchAt >= 0 ? Number(args[benchAt + 1]) : 0;
const [site, batch, nativeCases, root] = args.filter((a, i) => benchAt < 0 || (i !== benchAt && i !== benchAt + 1));
if (!root) {
  console.error('usage: node browser.js SITE_DIR VORALEX_BATCH NATIVE_CASES REPO_ROOT [--bench ROWS]');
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

async function launch() {
  const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');  // CI runs as root
  return puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    userDataDir: fs.mkdtempSync(path.join(work, 'profile-')), args: flags, timeout: kPatience,
    protocolTimeout: kPatience });
}

async function openPage(browser, origin, foreign, query = '') {
  const page = await browser.newPage();
  page.setDefaultTimeout(kPatience);
  await page.setViewport({ width: 1000, height: 1000 });
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const url = r.url();
    if (url.startsWith(origin + '/') || url.startsWith('blob:') || url.startsWith('data:')) {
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
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(`${origin}/${query}`);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, downloads };
}

async function waitForFile(dir, name) {
  const file = path.join(dir, name);
  for (const start = Date.now(); Date.now() - start < kPatience;) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return fs.readFileSync(file);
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

async function bench(browser, origin) {
  const csv = path.join(work, 'bench.csv');
  fs.writeFileSync(csv, cohortCsv(benchRows));
  const foreign = [];
  const cores = [];
  for (const workers of [1, 2, 4, 8, 0]) {
    const { page } = await openPage(browser, origin, foreign, workers > 0 ? `?workers=${workers}` : '');
    const ms = await runCohort(page, csv);
    const shown = await page.$eval('#cohort-status', (e) => e.dataset.seconds);
    cores.push(`${workers || 'default'} worker${workers === 1 ? '' : 's'}: ${ms} ms (${shown} s in the page)`);
    await page.close();
  }
  const time = (extra) => {
    const t0 = process.hrtime.bigint();
    runBatch(extra, sampleTable, csv);
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  console.log(`bench: ${benchRows} rows in the cohort tab, ${cores.join(', ')}; voralex-batch -j 1: ${time(['-j', '1']).toFixed(0)} ms, ` +
    `all cores: ${time([]).toFixed(0)} ms`);
}

async function main() {
  const { server, origin } = await serve();
  const browser = await launch();
  try {
    if (benchRows > 0) return await bench(browser, origin);
    const foreign = [];
    const transfer = [];
    const { page, downloads } = await openPage(browser, origin, foreign);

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

    // Refusals: the words voralex-batch writes into the error column of the
    // same fields, beside the field they belong to.
    const refused = [
      { age: 'abc', field: 'age' }, { age: '4 5', field: 'age' }, { age: '101', field: 'age' },
      { age: '10', field: 'age' }, { rr: '1e39', field: 'rr' }, { rr: '-2', field: 'rr' },
      { years: '60', field: 'years' }, { years: '', field: 'years' }, { prevalence: '150', field: 'prevalence' },
      { prevalence: '5%', field: 'prevalence' },
    ];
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
      check(said === words[i], `${JSON.stringify(c)}: the page says "${said}", voralex-batch "${words[i]}"`);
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
    const results = compareCsv(await waitForFile(downloads, 'voralex-results.csv'), expected.out, 'results');
    await page.click('#download-curves');
    const curves = compareCsv(await waitForFile(downloads, 'voralex-curves.csv'),
      runBatch(['--curve'], sampleTable, csv).out, 'curves');
    await page.$eval('#plot-which', (e) => { e.value = 'P1, P2, 7'; });
    await page.click('#plot-run');
    await page.waitForFunction(() => !document.getElementById('plot-figure').hidden);
    check((await text(page, '#plot-status')).startsWith('3 patients drawn'), `plot: ${await text(page, '#plot-status')}`);
    await axe(page, 'the cohort tab with results');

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

    // What the page loads: its own files only, their size.
    const sizes = fs.readdirSync(site).map((f) => fs.statSync(path.join(site, f)).size);
    transfer.push(sizes.reduce((a, b) => a + b, 0));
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
