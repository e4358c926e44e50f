// The page's logic that needs no document: grouping the product list, following tasks through
// their events and looking up texts. Loaded as a classic script by the page and as a module by
// the logic tests.
(function (root, factory) {
  'use strict';
  var logic = factory();
  if (typeof module === 'object' && module.exports) {
    module.exports = logic;
  } else {
    root.VeltroLogic = logic;
  }
}(this, function () {
  'use strict';

  var TASK_EVENT_PREFIX = 'tessel.activity.';
  var TASK_STATES = {progress: 'running', completed: 'completed', error: 'error', aborted: 'aborted'};

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // A suite's "product_type" reads as the number 0; anything else, or nothing, is a product.
  function isSuite(record) {
    if (!isObject(record)) {
      return false;
    }
    var type = record.product_type;
    return type === 0 || (typeof type === 'string' && type.trim() !== '' && Number(type) === 0);
  }

  // "products" arrives flat: each suite record (or {} for products of no listed suite) heads the
  // products that follow it. Groups keep that order; entries that are not objects are dropped.
  function groupProductsBySuite(list) {
    var groups = [];
    var current = null;
    if (!Array.isArray(list)) {
      return groups;
    }
    list.forEach(function (record) {
      if (!isObject(record)) {
        return;
      }
      if (isSuite(record)) {
        current = {suite: record, products: []};
        groups.push(current);
      } else if (Object.keys(record).length === 0) {
        current = {suite: null, products: []};
        groups.push(current);
      } else {
        if (!current) {
          current = {suite: null, products: []};
          groups.push(current);
        }
        current.products.push(record);
      }
    });
    // Products of no listed suite may come in more than one headless group: show them as one.
    var other = null;
    var result = [];
    groups.forEach(function (group) {
      if (group.suite) {
        result.push(group);
      } else if (other) {
        other.products = other.products.concat(group.products);
      } else {
        other = group;
      }
    });
    if (other && other.products.length > 0) {
      result.push(other);
    }
    return result;
  }

  function whole(value) {
    if (typeof value === 'number') {
      return value;
    }
    return typeof value === 'string' && /^\s*-?\d+\s*$/.test(value) ? Number(value) : NaN;
  }

  // The catalogue's "install_state" (a number or its decimal text): above 0 is installed.
  function isInstalled(record) {
    return isObject(record) && whole(record.install_state) > 0;
  }

  // The service's records carry the flag as the text of its integer column ("1").
  function hasUpdate(record) {
    var flag = isObject(record) ? record.update_available_flag : undefined;
    return flag === true || flag === 'true' || flag === 1 || flag === '1';
  }

  function displayName(record) {
    if (!isObject(record)) {
      return '';
    }
    var names = [record.display_name, record.name, record.identifier];
    for (var i = 0; i < names.length; i++) {
      if (typeof names[i] === 'string' && names[i] !== '') {
        return names[i];
      }
    }
    return '';
  }

  // What a link's install request may name: a product of the catalogue, by its exact
  // identifier, with a name of its own to show. Null for anything else, so that no text the
  // link brought reaches the person.
  function linkedInstall(products, identifier) {
    if (!Array.isArray(products) || typeof identifier !== 'string' || identifier === '') {
      return null;
    }
    for (var i = 0; i < products.length; i++) {
      var record = products[i];
      if (isObject(record) && record.identifier === identifier && !isSuite(record)) {
        var names = [record.display_name, record.name];
        for (var n = 0; n < names.length; n++) {
          if (typeof names[n] === 'string' && names[n].trim() !== '') {
            return {identifier: identifier, name: names[n].trim()};
          }
        }
        return null;
      }
    }
    return null;
  }

  // The version an Install of a product puts on the computer: the newest release the package
  // service hands out ("productPackages" answers {"status": "valid", "payload": {"versions":
  // [{"version"}]}}, newest first). '' when the answer names none.
  function installableVersion(reply) {
    var payload = isObject(reply) && reply.status === 'valid' ? reply.payload : null;
    var versions = isObject(payload) && Array.isArray(payload.versions) ? payload.versions : [];
    for (var i = 0; i < versions.length; i++) {
      var version = isObject(versions[i]) ? versions[i].version : null;
      if (typeof version === 'string' && version !== '' && version !== '0.0') {
        return version;
      }
    }
    return '';
  }

  // Tasks the page started, keyed by task id. An event for a task the page does not follow, or
  // whose members have the wrong types, changes nothing; returns whether the task changed.
  function applyTaskEvent(tasks, eventName, data) {
    if (!isObject(tasks) || typeof eventName !== 'string' ||
        eventName.indexOf(TASK_EVENT_PREFIX) !== 0) {
      return false;
    }
    var state = TASK_STATES[eventName.substring(TASK_EVENT_PREFIX.length)];
    if (!state || !isObject(data) || !isObject(data.task)) {
      return false;
    }
    var report = data.task;
    // A step of the task (a payload's download) that completed reports under the task with its
    // own report in "activity", before the task's last stage; the task goes on, and may still fail
    // (a damaged download is found after its transfer completed). A completion of the task itself,
    // or of its last stage, ends it.
    if (state === 'completed' && Array.isArray(data.activity) && data.activity.length > 0 &&
        typeof report.currentStageIdx === 'number' && typeof report.numOfStages === 'number' &&
        report.currentStageIdx < report.numOfStages - 1) {
      state = 'running';
    }
    if (typeof report.taskId !== 'number' || !isFinite(report.taskId)) {
      return false;
    }
    var task = tasks[String(report.taskId)];
    if (!task || task.state !== 'running') {
      return false;
    }
    if (report.percentComplete !== undefined && typeof report.percentComplete !== 'number') {
      return false;
    }
    if (report.currentStage !== undefined && typeof report.currentStage !== 'string') {
      return false;
    }
    var error = null;
    if (state === 'error') {
      if (data.error !== undefined && !isObject(data.error)) {
        return false;
      }
      error = data.error && typeof data.error.type === 'string' ? data.error.type : 'unknown';
    }
    if (typeof report.percentComplete === 'number' && report.percentComplete >= 0) {
      task.percent = Math.min(100, Math.round(report.percentComplete * 100));
    }
    if (typeof report.currentStage === 'string') {
      task.stage = report.currentStage;
    }
    task.state = state;
    if (state === 'completed') {
      task.percent = 100;
    }
    task.error = error;
    task.failure = state === 'error' && isObject(data.error) ?
        {type: error, context: isObject(data.error.context) ? data.error.context : {}} : null;
    return true;
  }

  // Task error types that mean the download arrived damaged or does not unpack.
  var DAMAGED_TYPES = ['md5Error', 'err.pkg.extraction-error', 'err.pkg.general-validation-error',
                       'err.service.package-validation-error'];
  var NO_SPACE = /no space|ENOSPC|disk (is )?full|not enough (free )?(disk )?space/i;
  // What the service's words say when it could not reach the web services.
  var NO_WEB_SERVICES = /timed? ?out|timeout was reached|could not connect|couldn't connect|could not resolve|web services/i;

  // Why a task or a request failed, as one of the causes a person can act on: "damaged",
  // "webServices", "service", "signIn", "diskFull", "refused", "interrupted", "cancelled",
  // "missing", "unknown". `failure` is a task's error ({type, context}), a refused request
  // ({code, reason}) or a request that found no answer in time ({timeout: true}).
  function failureCause(failure) {
    if (!isObject(failure)) {
      return 'unknown';
    }
    if (failure.timeout) {
      return 'service';
    }
    var context = isObject(failure.context) ? failure.context : {};
    var reason = [failure.reason, context.reason, context.error].filter(function (r) {
      return typeof r === 'string';
    }).join(' ');
    if (NO_SPACE.test(reason)) {
      return 'diskFull';
    }
    var type = typeof failure.type === 'string' ? failure.type : '';
    if (type) {
      if (DAMAGED_TYPES.indexOf(type) >= 0) {
        return 'damaged';
      }
      if (type === 'httpFailure') {
        var rc = whole(context.httpRc);
        return rc === 401 || rc === 403 ? 'refused' : 'webServices';
      }
      var byType = {'err.workflow.user-cancelled': 'cancelled', 'err.prod.product-missing': 'missing',
                    'err.net.connection': 'webServices', interrupted: 'interrupted'};
      return Object.prototype.hasOwnProperty.call(byType, type) ? byType[type] :
          NO_WEB_SERVICES.test(reason) ? 'webServices' : 'unknown';
    }
    var code = whole(failure.code);
    if (failure.code === undefined || failure.code === null || code === 0) {
      return 'service';
    }
    if (code === 401) {
      return 'signIn';
    }
    if (code === 403) {
      return 'refused';
    }
    if (code === 507) {
      return 'diskFull';
    }
    if (code === 502 || code === 503 || code === 504 || NO_WEB_SERVICES.test(reason)) {
      return 'webServices';
    }
    return 'unknown';
  }

  // A text of the locale strings by dotted key, else the built-in English, else the key itself.
  // "{0}", "{1}" ... are replaced by the arguments that follow.
  function lookupText(strings, builtIn, key) {
    var pieces = String(key).split('.');
    // A table's names may hold dots themselves ("err.net.connection", the service's stage
    // names): at each level the longest name that is there is tried first.
    function find(value, from) {
      if (from === pieces.length) {
        return typeof value === 'string' ? value : undefined;
      }
      if (!isObject(value)) {
        return undefined;
      }
      for (var to = pieces.length; to > from; to--) {
        var name = pieces.slice(from, to).join('.');
        if (Object.prototype.hasOwnProperty.call(value, name)) {
          var found = find(value[name], to);
          if (found !== undefined) {
            return found;
          }
        }
      }
      return undefined;
    }
    var text = find(strings, 0);
    if (text === undefined) {
      text = find(builtIn, 0);
    }
    if (text === undefined) {
      text = String(key);
    }
    var args = Array.prototype.slice.call(arguments, 3);
    return text.replace(/\{(\d+)\}/g, function (whole, index) {
      return index < args.length ? String(args[index]) : whole;
    });
  }

  // The groups the page shows under a filter ("all", "installed"), each with the products it
  // shows: a suite with none of them is left out, since a heading and "Install all" over no
  // product mislead (a fresh catalogue may hold the suites before their products).
  function visibleGroups(list, filter) {
    var result = [];
    groupProductsBySuite(list).forEach(function (group) {
      var shown = group.products.filter(function (record) {
        return filter !== 'installed' || isInstalled(record);
      });
      if (shown.length > 0) {
        result.push({suite: group.suite, products: shown, all: group.products});
      }
    });
    return result;
  }

  // What "Install all" or "Update all" of a suite acts on, in the list's order: the products
  // not installed, or the installed ones with an update.
  function suitePlan(products, action) {
    if (!Array.isArray(products)) {
      return [];
    }
    return products.filter(function (record) {
      if (!isObject(record) || typeof record.identifier !== 'string' || !record.identifier) {
        return false;
      }
      if (action === 'install') {
        return !isInstalled(record);
      }
      if (action === 'update') {
        return isInstalled(record) && hasUpdate(record);
      }
      return false;
    });
  }

  // The words of a task's stage ("deployment.payloads.download"); empty for a stage that the
  // tables do not know, whose name is no word for a person.
  function stageText(strings, builtIn, stage) {
    if (typeof stage !== 'string' || stage === '') {
      return '';
    }
    var key = 'webui.stage.' + stage;
    var found = lookupText(strings, builtIn, key);
    return found === key ? '' : found;
  }

  // A feature flag hides its view only when it is present and false.
  function viewEnabled(flags, name) {
    return !(isObject(flags) && Object.prototype.hasOwnProperty.call(flags, name) &&
             flags[name] === false);
  }

  return {
    groupProductsBySuite: groupProductsBySuite,
    visibleGroups: visibleGroups,
    applyTaskEvent: applyTaskEvent,
    failureCause: failureCause,
    lookupText: lookupText,
    stageText: stageText,
    suitePlan: suitePlan,
    isSuite: isSuite,
    isInstalled: isInstalled,
    hasUpdate: hasUpdate,
    displayName: displayName,
    linkedInstall: linkedInstall,
    installableVersion: installableVersion,
    viewEnabled: viewEnabled
  };
}));
