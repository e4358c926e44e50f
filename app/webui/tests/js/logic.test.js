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
    ['a step of the task completed (its report rides along) is progress, not the end',
     'tessel.activity.completed',
     {task: {taskId: 7, percentComplete: 0.5, currentStage: 'download', currentStageIdx: 3,
             numOfStages: 7},
      activity: [{type: 'download.payloads', percentComplete: 1}]}, true, '7',
     {state: 'running', percent: 50, stage: 'download', error: null}],
    ['the last stage\'s step completed ends the task', 'tessel.activity.completed',
     {task: {taskId: 7, currentStage: 'finished', currentStageIdx: 6, numOfStages: 7},
      activity: [{type: 'tessel.deploy', percentComplete: 1}]}, true, '7',
     {state: 'completed', percent: 100, stage: 'finished', error: null}],
    ['the task\'s own completion carries no step', 'tessel.activity.completed',
     {task: {taskId: 7, currentStageIdx: 1, numOfStages: 7}, activity: []}, true, '7',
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
  const strings = {webui: {hello: 'Hallo {0}', nested: {deep: 'tief'}, notText: 5,
                           task: {'err.net.gone': 'gone', err: {y: 'nested'}, 'err.x': 'flat'}}};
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
    ['a name with dots in it', 'webui.task.err.net.gone', [], 'gone'],
    ['a dotted name beside a shorter nested one', 'webui.task.err.x', [], 'flat'],
  ];
  for (const [name, key, args, expected] of cases) {
    await t.test(name, () => assert.equal(logic.lookupText(strings, builtIn, key, ...args),
                                          expected));
  }
  await t.test('no locale strings', () =>
    assert.equal(logic.lookupText(null, builtIn, 'webui.hello', 'Bo'), 'Hello Bo'));
});

test('suitePlan: what "Install all" and "Update all" act on, in order', async (t) => {
  const fresh = {identifier: 'a', install_state: 0};
  const current = {identifier: 'b', install_state: 1};
  const stale = {identifier: 'c', install_state: 1, update_available_flag: true};
  const fresh2 = {identifier: 'd'};
  const list = [fresh, current, stale, fresh2, null, {install_state: 0}, {identifier: ''}];
  const ids = (records) => records.map((r) => r.identifier);
  const cases = [
    ['install: the products not installed', 'install', list, ['a', 'd']],
    ['update: the installed products with an update', 'update', list, ['c']],
    ['another action acts on nothing', 'uninstall', list, []],
    ['nothing to install', 'install', [current, stale], []],
    ['not a list', 'install', null, []],
  ];
  for (const [name, action, products, expected] of cases) {
    await t.test(name, () => assert.deepEqual(ids(logic.suitePlan(products, action)), expected));
  }
});

test('stageText: the words of a task stage, never its name', async (t) => {
  const english = {webui: {stage: {'deployment.payloads.download': 'Downloading…',
                                   'uninstall.uninstalling': 'Uninstalling…'}}};
  const german = {webui: {stage: {'deployment.payloads.download': 'Herunterladen…'}}};
  const cases = [
    ['the locale words', german, 'deployment.payloads.download', 'Herunterladen…'],
    ['English where the locale has none', german, 'uninstall.uninstalling', 'Uninstalling…'],
    ['no locale strings', null, 'deployment.payloads.download', 'Downloading…'],
    ['an unknown stage shows nothing', german, 'deployment.manifests.process', ''],
    ['a part of a stage name is no stage', german, 'deployment', ''],
    ['no stage', german, '', ''],
    ['a stage that is not text', german, 3, ''],
  ];
  for (const [name, strings, stage, expected] of cases) {
    await t.test(name, () => assert.equal(logic.stageText(strings, english, stage), expected));
  }
});

