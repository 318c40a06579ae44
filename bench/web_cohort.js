'use strict';
// The cohort tab against voralex-batch, in interleaved pairs: a patients
// file computed in the page (headless Chromium, no request interception)
// at N workers, then by voralex-batch -j N into a file, PAIRS times, for
// each N asked for (by default the CPUs the browser reports).  The page's
// time is from the click on "Compute the cohort" to its summary, measured in
// the page; voralex-batch's, the whole process.  Each pair's ratio, and the
// medians.  A first run of the page at each N is not counted (it starts the
// browser's caches).  With --memory, the peak memory of the browser's
// processes for one run at each N instead, each in a fresh browser.  With
// --vs OTHER_SITE_DIR, pairs of the two sites' tabs instead (one page of
// each in one browser, taken in turn, the order swapped from pair to pair),
// each pair's ratio SITE / OTHER and the medians; voralex-batch is not run.
//
//   node bench/web_cohort.js SITE_DIR VORALEX_BATCH PATIENTS_CSV [PAIRS] [N ...] [--memory | --vs OTHER_SITE_DIR]
//
// PATIENTS_CSV: e.g. bench/cohort.sh 1000000 > /tmp/cohort.csv.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const root = path.resolve(__dirname, '..');
const puppeteer = require(path.join(root, 'web', 'test', 'node_modules', 'puppeteer-core'));
const { peaks } = require(path.join(root, 'web', 'test', 'peaks'));

const args = process.argv.slice(2);
const memoryOnly = args.includes('--memory');
const vsAt = args.indexOf('--vs');
const other = vsAt >= 0 ? args[vsAt + 1] : null;
const [site, batch, csv, pairsArg, ...counts] = args.filter((a, i) => a !== '--memory' && (vsAt < 0 || (i !== vsAt && i !== vsAt + 1)));
if (!csv || (vsAt >= 0 && !other)) {
  console.error('usage: node bench/web_cohort.js SITE_DIR VORALEX_BATCH PATIENTS_CSV [PAIRS] [N ...] [--memory | --vs OTHER_SITE_DIR]');
  process.exit(2);
}
const pairs = Number(pairsArg || 5);
const table = path.join(root, 'examples', 'sample-rates.dat');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'voralex-web-bench-'));

function serve(dir = site) {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', [path.join(root, 'web', 'serve.py'), '--port', '0', dir],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    server.stdout.once('data', (d) => {
      const m = /127\.0\.0\.1:(\d+)/.exec(d.toString());
      if (m) resolve({ server, origin: `http://127.0.0.1:${m[1]}` });
      else reject(new Error(`the server said ${d}`));
    });
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
}

function launch() {
  const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  return puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    userDataDir: fs.mkdtempSync(path.join(work, 'profile-')), args: flags, timeout: 0, protocolTimeout: 0 });
}

async function openTab(browser, origin, workers) {
  const page = await browser.newPage();
  page.setDefaultTimeout(0);
  await page.goto(`${origin}/?workers=${workers}`, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('#tab-cohort');
  await (await page.$('#cohort-file')).uploadFile(csv);
  await page.waitForFunction(() => !document.getElementById('cohort-run').disabled);
  return page;
}

// One run of the tab: milliseconds from the click to the summary.
function runTab(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const status = document.getElementById('cohort-status');
    const error = document.getElementById('cohort-error');
    const started = performance.now();
    const seen = new MutationObserver(() => {
      if (/ computed in /.test(status.textContent)) {
        seen.disconnect();
        resolve(performance.now() - started);
      } else if (status.textContent === '' && error.textContent !== '') {
        seen.disconnect();
        reject(new Error(error.textContent));
      }
    });
    seen.observe(document.getElementById('panel-cohort'), { childList: true, characterData: true, subtree: true });
    document.getElementById('cohort-run').click();
  }));
}

// One run of voralex-batch: its wall milliseconds, and its processor time
// (user and system, by /usr/bin/time where there is one).
function runBatch(workers) {
  const out = path.join(work, 'results.csv');
  const times = path.join(work, 'times');
  const command = [batch, '-q', '-j', String(workers), '-o', out, table, csv];
  const timed = fs.existsSync('/usr/bin/time');
  const started = process.hrtime.bigint();
  const r = timed ? spawnSync('/usr/bin/time', ['-f', '%U %S', '-o', times, ...command], { stdio: 'ignore' })
    : spawnSync(command[0], command.slice(1), { stdio: 'ignore' });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (r.status !== 0 && r.status !== 3) throw new Error(`voralex-batch ended with ${r.status}`);
  const cpu = timed ? fs.readFileSync(times, 'utf8').trim().split(/\s+/).slice(-2).reduce((a, b) => a + Number(b) * 1000, 0) : NaN;
  return { ms, cpu };
}

