// The one-patient tab for the patient in the room: each result as a natural
// frequency with its icon array, up to four named scenarios side by side
// with their differences and curves, the scenarios kept in the address's
// fragment, and the report to print.
import { $ } from './dom.js';
import { call, answerJson } from './bridge.js';
import { table } from './table.js';
import { drawChart } from './chart.js';
import { denominatorFor, peopleOf, frequencySentence, rangeWords, differenceWords } from './frequency.js';
import { iconArray } from './icons.js';
import { writeFragment, readFragment, nameOk, MAX_SCENARIOS } from './fragment.js';
import { sha256Hex } from './sha256.js';
import { VERSION } from './version.js';

const kept = [];       // the scenarios kept: {inputs, r}
let current = null;    // the form's result: {inputs, r}
let tableSha = '';     // the SHA-256 of the table in use
let awaited = null;    // the scenarios of a link made on another table: {table, scenarios}
let reading = true;    // until the address is read, nothing is written into it
let touched = false;   // nor before a scenario is given: typed, computed or opened from a link
let hashed = Promise.resolve();  // the table's SHA-256, once computed

// The form's texts as a scenario.
export function formInputs() {
  const on = $('correction-on').checked;
  return { name: $('scenario-name').value.trim(), age: $('age').value.trim(), rr: $('rr').value.trim(),
    lower: $('rr_lower').value.trim(), upper: $('rr_upper').value.trim(), years: $('years').value.trim(),
    prevalence: on ? $('prevalence').value.trim() : '' };
}

// One scenario through the model, as the form is computed; null if refused.
function compute(s) {
  const items = [s.age, s.rr, s.years, s.prevalence, s.lower, s.upper].map((t) => t ?? '');
  call('_vx_patient', { items, trailing: [s.prevalence ? 1 : 0] });
  const r = answerJson();
  return r.field === undefined ? r : null;
}

// "Age 45, relative risk 10 (interval 8 to 12.5), 20 years, no prevalence correction."
function inputsWords(s) {
  const interval = s.lower || s.upper ? ` (interval ${s.lower} to ${s.upper})` : '';
  const prevalence = s.prevalence ? `a prevalence of ${s.prevalence}%` : 'no prevalence correction';
  return `Age ${s.age}, relative risk ${s.rr}${interval}, ${s.years} years, ${prevalence}.`;
}

const shown = () => (current && !kept.includes(current) && kept.length < MAX_SCENARIOS ? [...kept, current] : [...kept]);
const nameOf = (s, i) => s.inputs.name || `Scenario ${i + 1}`;
// The whole years the risk covers: the curve has one value a year.
const yearsOf = (r) => r.curve.length;

function card(s, i, denominator, first) {
  const box = document.createElement('article');
  box.className = 'scenario';
  const heading = document.createElement('h3');
  heading.textContent = nameOf(s, i);
  const count = peopleOf(Number(s.r.probability), denominator);
  const sentence = frequencySentence({ probability: Number(s.r.probability), denominator,
    ageReached: s.r.age_reached, years: yearsOf(s.r) });
  const words = document.createElement('p');
  words.className = 'frequency';
  words.textContent = sentence;
  const line = document.createElement('p');
  line.textContent = `Probability by age ${s.r.age_reached}: ${s.r.f53}`;
  const given = document.createElement('p');
  given.className = 'inputs';
  given.textContent = inputsWords(s.inputs);
  box.append(heading, given, line, words);
  if (s.r.lower !== undefined) {
    const range = document.createElement('p');
    range.textContent = `At the ends of the relative risk's interval: ${rangeWords(Number(s.r.lower), Number(s.r.upper), denominator)}.`;
    box.append(range);
  }
  box.append(iconArray({ count, denominator, label: sentence }));
  if (first && i > 0) {
    const d = document.createElement('p');
    d.className = 'difference';
    d.textContent = `Compared with "${nameOf(first, 0)}": ${differenceWords(
      peopleOf(Number(first.r.probability), denominator), count, denominator)}.`;
    box.append(d);
  }
  if (kept.includes(s)) {
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'no-print';
    remove.textContent = `Remove "${nameOf(s, i)}"`;
    remove.addEventListener('click', () => {
      kept.splice(kept.indexOf(s), 1);
      render();
      $('scenario-keep').focus();
    });
    box.append(remove);
  }
  return box;
}

function render() {
  const list = shown();
  $('people').hidden = list.length === 0;
  const denominator = denominatorFor(list.map((s) => Number(s.r.probability)));
  $('people-list').replaceChildren(...list.map((s, i) => card(s, i, denominator, list[0])));
  $('scenario-keep').disabled = !current || kept.includes(current) || kept.length >= MAX_SCENARIOS;
  $('scenario-full').textContent = kept.length >= MAX_SCENARIOS ? `${MAX_SCENARIOS} scenarios are kept: remove one to keep another.` : '';
  $('scenarios-figure').hidden = list.length < 2;
  // In print, the scenarios' chart stands for the form's own.
  document.body.classList.toggle('many-scenarios', list.length >= 2);
  if (list.length >= 2) {
    drawChart($('scenario-curves'), list.map((s, i) => ({ label: nameOf(s, i), start: s.r.start_age,
      values: s.r.curve.map(Number), lower: (s.r.curve_lower || []).map(Number),
      upper: (s.r.curve_upper || []).map(Number) })), { legend: true,
      ariaLabel: `The probability by age of the ${list.length} scenarios: ` +
        list.map((s, i) => `${nameOf(s, i)}, ${s.r.f53} by age ${s.r.age_reached}`).join('; ') });
  }
  $('print').disabled = list.length === 0;
  fillReport();
  writeAddress();
}

