'use strict';
// The page's logic without a document: grouping, task events and texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const logic = require(path.join(process.env.WEBUI_FOLDER || path.join(__dirname, '../../web'),
                                'assets/js/logic.js'));

const suiteA = {identifier: 'com.t.suite.a', name: 'Suite A', version: '1.0', product_type: 0};
const suiteB = {identifier: 'com.t.suite.b', name: 'Suite B', version: '2.0', product_type: '0'};
const p1 = {identifier: 'com.t.p1', product_type: 1, suite_identifier: 'com.t.suite.a'};
const p2 = {identifier: 'com.t.p2', product_type: 1, suite_identifier: 'com.t.suite.a'};
const p3 = {identifier: 'com.t.p3', product_type: 2, suite_identifier: 'com.t.suite.b'};
const loose = {identifier: 'com.t.loose'};
const loose2 = {identifier: 'com.t.loose2', product_type: 'x'};

function shape(groups) {
  return groups.map((g) => [g.suite ? g.suite.identifier : null,
                            g.products.map((p) => p.identifier)]);
}

test('groupProductsBySuite', async (t) => {
  const cases = [
    ['suites head the products after them; {} heads the other products',
     [suiteA, p1, p2, suiteB, p3, {}, loose],
     [['com.t.suite.a', ['com.t.p1', 'com.t.p2']], ['com.t.suite.b', ['com.t.p3']],
      [null, ['com.t.loose']]]],
    ['a suite without products stands alone', [suiteA, suiteB, p3],
     [['com.t.suite.a', []], ['com.t.suite.b', ['com.t.p3']]]],
    ['products before any head are other products, shown last',
     [loose, suiteA, p1], [['com.t.suite.a', ['com.t.p1']], [null, ['com.t.loose']]]],
    ['two headless groups become one', [{}, loose, suiteA, p1, {}, loose2],
     [['com.t.suite.a', ['com.t.p1']], [null, ['com.t.loose', 'com.t.loose2']]]],
    ['an empty {} group is not shown', [suiteA, p1, {}], [['com.t.suite.a', ['com.t.p1']]]],
    ['entries that are not objects are dropped', [suiteA, null, 3, 'x', [p2], p1],
     [['com.t.suite.a', ['com.t.p1']]]],
    ['a missing or non-numeric type is a product',
     [suiteA, {identifier: 'n', product_type: null}, {identifier: 'e', product_type: ''}],
     [['com.t.suite.a', ['n', 'e']]]],
    ['not a list', {products: []}, []],
    ['nothing', undefined, []],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.deepEqual(shape(logic.groupProductsBySuite(input)), expected));
  }
});

function tasks() {
  return {'7': {taskId: 7, identifier: 'com.t.p1', state: 'running', percent: 0, stage: '',
                error: null},
          '-3': {taskId: -3, identifier: 'com.t.p2', state: 'running', percent: 10, stage: '',
                 error: null}};
}

test('applyTaskEvent', async (t) => {
  const cases = [
    ['progress sets percent and stage', 'tessel.activity.progress',
     {task: {taskId: 7, percentComplete: 0.4, currentStage: 'download'}},
     true, '7', {state: 'running', percent: 40, stage: 'download', error: null}],
    ['a negative id follows an uninstall', 'tessel.activity.progress',
     {task: {taskId: -3, percentComplete: 0.555}}, true, '-3',
     {state: 'running', percent: 56, stage: '', error: null}],
    ['an unknown total (-1) keeps the percent', 'tessel.activity.progress',
     {task: {taskId: -3, percentComplete: -1}}, true, '-3',
     {state: 'running', percent: 10, stage: '', error: null}],
    ['completion is 100 %', 'tessel.activity.completed', {task: {taskId: 7}}, true, '7',
     {state: 'completed', percent: 100, stage: '', error: null}],
    ['an error keeps its type', 'tessel.activity.error',
     {task: {taskId: 7}, error: {domain: 'd', type: 'err.pkg.extraction-error'}}, true, '7',
     {state: 'error', percent: 0, stage: '', error: 'err.pkg.extraction-error'}],
    ['an error without a type', 'tessel.activity.error', {task: {taskId: 7}}, true, '7',
     {state: 'error', percent: 0, stage: '', error: 'unknown'}],
    ['abort', 'tessel.activity.aborted', {task: {taskId: 7}, context: {}}, true, '7',
     {state: 'aborted', percent: 0, stage: '', error: null}],
    ['an unknown task changes nothing', 'tessel.activity.completed', {task: {taskId: 8}}, false],
    ['an id as text changes nothing', 'tessel.activity.completed', {task: {taskId: '7'}}, false],
    ['percent as text changes nothing', 'tessel.activity.progress',
     {task: {taskId: 7, percentComplete: '0.4'}}, false],
    ['stage not text changes nothing', 'tessel.activity.progress',
     {task: {taskId: 7, currentStage: 3}}, false],
    ['task not an object changes nothing', 'tessel.activity.progress', {task: [7]}, false],
    ['error not an object changes nothing', 'tessel.activity.error',
     {task: {taskId: 7}, error: 'boom'}, false],
    ['no data changes nothing', 'tessel.activity.progress', null, false],
    ['another event changes nothing', 'tessel.deploy.installer.ready', {task: {taskId: 7}}, false],
    ['an unknown activity event changes nothing', 'tessel.activity.paused',
     {task: {taskId: 7}}, false],
  ];
  for (const [name, event, data, changed, id, expected] of cases) {
    await t.test(name, () => {
      const table = tasks();
      const before = JSON.stringify(table);
      assert.equal(logic.applyTaskEvent(table, event, data), changed);
      if (changed) {
        const task = table[id];
        assert.deepEqual({state: task.state, percent: task.percent, stage: task.stage,
                          error: task.error}, expected);
      } else {
        assert.equal(JSON.stringify(table), before);
      }
    });
  }

  await t.test('a finished task takes no further events', () => {
    const table = tasks();
    assert.ok(logic.applyTaskEvent(table, 'tessel.activity.completed', {task: {taskId: 7}}));
    assert.equal(logic.applyTaskEvent(table, 'tessel.activity.progress',
                                      {task: {taskId: 7, percentComplete: 0.1}}), false);
    assert.equal(table['7'].percent, 100);
  });
});

