// The patient tab: the form read by the model as voralex-batch reads a row,
// the result line at the calculator's rounding, and the yearly curve.
import { $ } from './dom.js';
import { call, answerJson } from './bridge.js';
import { table } from './table.js';
import { drawChart } from './chart.js';
import { patientComputed, patientCleared } from './scenarios.js';

const FIELDS = ['age', 'rr', 'years', 'prevalence', 'rr_lower', 'rr_upper'];
// The two ends of the relative risk's interval share one place for their error.
const errorOf = (field) => $(field === 'rr_lower' || field === 'rr_upper' ? 'ci-error' : `${field}-error`);

export function clearResult() {
  for (const f of FIELDS) {
    errorOf(f).textContent = '';
    $(f).removeAttribute('aria-invalid');
  }
  for (const id of ['result-for', 'result-text', 'result-computed', 'result-full', 'result-note', 'result-error']) $(id).textContent = '';
  $('curve-figure').hidden = true;
  patientCleared();
}

// The fields as the form labels them, for the model's words that name them
// by their columns.
const LABELS = { rr_lower: 'lower limit', rr_upper: 'upper limit', rr: 'relative risk', age: 'age', years: 'years',
  prevalence: 'prevalence' };

/// `message` with the columns it names put as the form labels them, and a
/// capital first letter: "rr is negative" is "Relative risk is negative".
export function inFormWords(message) {
  const words = message.replace(/\b(rr_lower|rr_upper|rr|age|years|prevalence)\b/g, (c) => LABELS[c]);
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// What the model did with the age and the years: it integrates whole years
// from the whole age, and the result line names the whole part of age plus
// years.
function computedFrom(r) {
  const endAge = r.start_age + r.whole_years;
  const span = r.whole_years === 1 ? '1 whole year' : `${r.whole_years} whole years`;
  const over = r.whole_years > 0 ? `over ${span}, from age ${r.start_age} to age ${endAge}` : `over no whole year, from age ${r.start_age}`;
  if (Number(r.age) === r.start_age && Number(r.years) === r.whole_years) return `Computed ${over}.`;
  return `Computed ${over}: the calculation runs over whole years from the whole age, so the fractions of ` +
    `age ${r.age} and ${r.years} years are left out. The result names age ${r.age_reached}, the whole part of ` +
    `${r.age} + ${r.years}.`;
}

function showFieldError(field, message) {
  errorOf(field).textContent = inFormWords(message);
  $(field).setAttribute('aria-invalid', 'true');
}

export function computePatient() {
  clearResult();
  const correction = $('correction-on').checked;
  const texts = [$('age').value, $('rr').value, $('years').value, correction ? $('prevalence').value : '',
    $('rr_lower').value, $('rr_upper').value];
  call('_vx_patient', { items: texts, trailing: [correction ? 1 : 0] });
  const r = answerJson();
  if (r.field !== undefined) {
    if (FIELDS.includes(r.field)) showFieldError(r.field, r.message);
    else $('result-error').textContent = inFormWords(r.message);
    return;
  }
  // The inputs the result belongs to; any change to them clears it.
  const [age, rr, years, prevalence, lower, upper] = texts.map((t) => t.trim());
  const interval = r.lower === undefined ? '' : ` (interval ${lower} to ${upper})`;
  $('result-for').textContent = `For age ${age}, relative risk ${rr}${interval} and ${years} years, ` +
    (correction ? `with a prevalence of the risk factor of ${prevalence}%:` : 'without the prevalence correction:');
  const text = $('result-text');
  text.textContent = `Probability that the patient will suffer the outcome by age ${r.age_reached}: `;
  const value = document.createElement('strong');
  value.textContent = r.f53;
  text.append(value);
  if (r.lower !== undefined) text.append(` (${r.lower_f53} to ${r.upper_f53})`);
  $('result-full').textContent = `At full single precision: ${r.probability}` +
    (r.lower === undefined ? '' : ` (${r.lower} to ${r.upper})`);
  $('result-computed').textContent = computedFrom(r);
  if (r.unordered) {
    $('result-note').textContent = 'The limits do not bracket the probability: the table has negative rates, or ' +
      'the relative risk is very high. They are shown as computed.';
  }
  // The probability is the curve's last value: marked at the age the
  // integration reached, which the result line may name as the next.
  const endAge = r.start_age + r.whole_years;
  const reached = endAge === r.age_reached ? `age ${r.age_reached}` : `age ${endAge} (reported by age ${r.age_reached})`;
  $('curve-figure').hidden = false;
  drawChart($('curve'), [{ label: 'the patient', start: r.start_age, values: r.curve.map(Number),
    lower: (r.curve_lower || []).map(Number), upper: (r.curve_upper || []).map(Number) }], {
    ariaLabel: `Cumulative probability from age ${r.start_age} to age ${r.age_reached}, reaching ${r.f53}`,
    marker: { age: endAge, value: Number(r.probability), text: `${reached}: ${r.f53}` },
  });
  patientComputed(r);
}

export function setUpPatient() {
  // The form never submits itself: before the model runs, Enter does nothing
  // (and nothing typed goes into the address).
  $('patient-form').addEventListener('submit', (e) => {
    e.preventDefault();
    if (table.ok) computePatient();
  });
  $('patient-form').addEventListener('input', clearResult);
  for (const r of document.querySelectorAll('input[name="correction"]')) {
    r.addEventListener('change', () => {
      clearResult();
      $('prevalence').disabled = !$('correction-on').checked;
      if ($('correction-on').checked) $('prevalence').focus();
    });
  }
}

/// After a change of the table: a result on the old one goes.
export function tableChanged() {
  $('compute').disabled = !table.ok;
  clearResult();
}
