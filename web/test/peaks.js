// The peak memory of a headless Chromium's processes, read from /proc: for
// the browser test's --memory and bench/web_cohort.js.
'use strict';
const fs = require('fs');

// The peak resident memory (VmHWM, MiB) of the browser's largest renderer
// process, which holds the page and its workers; of the browser's own
// process, which holds the Blobs the page makes; and of all its processes,
// summed.
function peaks(browser) {
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch { /* gone */ }
  }
  const main = String(browser.process().pid);
  const ours = new Set([main]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) if (ours.has(parent) && !ours.has(pid)) { ours.add(pid); grew = true; }
  }
  const peak = { renderer: 0, browser: 0, all: 0 };
  for (const pid of ours) {
    try {
      const mib = Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) peak.renderer = Math.max(peak.renderer, mib);
      if (pid === main) peak.browser = mib;
      peak.all += mib;
    } catch { /* gone */ }
  }
  return peak;
}

module.exports = { peaks };