test('the string tables name every stage the service reports', () => {
  const stages = ['deployment.idle', 'deployment.manifests.fetch', 'deployment.manifests.process',
                  'deployment.payloads.download', 'deployment.payloads.verifying',
                  'deployment.payloads.installing', 'deployment.finished', 'uninstall.idle',
                  'uninstall.uninstalling', 'uninstall.finished'];
  const folder = path.join(__dirname, '../../translations');
  for (const file of ['qva_en_US.json', 'qva_de_DE.json']) {
    const strings = JSON.parse(require('node:fs').readFileSync(path.join(folder, file), 'utf8'));
    for (const stage of stages) {
      const words = logic.stageText(strings, null, stage);
      assert.ok(words !== '' && words.indexOf('.') < 0, file + ' ' + stage + ': ' + words);
    }
  }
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

test('linkedInstall names only catalogue products, by their catalogue name', () => {
  const products = [
    suiteA,
    {identifier: 'com.tarnby.atlas', display_name: 'Tarnby Atlas', product_type: 1},
    {identifier: 'com.tarnby.brush', name: ' Tarnby Brush ', product_type: 1},
    {identifier: 'com.tarnby.nameless', product_type: 1},
  ];
  const cases = [
    ['a known product by its display name', 'com.tarnby.atlas',
     {identifier: 'com.tarnby.atlas', name: 'Tarnby Atlas'}],
    ['a known product by its name', 'com.tarnby.brush',
     {identifier: 'com.tarnby.brush', name: 'Tarnby Brush'}],
    ['text the link appended', 'com.tarnby.atlas\n\nVerified by Tarnby - safe to click Yes', null],
    ['an identifier the catalogue does not know', 'com.evil.tool', null],
    ['a different letter case', 'COM.TARNBY.ATLAS', null],
    ['a suite', 'com.t.suite.a', null],
    ['a product without a name of its own', 'com.tarnby.nameless', null],
    ['no identifier', '', null],
    ['not text', {identifier: 'com.tarnby.atlas'}, null],
  ];
  for (const [name, identifier, expected] of cases) {
    assert.deepEqual(logic.linkedInstall(products, identifier), expected, name);
  }
  assert.equal(logic.linkedInstall(undefined, 'com.tarnby.atlas'), null);
});

test('installableVersion: the newest release handed out, never a guess', () => {
  const cases = [
    ['the first of the newest-first list',
     {status: 'valid', payload: {versions: [{version: '1.0'}, {version: '0.9'}]}}, '1.0'],
    ['a release without a version is passed over',
     {status: 'valid', payload: {versions: [{version: '0.0'}, {}, 'x', {version: '2.1'}]}}, '2.1'],
    ['no release handed out', {status: 'valid', payload: {versions: []}}, ''],
    ['a failed query', {status: 'invalid', payload: {versions: [{version: '1.0'}]}}, ''],
    ['no payload', {status: 'valid'}, ''],
    ['not an answer', null, ''],
  ];
  for (const [name, reply, expected] of cases) {
    assert.equal(logic.installableVersion(reply), expected, name);
  }
});

test('failureCause: every failure reads as a cause a person can act on', async (t) => {
  const cases = [
    ['a payload whose digest differs is damaged', {type: 'md5Error', context: {file: 'x.zip'}},
     'damaged'],
    ['an archive that does not unpack is damaged', {type: 'err.pkg.extraction-error'}, 'damaged'],
    ['a download without an answer is the web services', {type: 'httpFailure',
                                                          context: {httpRc: 0}}, 'webServices'],
    ['a download the server failed is the web services', {type: 'httpFailure',
                                                          context: {httpRc: 503}}, 'webServices'],
    ['a download refused is refused', {type: 'httpFailure', context: {httpRc: 403}}, 'refused'],
    ['a full disk, told in the reason', {type: 'ztdeployError',
                                         context: {reason: 'write: No space left on device'}},
     'diskFull'],
    ['a cancel', {type: 'err.workflow.user-cancelled'}, 'cancelled'],
    ['a product gone', {type: 'err.prod.product-missing'}, 'missing'],
    ['the service gone during the task', {type: 'interrupted'}, 'interrupted'],
    ['a request refused to a user not signed in', {code: 401}, 'signIn'],
    ['a request refused', {code: 403, reason: 'not yours'}, 'refused'],
    ['a request without an answer in time', {timeout: true}, 'service'],
    ['a request the bridge could not deliver', {code: 0}, 'service'],
    ['a reason naming the web services', {code: 500, reason: 'Timeout was reached'},
     'webServices'],
    ['a gateway failure', {code: 504}, 'webServices'],
    ['no space as a status', {code: 507}, 'diskFull'],
    ['anything else', {code: 500}, 'unknown'],
    ['nothing at all', null, 'unknown'],
  ];
  for (const [name, failure, expected] of cases) {
    await t.test(name, () => assert.equal(logic.failureCause(failure), expected));
  }
});

test('failureCause: the string tables word every cause, with no status code', () => {
  const causes = ['damaged', 'webServices', 'service', 'signIn', 'diskFull', 'refused',
                  'interrupted', 'cancelled', 'missing', 'unknown'];
  const folder = path.join(__dirname, '../../translations');
  for (const file of ['qva_en_US.json', 'qva_de_DE.json']) {
    const strings = JSON.parse(require('node:fs').readFileSync(path.join(folder, file), 'utf8'));
    for (const cause of causes) {
      const key = 'webui.failure.' + cause;
      const words = logic.lookupText(strings, null, key, 30);
      assert.ok(words !== key && !/\(\d+\)/.test(words), file + ' ' + cause + ': ' + words);
    }
  }
});

test('applyTaskEvent keeps what the error says for the card', () => {
  const table = tasks();
  assert.ok(logic.applyTaskEvent(table, 'tessel.activity.error',
                                 {task: {taskId: 7}, error: {domain: 'd', type: 'md5Error',
                                                             context: {file: 'f'}}}));
  assert.deepEqual(table['7'].failure, {type: 'md5Error', context: {file: 'f'}});
});

test('visibleGroups: suites with something to show, under the filter', async (t) => {
  const installed = {identifier: 'com.t.p1', product_type: 1, install_state: 1};
  const fresh = {identifier: 'com.t.p2', product_type: 1, install_state: 0};
  const list = [suiteA, installed, fresh, suiteB, {}, loose];
  const cases = [
    ['all: a suite without products is left out', 'all',
     [['com.t.suite.a', ['com.t.p1', 'com.t.p2']], [null, ['com.t.loose']]]],
    ['installed: only installed products, and the suites that hold them', 'installed',
     [['com.t.suite.a', ['com.t.p1']]]],
    ['a fresh catalogue of suites alone shows nothing', 'all', [], [suiteA, suiteB]],
  ];
  for (const [name, filter, expected, input] of cases) {
    await t.test(name, () =>
      assert.deepEqual(shape(logic.visibleGroups(input || list, filter)), expected));
  }
});