// The scenarios into the address, without a new entry in the history.
function writeAddress() {
  // A link waiting for its table keeps its scenarios in the address.
  if (reading || !touched || awaited) return;
  const scenarios = kept.map((s) => s.inputs);
  if (!kept.includes(current)) {
    // A name the link would refuse is not written into it (the field says why).
    const form = formInputs();
    scenarios.push(nameOk(form.name) ? form : { ...form, name: '' });
  }
  const fragment = writeFragment({ table: table.sample ? null : { name: table.name, sha256: tableSha },
    scenarios: scenarios.slice(0, MAX_SCENARIOS) });
  if (location.hash !== fragment) history.replaceState(null, '', fragment);
}

/// After the form's result is shown: its frequency and icon array.
export function patientComputed(r) {
  touched = true;
  if (awaited) {
    // Computed on another table: the link's scenarios are given up.
    awaited = null;
    $('link-note').textContent = '';
  }
  current = { inputs: formInputs(), r };
  render();
}

/// After the form's result is cleared.
export function patientCleared() {
  current = null;
  render();
}

// A name that is not kept is said so beside its field.
function nameRefused(name) {
  if (name === '' || nameOk(name)) return false;
  $('scenario-name-error').textContent = 'A name has at most 40 letters, digits, blanks and .,\'()+%/-.';
  $('scenario-name').setAttribute('aria-invalid', 'true');
  return true;
}

function keep() {
  const name = $('scenario-name').value.trim();
  if (nameRefused(name)) return;
  if (!current || kept.length >= MAX_SCENARIOS) return;
  current.inputs.name = name || `Scenario ${kept.length + 1}`;
  kept.push(current);
  $('scenario-name').value = '';
  render();
  $('age').focus();
}

// The form's fields from a scenario of the address.
function fill(s) {
  for (const [id, field] of [['age', 'age'], ['rr', 'rr'], ['rr_lower', 'lower'], ['rr_upper', 'upper'],
    ['years', 'years'], ['scenario-name', 'name']]) $(id).value = s[field] ?? '';
  const on = Boolean(s.prevalence);
  $(on ? 'correction-on' : 'correction-off').checked = true;
  $('prevalence').disabled = !on;
  $('prevalence').value = s.prevalence ?? '';
}

// The scenarios of a link, on the table they were made with.
function apply(scenarios) {
  touched = true;
  const notes = [];
  kept.length = 0;
  current = null;
  scenarios.slice(0, -1).forEach((s, i) => {
    const r = compute(s);
    if (r) kept.push({ inputs: s, r });
    else notes.push(`Scenario ${i + 1} of the address is refused by the model and is left out.`);
  });
  const last = scenarios[scenarios.length - 1];
  fill(last);
  $('patient-form').requestSubmit();
  if (!current) render();
  return notes;
}

/// When the page opens (and when the address's fragment is changed by
/// hand): the scenarios of the address, if any.
export async function readAddress() {
  await hashed;
  reading = false;
  const { table: wanted, scenarios, refused } = readFragment(location.hash);
  const notes = [...refused];
  if (scenarios.length > 0 && wanted && wanted.sha256 !== tableSha) {
    awaited = { table: wanted, scenarios };
    notes.push(`This link was made with the rate table "${wanted.name}" (SHA-256 ${wanted.sha256}). ` +
      'Pick that file above: the scenarios are computed once it is in use.');
  } else if (scenarios.length > 0) {
    notes.push(...apply(scenarios));
  }
  $('link-note').textContent = notes.join('\n');
  render();
}

/// After a change of the table: its SHA-256; the kept scenarios again on it;
/// a link's scenarios if this is their table.
export function tableChanged() {
  hashed = hashed.then(rehash);
}

async function rehash() {
  const bytes = table.bytes;
  // crypto.subtle exists only in a secure context (HTTPS or localhost).
  const subtle = () => { try { return window.isSecureContext ? crypto.subtle : null; } catch { return null; } };
  const sha = bytes ? await sha256Hex(bytes, subtle()) : '';
  if (bytes !== table.bytes) return;  // another table came meanwhile
  tableSha = sha;
  $('report-sha').textContent = sha;
  if (reading) return;
  if (awaited && table.ok && awaited.table.sha256 === sha) {
    const { scenarios } = awaited;
    awaited = null;
    $('link-note').textContent = apply(scenarios).join('\n');
    return;
  }
  for (let i = kept.length - 1; i >= 0; i--) {
    const r = table.ok ? compute(kept[i].inputs) : null;
    if (r) kept[i].r = r;
    else kept.splice(i, 1);
  }
  render();
}

// The report's table, the program's version and the date.
function fillReport() {
  const text = new TextDecoder('utf-8').decode(table.bytes || new Uint8Array());
  const comment = text.split(/\r?\n/).find((l) => l.startsWith('!')) || '(none)';
  const info = table.info || {};
  $('report-table').textContent = table.sample ? 'the bundled sample table (sample-rates.dat)' : table.name;
  $('report-comment').textContent = comment.slice(0, 200);
  $('report-rows').textContent = `${info.data_rows} rows of ${info.width}-year intervals from age ${info.first_age}`;
  $('report-sha').textContent = tableSha;
  $('report-version').textContent = `voralex ${VERSION}`;
  $('report-date').textContent = new Date().toISOString().slice(0, 10);
}

export function setUpScenarios() {
  $('scenario-keep').addEventListener('click', keep);
  $('print').addEventListener('click', () => window.print());
  $('patient-form').addEventListener('input', () => {
    touched = true;
    writeAddress();
  });
  $('scenario-name').addEventListener('input', () => {
    $('scenario-name-error').textContent = '';
    $('scenario-name').removeAttribute('aria-invalid');
    nameRefused($('scenario-name').value.trim());
    touched = true;
    writeAddress();
  });
  window.addEventListener('hashchange', readAddress);
}