test('lookupText', async (t) => {
  const strings = {webui: {hello: 'Hallo {0}', nested: {deep: 'tief'}, notText: 5}};
  const builtIn = {webui: {hello: 'Hello {0}', only: 'built in', notText: 'English'}};
  const cases = [
    ['the locale wins', 'webui.hello', ['Ann'], 'Hallo Ann'],
    ['nested keys', 'webui.nested.deep', [], 'tief'],
    ['a missing key falls back to English', 'webui.only', [], 'built in'],
    ['a value that is not text falls back', 'webui.notText', [], 'English'],
    ['an unknown key shows itself', 'webui.none', [], 'webui.none'],
    ['a missing argument leaves its place', 'webui.hello', [], 'Hallo {0}'],
    ['arguments are not read as patterns', 'webui.hello', ['{0}<b>'], 'Hallo {0}<b>'],
    ['inherited names are not keys', 'webui.constructor', [], 'webui.constructor'],
  ];
  for (const [name, key, args, expected] of cases) {
    await t.test(name, () => assert.equal(logic.lookupText(strings, builtIn, key, ...args),
                                          expected));
  }
  await t.test('no locale strings', () =>
    assert.equal(logic.lookupText(null, builtIn, 'webui.hello', 'Bo'), 'Hello Bo'));
});

test('viewEnabled: only a present, disabled flag hides a view', () => {
  const flags = {'webui.releaseNotes': false, 'webui.reportProblem': true};
  assert.equal(logic.viewEnabled(flags, 'webui.releaseNotes'), false);
  assert.equal(logic.viewEnabled(flags, 'webui.reportProblem'), true);
  assert.equal(logic.viewEnabled(flags, 'webui.appUpdate'), true);
  assert.equal(logic.viewEnabled(null, 'webui.appUpdate'), true);
});

test('product records', async (t) => {
  const installed = [[1, true], ['3', true], [' 2 ', true], [0, false], ['0', false], [-1, false],
                     ['-1', false], ['1.5', false], ['yes', false], [true, false],
                     [undefined, false]];
  for (const [value, expected] of installed) {
    await t.test('install_state ' + JSON.stringify(value), () =>
      assert.equal(logic.isInstalled({install_state: value}), expected));
  }
  for (const [value, expected] of [[true, true], ['true', true], ['1', true], [1, true],
                                   ['false', false], ['0', false], [0, false], ['', false],
                                   [2, false], [undefined, false]]) {
    await t.test('update_available_flag ' + JSON.stringify(value), () =>
      assert.equal(logic.hasUpdate({update_available_flag: value}), expected));
  }
  const names = [[{display_name: 'Shown', name: 'n', identifier: 'i'}, 'Shown'],
                 [{display_name: '', name: 'n', identifier: 'i'}, 'n'],
                 [{display_name: 3, identifier: 'i'}, 'i'], [{}, ''], [null, '']];
  for (const [record, expected] of names) {
    await t.test('name of ' + JSON.stringify(record), () =>
      assert.equal(logic.displayName(record), expected));
  }
});

test('every language carries the same texts', () => {
  const fs = require('node:fs');
  const folder = path.join(__dirname, '../../translations');
  const keysOf = (o, prefix) => Object.keys(o).flatMap((k) =>
    o[k] !== null && typeof o[k] === 'object' ? keysOf(o[k], prefix + k + '.') : [prefix + k]);
  const files = fs.readdirSync(folder).filter((f) => /^qva_.*\.json$/.test(f));
  assert.ok(files.length >= 2, files.join());
  const english = keysOf(JSON.parse(fs.readFileSync(path.join(folder, 'qva_en_US.json'))), '');
  assert.ok(english.includes('webui.product.install'));
  for (const file of files) {
    const keys = keysOf(JSON.parse(fs.readFileSync(path.join(folder, file))), '');
    assert.deepEqual(keys.slice().sort(), english.slice().sort(), file);
  }
});