// The processor time (user and system, ms) the browser's processes have taken so far.
function browserCpu(browser) {
  const tick = 1000 / 100;  // USER_HZ
  let total = 0;
  const main = String(browser.process().pid);
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (pid === main || (cmd.includes('chromium') && cmd.includes(`--user-data-dir=${work}`)) || fields[1] === main) {
        total += (Number(fields[11]) + Number(fields[12])) * tick;
      }
    } catch { /* gone */ }
  }
  return total;
}


const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const mib = (n) => (n / 2 ** 20).toFixed(1);

async function memory(origin, workers) {
  const browser = await launch();
  try {
    const page = await openTab(browser, origin, workers);
    const before = peaks(browser);
    await runTab(page);
    const after = peaks(browser);
    console.log(`memory, ${workers} workers, ${mib(fs.statSync(csv).size)} MiB of CSV: peak of the renderer ` +
      `${before.renderer.toFixed(0)} MiB ready, ${after.renderer.toFixed(0)} MiB after the run; the browser process ` +
      `${before.browser.toFixed(0)} -> ${after.browser.toFixed(0)} MiB; all its processes' peaks summed ` +
      `${before.all.toFixed(0)} -> ${after.all.toFixed(0)} MiB`);
  } finally {
    await browser.close();
  }
}

// Pairs of the two sites' tabs at each N: SITE's run and OTHER's, in turn.
async function versus(browser, origin, otherOrigin, ns) {
  for (const n of ns) {
    const pages = [await openTab(browser, origin, n), await openTab(browser, otherOrigin, n)];
    for (const page of pages) await runTab(page);  // not counted
    const times = [[], []];
    for (let i = 0; i < pairs; ++i) {
      const order = i % 2 === 0 ? [0, 1] : [1, 0];
      for (const k of order) times[k].push(await runTab(pages[k]));
    }
    for (const page of pages) await page.close();
    const ratios = times[0].map((t, i) => t / times[1][i]);
    const list = (xs) => xs.map((t) => t.toFixed(0)).join(' ');
    console.log(`${n} workers: ${site} ${list(times[0])} ms, ${other} ${list(times[1])} ms; ratios ` +
      `${ratios.map((r) => r.toFixed(2)).join(' ')}; medians ${median(times[0]).toFixed(0)} and ` +
      `${median(times[1]).toFixed(0)} ms, median ratio ${median(ratios).toFixed(3)}; load ${os.loadavg()[0].toFixed(1)}`);
  }
}

async function main() {
  const { server, origin } = await serve();
  const otherServer = other ? await serve(other) : null;
  try {
    const browser = await launch();
    const cpus = await (async () => {
      const page = await browser.newPage();
      await page.goto(`${origin}/`, { waitUntil: 'domcontentloaded' });
      const n = await page.evaluate(() => navigator.hardwareConcurrency);
      await page.close();
      return n;
    })();
    const ns = counts.length > 0 ? counts.map(Number) : [cpus];
    console.log(`the browser reports ${cpus} CPUs; ${mib(fs.statSync(csv).size)} MiB of CSV; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    if (memoryOnly) {
      await browser.close();
      for (const n of ns) await memory(origin, n);
      return;
    }
    if (otherServer) {
      await versus(browser, origin, otherServer.origin, ns);
      await browser.close();
      return;
    }
    for (const n of ns) {
      const page = await openTab(browser, origin, n);
      await runTab(page);  // not counted
      const tab = [], cli = [], tabCpu = [], cliCpu = [];
      // voralex-batch first: meanwhile the page starts its workers for the next run, as it does after a run.
      for (let i = 0; i < pairs; ++i) {
        const b = runBatch(n);
        cli.push(b.ms);
        cliCpu.push(b.cpu);
        const cpu = browserCpu(browser);
        tab.push(await runTab(page));
        tabCpu.push(browserCpu(browser) - cpu);
      }
      await page.close();
      const ratios = tab.map((t, i) => t / cli[i]);
      const list = (xs) => xs.map((t) => t.toFixed(0)).join(' ');
      console.log(`${n} workers: tab ${list(tab)} ms, voralex-batch -j ${n} ${list(cli)} ms; ratios ` +
        `${ratios.map((r) => r.toFixed(2)).join(' ')}; median tab ${median(tab).toFixed(0)} ms, voralex-batch ` +
        `${median(cli).toFixed(0)} ms, ratio of medians ${(median(tab) / median(cli)).toFixed(2)}, median ratio ` +
        `${median(ratios).toFixed(2)}; processor time, median: the browser's processes ${median(tabCpu).toFixed(0)} ms, ` +
        `voralex-batch ${median(cliCpu).toFixed(0)} ms; load ${os.loadavg()[0].toFixed(1)}`);
    }
    await browser.close();
  } finally {
    server.kill();
    if (otherServer) otherServer.server.kill();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
