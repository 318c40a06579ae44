// The page: the rate table, one patient in the form, a cohort on workers.
// The model runs in WebAssembly (voralex.js); nothing leaves the machine.
// Each concern is a module of js/: the table, the two tabs, the bridge to the
// model and its workers, the chart.
import { $, onPick } from './js/dom.js';
import { startModel } from './js/bridge.js';
import { onTableChange, readTable, loadSample } from './js/table.js';
import * as patient from './js/patient.js';
import * as cohort from './js/cohort.js';
import { setUpTabs } from './js/tabs.js';
import * as scenarios from './js/scenarios.js';

async function start() {
  // Before the model: Enter in the form does nothing.
  patient.setUpPatient();
  scenarios.setUpScenarios();
  setUpTabs();
  await startModel();
  onTableChange(patient.tableChanged);
  onTableChange(cohort.tableChanged);
  onTableChange(scenarios.tableChanged);
  onPick($('table-file'), readTable);
  $('table-sample').addEventListener('click', () => { $('table-file').value = ''; loadSample(); });
  onPick($('cohort-file'), cohort.setUpCohort());
  await loadSample();
  await scenarios.readAddress();
  document.body.dataset.ready = 'true';
}

start().catch((e) => {
  $('table-error').textContent = `The model could not start: ${e.message}`;
});
