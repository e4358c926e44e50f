// The application's page: products grouped by suite, their tasks, sign-in, preferences and the
// service's state. Everything outside reaches the document as text (textContent), never as HTML.
(function () {
  'use strict';

  var logic = window.VeltroLogic;

  // English texts, used for every key the locale strings do not hold.
  var BUILT_IN = {webui: {
    loading: 'Loading…',
    status: {
      starting: 'Starting…',
      connected: 'Connected.',
      failed: 'The application did not take the start-up ({0}).'
    },
    title: 'Veltro App',
    filter: {all: 'All', installed: 'Installed'},
    error: {
      noService: 'Tarnby Service is not responding.',
      products: 'The product list could not be loaded.',
      tryAgain: 'Try again',
      repair: 'Repair service',
      installer: 'The installer could not be started.',
      request: 'The request failed ({0}).',
      openUrl: 'The page could not be opened: {0}',
      signInFirst: 'Sign in to install, update or remove products.',
      task: {
        unknown: 'The task failed.',
        'err.workflow.user-cancelled': 'The task was cancelled.',
        'err.pkg.extraction-error': 'The downloaded package could not be unpacked.',
        'err.prod.product-missing': 'The product is no longer available.',
        'err.net.connection': 'The download was interrupted.'
      }
    },
    banner: {
      noInternet: 'You are offline. Products cannot be installed or updated until the connection returns.',
      serviceDown: 'Tarnby Service stopped responding.',
      repairing: 'Repairing Tarnby Service…'
    },
    product: {
      version: 'Version {0}',
      installed: 'Installed',
      notInstalled: 'Not installed',
      updateAvailable: 'Update available: {0}',
      install: 'Install',
      update: 'Update',
      uninstall: 'Uninstall',
      cancel: 'Cancel',
      installSuite: 'Install all',
      updateSuite: 'Update all',
      suiteProgress: 'Product {0} of {1}',
      queuedInstall: 'Waiting to install…',
      queuedUpdate: 'Waiting to update…',
      otherProducts: 'Other products',
      progress: '{0} %',
      stage: '{0}',
      completed: 'Done',
      aborted: 'Cancelled',
      empty: 'No products to show.',
      unknown: 'A link asked to show a product that is not in the catalogue.',
      retry: 'Retry',
      starting: 'Starting…'
    },
    confirm: {
      uninstall: 'Uninstall {0}? Its files are removed from this computer.',
      running: 'Close these applications before installing {0}: {1}. Continue anyway?',
      installContent: 'A link opened outside this application asks to install {0}. Install it?',
      unknownContent: 'A link asked to install a product that is not in the catalogue. ' +
          'Nothing was installed.',
      browserSignIn: 'A link asks to sign in with your web browser. Open the sign-in page in ' +
          'your browser?',
      quit: 'A task is still running. Quit anyway?',
      yes: 'Continue',
      no: 'Cancel',
      ok: 'OK'
    },
    account: {
      signIn: 'Sign in',
      signOut: 'Sign out',
      cancel: 'Cancel',
      failed: 'Signing in failed. Try again.',
      browserWait: 'Continue signing in in your web browser.',
      noHandler: 'No application opens qvapp: links on this computer, so your browser cannot ' +
          'bring the sign-in back. When your browser ends on an address that starts with ' +
          'qvapp:, copy it and run: veltro-app \'<that address>\''
    },
    menu: {
      checkUpdates: 'Check for updates',
      checking: 'Checking…',
      upToDate: 'Up to date',
      updatesFound: 'Updates available: {0}',
      checkFailed: 'The update check did not finish.',
      preferences: 'Preferences',
      about: 'About',
      releaseNotes: 'Release notes',
      reportProblem: 'Report a problem',
      appUpdate: 'Install application update',
      close: 'Close',
      checkFailedWhy: 'The update check did not finish: {0}'
    },
    prefs: {
      language: 'Language',
      frequency: 'Check for updates',
      hourly: 'Every hour',
      daily: 'Every day',
      weekly: 'Every week',
      manually: 'Manually',
      frequencyMachine: 'Tarnby Service checks at this frequency for everyone on this computer.',
      frequencyOwn: 'An administrator sets how often Tarnby Service checks for everyone; ' +
          'this choice sets how often this application checks.',
      languageFailed: 'The language could not be loaded.'
    },
    stage: {
      'deployment.idle': 'Waiting…',
      'deployment.manifests.fetch': 'Looking up the release…',
      'deployment.manifests.process': 'Preparing…',
      'deployment.payloads.download': 'Downloading…',
      'deployment.payloads.verifying': 'Checking the download…',
      'deployment.payloads.installing': 'Installing…',
      'deployment.finished': 'Finishing…',
      'uninstall.idle': 'Waiting…',
      'uninstall.uninstalling': 'Uninstalling…',
      'uninstall.finished': 'Finishing…'
    },
    about: {version: 'Version {0}'},
    report: {
      message: 'What went wrong?',
      email: 'E-mail (optional)',
      send: 'Send',
      saved: 'The report was saved on your desktop as {0}. To send it, attach that file to a ' +
          'message to Tarnby support.'
    },
    update: {
      ready: 'A new version of Veltro App is ready to install.',
      finishing: 'The update is installed when Veltro App closes.'
    },
    // Why something failed, by the cause logic.failureCause finds: never a bare status code.
    failure: {
      damaged: 'The download arrived damaged, so nothing was installed. Try again.',
      webServices: 'The web services did not answer. Check the internet connection and try again.',
      service: 'Tarnby Service did not answer within {0} seconds.',
      signIn: 'Sign in to install, update or remove products.',
      diskFull: 'There is not enough free disk space. Free some space and try again.',
      refused: 'Tarnby Service refused the request.',
      interrupted: 'The task stopped when Tarnby Service stopped. Try again.',
      cancelled: 'The task was cancelled.',
      missing: 'The product is no longer available.',
      unknown: 'The task did not finish. Try again.'
    }
  }};

  var LANGUAGES = [['en_US', 'English'], ['de_DE', 'Deutsch']];
  var FREQUENCIES = ['manually', 'hourly', 'daily', 'weekly'];
  var FREQUENCY_PREF = 'zta.updates.frequency';
  var FREQUENCY_DEFAULT = 'manually';
  // Written by the application when a check it asked for was accepted, in seconds since 1970.
  var LAST_CHECKED_PREF = 'zta.updates.lastCheckedTime';
  // The period of the application's own check, in seconds; "manually" has none.
  var FREQUENCY_SECONDS = {hourly: 3600, daily: 86400, weekly: 604800};
  // A check that did not start is tried again after this (or the period, when shorter).
  var CHECK_RETRY_SECONDS = 900;
  var FLAG_VIEWS = {releaseNotes: 'webui.releaseNotes', reportProblem: 'webui.reportProblem',
                    appUpdate: 'webui.appUpdate'};
  var SIGN_IN_HOST = 'zta.login';
  // The service's announcements that the product list changed: an installer registered a
  // product, the helper removed one, an update check tagged updates.
  var PRODUCT_CHANGES = ['tessel.product.installation.registered', 'tessel.product.uninstalled',
                         'tessel.product.updates-available'];
  var RELEASE_NOTES_URL = 'https://www.tarnby.com/veltro/release-notes';
  // What the error report says of itself; the user's own words go in its description.
  var REPORT_MESSAGE = 'Problem reported from the application window';

  var state = {
    strings: null,
    flags: {},
    version: '',
    products: [],
    filter: 'all',
    // The product a link asked to show, until its card is on the page.
    shownProduct: '',
    revealPending: false,
    tasks: {},
    eventStreamRequestId: 0,
    account: null,
    signInShown: false,
    online: true,
    serviceUp: true,
    repairing: false,
    selfUpdateReady: false,
    // The update check the person asked for: '', 'checking', 'upToDate', 'updates', 'failed'.
    check: '',
    checkCount: 0,
    frequency: FREQUENCY_DEFAULT,
    // By identifier, what an Install would put on the computer ('' for no release); a product
    // not yet asked about is missing.
    installable: {},
    lastChecked: 0,
    view: 'loading',
    dialog: '',
    startup: 'starting',
    startupError: ''
  };

  function text(key) {
    var args = [state.strings, BUILT_IN, 'webui.' + key];
    return logic.lookupText.apply(null, args.concat(Array.prototype.slice.call(arguments, 1)));
  }

  function el(tag, className, content) {
    var node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (content !== undefined && content !== null) {
      node.textContent = String(content);
    }
    return node;
  }

  function button(label, onClick, className) {
    var node = el('button', className, label);
    node.type = 'button';
    // A property, not a listener: a redraw that keeps the button hands it the new handler.
    node.onclick = onClick;
    return node;
  }

  // ---- redrawing in place -----------------------------------------------------------------

  // Events redraw parts of the page several times a second while a person may be pressing one
  // of their buttons; a button replaced between the press and the release loses the click. A
  // part is therefore drawn afresh into a detached element and the page's nodes brought in line
  // with it: a node that stays the same kind of thing, in the same place among its siblings, is
  // kept (with its focus and press), and only what differs changes.

  // What makes an element the same thing in a new drawing: its tag and whichever of these it
  // has; '' for a text node or an element with none of them, which match by position.
  function patchKey(node) {
    if (node.nodeType !== 1) {
      return '';
    }
    var key = [node.id, node.dataset.identifier, node.dataset.suite, node.dataset.action,
               node.dataset.source].join('|');
    return key === '||||' ? '' : node.nodeName + '|' + key;
  }

  function patchChildren(shown, wanted) {
    var keyed = {};
    for (var child = shown.firstChild; child; child = child.nextSibling) {
      var key = patchKey(child);
      if (key && !Object.prototype.hasOwnProperty.call(keyed, key)) {
        keyed[key] = child;
      }
    }
    // Nodes before `next` are placed; from `next` on they are the old ones not yet matched.
    var next = shown.firstChild;
    Array.prototype.slice.call(wanted.childNodes).forEach(function (node) {
      var key = patchKey(node);
      var match = null;
      if (key) {
        match = Object.prototype.hasOwnProperty.call(keyed, key) ? keyed[key] : null;
        delete keyed[key];
      } else if (next && !patchKey(next) && next.nodeType === node.nodeType &&
                 next.nodeName === node.nodeName) {
        match = next;
      }
      if (!match) {
        shown.insertBefore(node, next);
        return;
      }
      if (match === next) {
        next = next.nextSibling;
      } else {
        shown.insertBefore(match, next);
      }
      patchNode(match, node);
    });
    while (next) {
      var after = next.nextSibling;
      shown.removeChild(next);
      next = after;
    }
  }

  function patchNode(shown, wanted) {
    if (shown.nodeType !== 1) {
      if (shown.nodeValue !== wanted.nodeValue) {
        shown.nodeValue = wanted.nodeValue;
      }
      return;
    }
    // An image's source is in its key, and its own error handler may have replaced it since.
    if (shown.nodeName === 'IMG') {
      return;
    }
    var i;
    for (i = shown.attributes.length - 1; i >= 0; --i) {
      var name = shown.attributes[i].name;
      if (name !== 'style' && !wanted.hasAttribute(name)) {
        shown.removeAttribute(name);
      }
    }
    for (i = 0; i < wanted.attributes.length; ++i) {
      var attribute = wanted.attributes[i];
      if (attribute.name !== 'style' && shown.getAttribute(attribute.name) !== attribute.value) {
        shown.setAttribute(attribute.name, attribute.value);
      }
    }
    // The page's policy refuses a style attribute written as text; its properties are allowed.
    if (shown.style.cssText !== wanted.style.cssText) {
      shown.style.cssText = wanted.style.cssText;
    }
    shown.onclick = wanted.onclick;
    patchChildren(shown, wanted);
  }

  // Runs draw(), which fills parts[name] from empty, and brings the page's part in line with it.
  function redraw(name, draw) {
    var shown = parts[name];
    parts[name] = document.createElement(shown.nodeName);
    try {
      draw();
      patchChildren(shown, parts[name]);
    } finally {
      parts[name] = shown;
    }
  }

  // Every request has a deadline: a part of the system that does not answer is named, not waited
  // for. The client preferences may shorten them (tests, slow machines may lengthen them).
  var REQUEST_DEADLINE_SECONDS = 30;
  var REQUEST_DEADLINE_PREF = 'app.request.deadline';
  var CHECK_DEADLINE_SECONDS = 120;
  var CHECK_DEADLINE_PREF = 'app.check.deadline';
  // How long the service has to answer the question whether it answers at all.
  var PROBE_DEADLINE_SECONDS = 5;

  // A client preference's value: the set arrives as {"values": [{"key", "type", "value"}]}.
  function clientPreference(name) {
    var values = isObject(state.prefs) && Array.isArray(state.prefs.values) ?
        state.prefs.values : [];
    var found = values.filter(function (entry) {
      return isObject(entry) && entry.key === name;
    })[0];
    return found ? found.value : undefined;
  }

  function deadlineSeconds(name, fallback) {
    var value = clientPreference(name);
    value = typeof value === 'string' ? Number(value) : value;
    return typeof value === 'number' && isFinite(value) && value > 0 ? value : fallback;
  }

  // The reason a refusal gives ({"error": text} or {"message": text}), or ''.
  function reasonOf(reply) {
    if (!isObject(reply)) {
      return '';
    }
    var reason = [reply.error, reply.message, reply.reason].filter(function (r) {
      return typeof r === 'string' && r !== '';
    })[0];
    return reason || '';
  }

  // Resolves with the reply; rejects with a failure: {code, reason} for a refusal, {timeout,
  // seconds} for no answer within the deadline.
  function request(method, path, data, seconds) {
    var deadline = seconds || deadlineSeconds(REQUEST_DEADLINE_PREF, REQUEST_DEADLINE_SECONDS);
    return new Promise(function (resolve, reject) {
      var settled = false;
      var timer = setTimeout(function () {
        settled = true;
        reject({timeout: true, seconds: deadline, path: path});
      }, deadline * 1000);
      function settle() {
        if (settled) {
          return false;
        }
        settled = true;
        clearTimeout(timer);
        return true;
      }
      sx_api.router.makeRequest({path: '/sx_api/' + path, method: method, data: data,
                                 success: function (reply) {
                                   if (settle()) {
                                     resolve(reply);
                                   }
                                 },
                                 failure: function (code, reply) {
                                   if (settle()) {
                                     reject({code: code, reason: reasonOf(reply)});
                                   }
                                 }});
    });
  }

  function action(name, data, seconds) {
    return request('POST', 'action/' + name, data || {}, seconds);
  }

  // A request without an answer in time: the service is asked whether it answers at all. When
  // it does, it was waiting for the web services; the failure then names them.
  function whoDidNotAnswer(failure) {
    if (!isObject(failure) || !failure.timeout) {
      return Promise.resolve(failure);
    }
    // The product list is the service's own answer (the page's status is the application's).
    return request('GET', 'products', undefined, PROBE_DEADLINE_SECONDS).then(function () {
      return {code: 504, reason: '', seconds: failure.seconds};
    }, function () {
      return failure;
    });
  }

  // The words of a failure, in the page's language.
  function failureText(failure) {
    var cause = logic.failureCause(failure);
    if (cause === 'unknown' && isObject(failure) && typeof failure.type === 'string') {
      // A task error the tables word on its own.
      var key = 'webui.error.task.' + failure.type;
      var found = logic.lookupText(state.strings, BUILT_IN, key);
      if (found !== key) {
        return found;
      }
    }
    var words = text('failure.' + cause, isObject(failure) && failure.seconds ?
        failure.seconds : deadlineSeconds(REQUEST_DEADLINE_PREF, REQUEST_DEADLINE_SECONDS));
    var reason = isObject(failure) && typeof failure.reason === 'string' ? failure.reason : '';
    return (cause === 'refused' || cause === 'unknown') && reason ? words + ' ' + reason : words;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // ---- the page's frame -------------------------------------------------------------------

  var root = document.getElementById('application-manager');
  var parts = {};

  function buildFrame() {
    root.textContent = '';
    parts.header = el('header', 'app-header');
    parts.title = el('h1', 'app-title');
    parts.title.id = 'app-name';
    parts.account = el('div', 'account');
    parts.menu = el('nav', 'menu');
    parts.header.appendChild(parts.title);
    parts.header.appendChild(parts.menu);
    // What concerns the list sits above it; the header keeps room for the account.
    parts.toolbar = el('div', 'toolbar');
    parts.filter = el('div', 'filter');
    parts.check = el('div', 'check');
    parts.toolbar.appendChild(parts.filter);
    parts.toolbar.appendChild(parts.check);
    parts.header.appendChild(parts.account);
    parts.banners = el('div', 'banners');
    parts.notice = el('div', 'notice');
    parts.main = el('main', 'content');
    parts.signIn = el('div', 'signin-panel');
    parts.signIn.id = 'signin-panel';
    parts.signIn.hidden = true;
    parts.dialog = el('div', 'dialog-layer');
    parts.dialog.hidden = true;
    parts.footer = el('footer', 'app-footer');
    parts.version = el('span', 'app-version');
    parts.version.id = 'app-version';
    parts.status = el('span', 'app-status');
    parts.status.id = 'status';
    parts.footer.appendChild(parts.version);
    parts.footer.appendChild(parts.status);
    [parts.header, parts.banners, parts.notice, parts.toolbar, parts.main, parts.footer,
     parts.signIn, parts.dialog].forEach(function (node) {
      root.appendChild(node);
    });
  }

  function renderAll() {
    document.title = text('title');
    parts.title.textContent = text('title');
    renderFilter();
    renderMenu();
    renderAccount();
    renderBanners();
    renderMain();
    renderFooter();
  }

  // The footer: the version and how the start-up went.
  function renderFooter() {
    parts.version.textContent = state.version ? text('about.version', state.version) : '';
    parts.status.textContent = state.startup === 'connected' ? text('status.connected') :
        state.startup === 'failed' ? text('status.failed', state.startupError) :
                                     text('status.starting');
  }

  // Builds a part again only when what it shows changed: a click whose press and release
  // straddle a render would otherwise reach a button that is gone.
  function renderPart(node, shown, build) {
    var key = JSON.stringify(shown);
    if (node.renderedAs === key) {
      return;
    }
    node.renderedAs = key;
    node.textContent = '';
    build();
  }

  function renderFilter() {
    renderPart(parts.filter, [state.filter, text('filter.all'), text('filter.installed')],
               buildFilter);
  }

  function buildFilter() {
    ['all', 'installed'].forEach(function (name) {
      var b = button(text('filter.' + name), function () {
        state.filter = name;
        renderFilter();
        renderMain();
      }, state.filter === name ? 'filter-on' : 'secondary');
      b.dataset.filter = name;
      parts.filter.appendChild(b);
    });
  }

  function renderMenu() {
    var notes = logic.viewEnabled(state.flags, FLAG_VIEWS.releaseNotes);
    var report = logic.viewEnabled(state.flags, FLAG_VIEWS.reportProblem);
    renderPart(parts.check, [text('menu.checkUpdates'), state.check, state.checkCount,
                             checkResultText()], buildCheck);
    renderPart(parts.menu, [text('menu.preferences'), text('menu.about'),
                            notes && text('menu.releaseNotes'),
                            report && text('menu.reportProblem')], function () {
      buildMenu(notes, report);
    });
  }

  function checkResultText() {
    switch (state.check) {
      case 'checking': return text('menu.checking');
      case 'upToDate': return text('menu.upToDate');
      case 'updates': return text('menu.updatesFound', state.checkCount);
      case 'failed': return state.checkFailure ?
          text('menu.checkFailedWhy', failureText(state.checkFailure)) : text('menu.checkFailed');
      default: return '';
    }
  }

  function buildCheck() {
    var result = checkResultText();
    if (result) {
      var note = el('span', 'check-result', result);
      note.id = 'check-result';
      note.setAttribute('role', 'status');
      parts.check.appendChild(note);
    }
    var check = button(text('menu.checkUpdates'), checkForUpdates, 'secondary');
    check.id = 'check-updates';
    check.disabled = state.check === 'checking';
    parts.check.appendChild(check);
  }

  function buildMenu(notes, report) {
    var prefs = button(text('menu.preferences'), showPreferences, 'secondary');
    prefs.dataset.view = 'preferences';
    parts.menu.appendChild(prefs);
    parts.menu.appendChild(button(text('menu.about'), showAbout, 'secondary'));
    if (notes) {
      var notesButton = button(text('menu.releaseNotes'), function () {
        action('openurl', {url: RELEASE_NOTES_URL}).catch(function (failure) {
          if (failure.reason) {
            showNotice(text('error.openUrl', failure.reason));
          } else {
            showRequestError(failure);
          }
        });
      }, 'secondary');
      notesButton.dataset.view = 'releaseNotes';
      parts.menu.appendChild(notesButton);
    }
    if (report) {
      var reportButton = button(text('menu.reportProblem'), showReportProblem, 'secondary');
      reportButton.dataset.view = 'reportProblem';
      parts.menu.appendChild(reportButton);
    }
  }

  function accountEmail(account) {
    if (!isObject(account)) {
      return '';
    }
    var email = typeof account.email === 'string' ? account.email : account.useracct_email;
    return typeof email === 'string' ? email : '';
  }

  function accountName(account) {
    var name = isObject(account) ?
        (typeof account.fullname === 'string' ? account.fullname : account.useracct_fullname) : '';
    return typeof name === 'string' ? name.trim() : '';
  }

  // The account by its name when the service knows one, its address otherwise.
  function renderAccount() {
    var email = accountEmail(state.account);
    var name = accountName(state.account);
    renderPart(parts.account,
               [email, name, text(email ? 'account.signOut' : 'account.signIn')], function () {
      buildAccount(email, name);
    });
  }

  function buildAccount(email, name) {
    if (email) {
      var who = el('span', 'account-name', name || email);
      who.id = 'account-name';
      who.title = email;
      parts.account.appendChild(who);
      parts.account.appendChild(button(text('account.signOut'), signOut, 'secondary'));
    } else {
      var signIn = button(text('account.signIn'), showSignIn);
      signIn.id = 'sign-in';
      parts.account.appendChild(signIn);
    }
  }

  function renderBanners() {
    redraw('banners', drawBanners);
  }

  function drawBanners() {
    if (!state.online) {
      var offline = el('div', 'banner banner-offline', text('banner.noInternet'));
      offline.id = 'banner-offline';
      parts.banners.appendChild(offline);
    }
    // A prepared update of the application is offered where it is seen, not in the crowded header.
    if (state.selfUpdateReady && logic.viewEnabled(state.flags, FLAG_VIEWS.appUpdate)) {
      var ready = el('div', 'banner banner-update');
      ready.id = 'banner-update';
      ready.appendChild(el('span', null, text('update.ready')));
      var update = button(text('menu.appUpdate'), finishSelfUpdate);
      update.dataset.view = 'appUpdate';
      ready.appendChild(update);
      parts.banners.appendChild(ready);
    }
    if (!state.serviceUp) {
      var down = el('div', 'banner banner-service');
      down.id = 'banner-service';
      down.appendChild(el('span', null, text(state.repairing ? 'banner.repairing' :
                                                                'banner.serviceDown')));
      var repair = button(text('error.repair'), repairService);
      repair.id = 'banner-repair';
      repair.disabled = state.repairing;
      down.appendChild(repair);
      parts.banners.appendChild(down);
    }
  }

  // A notice is a failure unless it says it is a success ('success').
  function showNotice(message, kind) {
    state.noticeText = message || '';
    parts.notice.textContent = '';
    if (message) {
      var line = el('div', kind === 'success' ? 'notice-line notice-success' : 'notice-line',
                    message);
      parts.notice.appendChild(line);
      parts.notice.appendChild(button('×', function () {
        showNotice('');
      }, 'secondary notice-close'));
    }
    // The sign-in view lies over the page: it moves so as not to cover the notice.
    if (state.signInShown && !signInSuspended) {
      request('PUT', 'viewhost', {identifier: SIGN_IN_HOST, placement: signInPlacement()})
          .catch(function () {});
    }
  }

  function showRequestError(failure) {
    whoDidNotAnswer(failure).then(function (named) {
      showNotice(failureText(named));
    });
  }

  // ---- main views -------------------------------------------------------------------------

  function renderMain() {
    redraw('main', drawMain);
  }

  function drawMain() {
    if (state.view === 'loading') {
      parts.main.appendChild(el('p', 'loading', text('loading')));
    } else if (state.view === 'error') {
      renderErrorView();
    } else {
      renderProducts();
    }
  }

  function renderErrorView() {
    var box = el('div', 'error-view');
    box.id = 'error-view';
    box.appendChild(el('p', null, state.errorText || text('error.noService')));
    var retry = button(text('error.tryAgain'), start);
    retry.id = 'try-again';
    var repair = button(text('error.repair'), repairService, 'secondary');
    repair.id = 'repair-service';
    box.appendChild(retry);
    box.appendChild(repair);
    parts.main.appendChild(box);
  }

  function renderProducts() {
    var groups = logic.visibleGroups(state.products, state.filter);
    var any = false;
    groups.forEach(function (group) {
      var shown = group.products;
      any = true;
      var section = el('section', 'suite');
      section.dataset.suite = group.suite ? String(group.suite.identifier || '') : '';
      var head = el('div', 'suite-head');
      head.appendChild(el('h2', 'suite-name', group.suite ?
          logic.displayName(group.suite) : text('product.otherProducts')));
      if (group.suite) {
        head.appendChild(taskArea(group.suite, 'suite', group.all.some(logic.hasUpdate)));
      }
      section.appendChild(head);
      var grid = el('div', 'grid');
      shown.forEach(function (record) {
        grid.appendChild(productCard(record));
      });
      section.appendChild(grid);
      parts.main.appendChild(section);
    });
    if (!any) {
      parts.main.appendChild(el('p', 'empty', text('product.empty')));
    }
  }

  // A link asked to show a product: the whole catalogue is shown, the card marked and scrolled
  // to, once the catalogue is there (a link that started the application comes before it).
  function onShowProductRequest(data) {
    var identifier = isObject(data) && typeof data.identifier === 'string' ? data.identifier : '';
    if (!identifier) {
      return;
    }
    state.shownProduct = identifier;
    state.revealPending = true;
    if (state.filter !== 'all') {
      state.filter = 'all';
      renderFilter();
    }
    renderMain();
    revealProduct();
  }

  function revealProduct() {
    if (!state.revealPending || state.view !== 'products') {
      return;
    }
    state.revealPending = false;
    var card = Array.prototype.filter.call(parts.main.querySelectorAll('.card'), function (c) {
      return c.dataset.identifier === state.shownProduct;
    })[0];
    if (!card) {
      state.shownProduct = '';
      renderMain();
      showNotice(text('product.unknown'));
      return;
    }
    card.scrollIntoView({block: 'center'});
    card.focus({preventScroll: true});
  }

  function thumbnail(record) {
    var img = document.createElement('img');
    img.className = 'thumb';
    img.alt = '';
    var fallback = 'assets/grid_item_fallback.png';
    var named = typeof record.identifier === 'string' && record.identifier;
    // A redraw keeps the image shown while this stays the same.
    img.dataset.source = named ? 'media:' + record.identifier : 'fallback';
    if (named) {
      img.addEventListener('error', function onError() {
        img.removeEventListener('error', onError);
        img.src = fallback;
      });
      img.src = sx_api.baseUrl + '/media?name=' + encodeURIComponent(record.identifier);
    } else {
      img.src = fallback;
    }
    return img;
  }

  function productCard(record) {
    var card = el('div', 'card');
    card.dataset.identifier = String(record.identifier || '');
    if (state.shownProduct && record.identifier === state.shownProduct) {
      card.classList.add('card-shown');
      card.tabIndex = -1;
    }
    card.appendChild(thumbnail(record));
    card.appendChild(el('div', 'card-name', logic.displayName(record)));
    // Installed, the record's version is what is there; not installed, what Install would bring,
    // which the catalogue's own version may not be (a release not handed out yet).
    // The line is kept while the answer is awaited, so that nothing under it moves when it comes
    // (a click on the moving Install button would land beside it).
    var version = logic.isInstalled(record) ? record.version : state.installable[record.identifier];
    var known = version !== undefined && version !== null && version !== '';
    card.appendChild(el('div', 'card-version',
                        known ? text('product.version', String(version)) : '\u00a0'));
    card.appendChild(el('div', 'card-state', logic.isInstalled(record) ?
        text('product.installed') : text('product.notInstalled')));
    if (logic.hasUpdate(record)) {
      card.appendChild(el('div', 'card-update', text('product.updateAvailable',
                                                     String(record.update_mf_version || ''))));
    }
    card.appendChild(taskArea(record, 'product'));
    return card;
  }

  function taskFor(record) {
    var found = null;
    Object.keys(state.tasks).forEach(function (id) {
      var task = state.tasks[id];
      if (task.identifier === record.identifier && (task.state === 'running' || !found)) {
        found = task;
      }
    });
    return found;
  }

  // The buttons of a product or suite, or the bar of its running task.
  function taskArea(record, type, suiteHasUpdate) {
    var area = el('div', 'task-area');
    var task = taskFor(record);
    if (task && task.state === 'running') {
      var bar = el('div', 'progress');
      var fill = el('div', 'progress-fill');
      fill.style.width = task.percent + '%';
      bar.appendChild(fill);
      area.appendChild(bar);
      var label = el('div', 'progress-label', text('product.progress', task.percent));
      label.dataset.taskId = String(task.taskId);
      area.appendChild(label);
      var stage = task.stage === STARTING ? text('product.starting') :
          logic.stageText(state.strings, BUILT_IN, task.stage);
      if (stage) {
        area.appendChild(el('div', 'progress-stage', text('product.stage', stage)));
      }
      var cancel = button(text('product.cancel'), function () {
        cancelTask(task);
      }, 'secondary');
      cancel.dataset.action = 'cancel';
      area.appendChild(cancel);
      return area;
    }
    if (task && task.state === 'error') {
      var why = el('div', 'task-error', failureText(task.failure || {type: task.error}));
      why.setAttribute('role', 'alert');
      area.appendChild(why);
      if (type === 'product' && task.failure && logic.failureCause(task.failure) !== 'signIn') {
        area.appendChild(actionButton(text('product.retry'), task.action, record, type, 'retry'));
      }
    } else if (task && task.state === 'aborted') {
      area.appendChild(el('div', 'task-note', text('product.aborted')));
    }
    var installed = logic.isInstalled(record);
    if (type === 'suite') {
      var queue = suiteQueues[record.identifier];
      if (queue) {
        area.appendChild(el('div', 'task-note suite-progress',
                            text('product.suiteProgress', queue.done + 1, queue.total)));
        return area;
      }
      // Nothing to install: no button that would do nothing.
      if (logic.suitePlan(suiteProducts(record), 'install').length > 0) {
        area.appendChild(suiteButton(text('product.installSuite'), 'install', record));
      }
      if (suiteHasUpdate) {
        area.appendChild(suiteButton(text('product.updateSuite'), 'update', record));
      }
      return area;
    }
    // A product that a suite's action will reach waits its turn: no action of its own.
    var queuedAction = suiteActionWaitingFor(record);
    if (queuedAction) {
      area.appendChild(el('div', 'task-note task-queued',
                          text(queuedAction === 'update' ? 'product.queuedUpdate' :
                                                           'product.queuedInstall')));
      return area;
    }
    if (!installed) {
      area.appendChild(actionButton(text('product.install'), 'install', record, type));
    } else {
      if (logic.hasUpdate(record)) {
        area.appendChild(actionButton(text('product.update'), 'update', record, type));
      }
      var remove = button(text('product.uninstall'), function () {
        confirmDialog(text('confirm.uninstall', logic.displayName(record)))
            .then(function (yes) {
              if (yes) {
                startTask('uninstall', record, type);
              }
            });
      }, 'secondary');
      remove.dataset.action = 'uninstall';
      area.appendChild(remove);
    }
    return area;
  }

  // ---- a suite's products one after another ------------------------------------------------

  // Running suite actions by suite identifier: {action, products still to start, the task
  // that runs, how many ended, how many in all}. Each product goes through the card's own
  // action, so that its card shows its progress; a product that fails or is cancelled stops
  // the rest.
  var suiteQueues = {};

  // The action of the suite queue that has yet to start the product's own task; null when none.
  function suiteActionWaitingFor(record) {
    var found = null;
    Object.keys(suiteQueues).some(function (suiteId) {
      var queue = suiteQueues[suiteId];
      var waits = (queue.taskId === null && queue.current &&
                   queue.current.identifier === record.identifier) ||
          queue.remaining.some(function (r) { return r.identifier === record.identifier; });
      if (waits) {
        found = queue.action;
      }
      return waits;
    });
    return found;
  }

  function suiteProducts(suite) {
    var group = logic.groupProductsBySuite(state.products).filter(function (g) {
      return g.suite && g.suite.identifier === suite.identifier;
    })[0];
    return group ? group.products : [];
  }

  function suiteButton(label, name, suite) {
    var b = button(label, function () {
      startSuite(name, suite);
    });
    b.dataset.action = name;
    return b;
  }

  function startSuite(name, suite) {
    var plan = logic.suitePlan(suiteProducts(suite), name);
    if (plan.length === 0 || suiteQueues[suite.identifier]) {
      return;
    }
    var check = name === 'install' ? runningCheck(suite) : Promise.resolve(true);
    check.then(function (yes) {
      if (!yes || suiteQueues[suite.identifier]) {
        return;
      }
      suiteQueues[suite.identifier] = {action: name, remaining: plan.slice(), taskId: null,
                                       done: 0, total: plan.length};
      nextOfSuite(suite.identifier);
    });
  }

  function nextOfSuite(suiteId) {
    var queue = suiteQueues[suiteId];
    if (!queue) {
      return;
    }
    var record = queue.remaining.shift();
    if (!record) {
      delete suiteQueues[suiteId];
      renderMain();
      return;
    }
    queue.taskId = null;
    queue.current = record;
    renderMain();
    startTask(queue.action, record, 'product').then(function (id) {
      if (id === null) {
        delete suiteQueues[suiteId];
        renderMain();
      } else {
        queue.taskId = id;
      }
    });
  }

  // After a task event: the suite whose running product ended goes on, or stops.
  function advanceSuites() {
    Object.keys(suiteQueues).forEach(function (suiteId) {
      var queue = suiteQueues[suiteId];
      var task = queue.taskId === null ? null : state.tasks[String(queue.taskId)];
      if (!task || task.state === 'running') {
        return;
      }
      queue.done += 1;
      if (task.state === 'completed') {
        nextOfSuite(suiteId);
      } else {
        delete suiteQueues[suiteId];
        renderMain();
      }
    });
  }

  // `dataAction` names the button for the page's tests where it differs from the action (a
  // Retry runs the failed action again).
  function actionButton(label, name, record, type, dataAction) {
    var b = button(label, function () {
      if (name === 'install') {
        installAfterCheck(record, type);
      } else {
        startTask(name, record, type);
      }
    });
    b.dataset.action = dataAction || name;
    return b;
  }

  // ---- tasks ------------------------------------------------------------------------------

  function runningApplicationNames(reply) {
    var list = Array.isArray(reply) ? reply : null;
    if (!list && isObject(reply)) {
      Object.keys(reply).some(function (key) {
        if (Array.isArray(reply[key])) {
          list = reply[key];
          return true;
        }
        return false;
      });
    }
    return (list || []).map(function (app) {
      return isObject(app) ? String(app.displayName || app.name || '') : '';
    }).filter(function (name, index, names) {
      return name !== '' && names.indexOf(name) === index;
    });
  }

  // Before an install, the host applications that are running are named; the user decides.
  function runningCheck(record) {
    return request('GET', 'runningapplications').then(runningApplicationNames, function () {
      return [];
    }).then(function (names) {
      if (names.length === 0) {
        return true;
      }
      return confirmDialog(text('confirm.running', logic.displayName(record),
                                names.join(', ')));
    });
  }

  // The card shows the install starting at once, while the running applications are asked.
  function installAfterCheck(record, type) {
    var key = beginTask('install', record, type);
    runningCheck(record).then(function (yes) {
      if (yes) {
        startTask('install', record, type, key);
      } else {
        delete state.tasks[key];
        renderMain();
      }
    });
  }

  // Events of tasks whose id the page has yet to hear: a short task can report its steps, even
  // its end, before the answer to its start comes back. They are kept while a start waits for
  // its answer and handed on, in order, once the answer names their task.
  var EARLY_TASK_EVENTS_KEPT = 200;
  var startsWaiting = 0;
  var earlyTaskEvents = [];

  function isTaskEvent(type) {
    return type.indexOf('tessel.activity.') === 0 || type === 'tessel.deploy.installer.ready';
  }

  // Whether the event was kept for a start still waiting for its answer.
  function keptForAStart(type, data) {
    var report = isObject(data) && isObject(data.task) ? data.task : null;
    if (startsWaiting === 0 || !report || typeof report.taskId !== 'number' ||
        state.tasks[String(report.taskId)]) {
      return false;
    }
    if (earlyTaskEvents.length === EARLY_TASK_EVENTS_KEPT) {
      earlyTaskEvents.shift();
    }
    earlyTaskEvents.push({taskId: report.taskId, type: type, data: data});
    return true;
  }

  function startAnswered(id) {
    startsWaiting -= 1;
    var early = earlyTaskEvents.filter(function (e) { return e.taskId === id; });
    earlyTaskEvents = startsWaiting === 0 ? [] : earlyTaskEvents.filter(function (e) {
      return e.taskId !== id;
    });
    if (early.length > 0) {
      // After the starter has taken the id (a suite's queue does so once the start resolves).
      setTimeout(function () {
        early.forEach(function (e) { onNotification(e.type, e.data); });
      }, 0);
    }
  }

  // The stage of a task the page asked for and the service has yet to number.
  var STARTING = 'starting';
  var startsMade = 0;

  // Shows the product's task starting, in place of what its card showed of an earlier one;
  // returns the key the task is kept under until the service gives its id.
  function beginTask(name, record, type) {
    Object.keys(state.tasks).forEach(function (id) {
      var task = state.tasks[id];
      if (task.identifier === record.identifier && task.state !== 'running') {
        delete state.tasks[id];
      }
    });
    startsMade += 1;
    var key = 'start-' + startsMade;
    state.tasks[key] = {taskId: null, identifier: record.identifier, action: name,
                        state: 'running', percent: 0, stage: STARTING, error: null,
                        failure: null};
    renderMain();
    return key;
  }

  function startFailed(key, failure) {
    var task = state.tasks[key];
    if (task) {
      task.state = 'error';
      task.error = 'start';
      task.failure = failure;
      renderMain();
    }
  }

  // Resolves to the task's id once it runs, or null when it did not start; the card shows the
  // start at once and, when it fails, why.
  function startTask(name, record, type, startKey) {
    var key = startKey || beginTask(name, record, type);
    var body = {eventStreamRequestId: state.eventStreamRequestId, action: name, type: type,
                item: record, params: {}};
    startsWaiting += 1;
    return action(name, body).then(function (reply) {
      var id = isObject(reply) ? reply.taskId : undefined;
      if (typeof id !== 'number' || id === -1) {
        startAnswered(null);
        startFailed(key, {code: 500, reason: reasonOf(reply)});
        return null;
      }
      delete state.tasks[key];
      state.tasks[String(id)] = {taskId: id, identifier: record.identifier, action: name,
                                 state: 'running', percent: 0, stage: STARTING, error: null,
                                 failure: null};
      startAnswered(id);
      renderMain();
      return id;
    }, function (failure) {
      startAnswered(null);
      // The service refuses product tasks to a user who has not signed in.
      if (!accountEmail(state.account) && !failure.timeout) {
        startFailed(key, {code: 401});
        return null;
      }
      return whoDidNotAnswer(failure).then(function (named) {
        startFailed(key, named);
        return null;
      });
    });
  }

  function cancelTask(task) {
    action('cancel', {taskIds: [task.taskId], eventStreamRequestId: state.eventStreamRequestId})
        .catch(showRequestError);
  }

  function runningTasks() {
    return Object.keys(state.tasks).filter(function (id) {
      return state.tasks[id].state === 'running';
    });
  }

  function onInstallerReady(data) {
    if (!isObject(data)) {
      return;
    }
    var report = isObject(data.task) ? data.task : null;
    if (!report || typeof report.taskId !== 'number' || !state.tasks[String(report.taskId)]) {
      return;
    }
    action('launchinstaller', {identifier: data.identifier, pathToInstaller: data.pathToInstaller})
        .catch(function (failure) {
          if (failure.code === 400 || failure.code === 404) {
            showNotice(text('error.installer'));
          } else {
            showRequestError(failure);
          }
        });
  }

  // ---- events from the service and the application ----------------------------------------

  function onNotification(type, data) {
    if (isTaskEvent(type) && keptForAStart(type, data)) {
      return;
    }
    if (type === 'tessel.eventstream.connected') {
      if (isObject(data) && typeof data.eventStreamRequestId === 'number') {
        state.eventStreamRequestId = data.eventStreamRequestId;
      }
      if (!state.serviceUp || state.repairing) {
        state.serviceUp = true;
        state.repairing = false;
        renderBanners();
      }
    } else if (type.indexOf('tessel.activity.') === 0) {
      if (logic.applyTaskEvent(state.tasks, type, data)) {
        renderMain();
        var ended = state.tasks[String(data.task.taskId)];
        if (ended && ended.state === 'completed') {
          loadProducts();
        }
        advanceSuites();
      }
    } else if (type === 'tessel.deploy.installer.ready') {
      onInstallerReady(data);
    } else if (type === 'ReloadProducts' || PRODUCT_CHANGES.indexOf(type) >= 0) {
      if (type === 'tessel.product.updates-available') {
        onCheckAnswer(type, data);
      }
      // The releases handed out may have changed with the list.
      state.installable = {};
      loadProducts();
    } else if (type === 'tessel.product.no-updates-available') {
      onCheckAnswer(type, data);
    } else if (type === 'tessel.error.service-disconnected') {
      // A service that answers while only the page's stream is gone (it was restarted) is not
      // down: the stream is registered anew without alarming anyone.
      if (!(isObject(data) && data.isServiceAvailable === true)) {
        state.serviceUp = false;
        renderBanners();
      }
      // The health check dropped the event stream; once the service answers again a new
      // start-up registers the page's stream anew.
      if (isObject(data) && data.isServiceAvailable === true) {
        reconnect();
      }
    } else if (type === 'tessel.accounts.login') {
      hideSignIn(false);
      forgetSignInFailures();
      loadAccount();
    } else if (type === 'tessel.accounts.logout') {
      loadAccount();
    } else if (type === 'zta.user.login.failed') {
      showNotice(text('account.failed'));
    } else if (type === 'va.user.login.browserWait') {
      // Without a handler of its redirect the browser cannot bring the sign-in back here.
      showNotice(text(isObject(data) && data.handlerMissing === true ? 'account.noHandler' :
                      'account.browserWait'));
    } else if (type === 'zta.app.open.about') {
      showAbout();
    } else if (type === 'zta.app.show.product') {
      onShowProductRequest(data);
    } else if (type === 'tessel.install-content.request') {
      onInstallContentRequest(data);
    } else if (type === 'va.user.login.browserAsk') {
      onBrowserSignInRequest();
    } else if (type === 'zt.tracked.status.update') {
      if (isObject(data) && data.identifier === 'internet') {
        setInternetStatus(data.status);
      }
    }
  }

  // Signed in, the cards and the notice no longer ask for it.
  function forgetSignInFailures() {
    Object.keys(state.tasks).forEach(function (id) {
      var task = state.tasks[id];
      if (task.state === 'error' && logic.failureCause(task.failure) === 'signIn') {
        delete state.tasks[id];
      }
    });
    if (state.noticeText === text('error.signInFirst')) {
      showNotice('');
    }
    renderMain();
  }

  // A qvapp link that any web page can open: install only what the user confirms.
  function onInstallContentRequest(data) {
    var identifier = '';
    if (isObject(data)) {
      // The application sends "contentIdentifier"; the older names are still read.
      identifier = ['contentIdentifier', 'identifier', 'package_identifier'].map(function (key) {
        return typeof data[key] === 'string' ? data[key] : '';
      }).filter(Boolean)[0] || '';
    }
    if (!identifier) {
      return;
    }
    // The catalogue names the product; an identifier it does not know is refused, and the
    // link's own text is never shown.
    var known = logic.linkedInstall(state.products, identifier);
    if (!known) {
      showNotice(text('confirm.unknownContent'));
      return;
    }
    confirmDialog(text('confirm.installContent', known.name)).then(function (yes) {
      if (yes) {
        startTask('install', {identifier: known.identifier, version_criteria: '*'}, 'product');
      }
    });
  }

  // A link asked to continue the sign-in in the web browser: only the person's yes opens it.
  function onBrowserSignInRequest() {
    confirmDialog(text('confirm.browserSignIn')).then(function (yes) {
      if (yes) {
        action('signInWithBrowser').catch(function () {});
      }
    });
  }

  // Tracked statuses: {"internet": {"status": "available" | "notAvailable" | ...}}; only a
  // status that says the connection is gone shows the banner.
  function onStatus(data) {
    if (!isObject(data) || !isObject(data.internet)) {
      return;
    }
    setInternetStatus(data.internet.status);
  }

  function setInternetStatus(status) {
    if (typeof status !== 'string') {
      return;
    }
    state.online = status !== 'notAvailable';
    renderBanners();
  }

  // ---- sign-in ----------------------------------------------------------------------------

  // The panel starts below the header, which wraps when the window is narrow, and below a
  // notice, which may say how to go on with the sign-in.
  function signInPlacement() {
    var above = Math.max(parts.header.getBoundingClientRect().bottom,
                         parts.notice.getBoundingClientRect().bottom);
    parts.signIn.style.top = Math.round(above + 16) + 'px';
    var r = parts.signIn.getBoundingClientRect();
    return {x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width),
            h: Math.round(r.height)};
  }

  function showSignIn() {
    parts.signIn.textContent = '';
    parts.signIn.hidden = false;
    var cancel = button(text('account.cancel'), function () {
      hideSignIn(true);
    }, 'secondary signin-cancel');
    cancel.id = 'signin-cancel';
    parts.signIn.appendChild(cancel);
    state.signInShown = true;
    request('POST', 'viewhost', {identifier: SIGN_IN_HOST, placement: signInPlacement()})
        .catch(function (code) {
          hideSignIn(false);
          showRequestError(code);
        });
  }

  function hideSignIn(cancelled) {
    if (!state.signInShown) {
      return;
    }
    state.signInShown = false;
    parts.signIn.hidden = true;
    request('PUT', 'viewhost', {identifier: SIGN_IN_HOST, hidden: true}).catch(function () {});
    if (cancelled) {
      action('refreshLoginPage').catch(function () {});
    }
  }

  window.addEventListener('resize', function () {
    if (state.signInShown) {
      request('PUT', 'viewhost', {identifier: SIGN_IN_HOST, placement: signInPlacement()})
          .catch(function () {});
    }
  });

  function signOut() {
    request('POST', 'auth/logout').then(loadAccount, showRequestError);
  }

  // ---- dialogs ----------------------------------------------------------------------------

  // One dialog at a time: a question that a newer dialog replaces counts as answered "no".
  var pendingAnswer = null;

  function settlePending(answer) {
    var settle = pendingAnswer;
    pendingAnswer = null;
    if (settle) {
      settle(answer);
    }
  }

  // The sign-in view is a native view over the page: a dialog would open beneath it, out of
  // reach. It steps aside while a dialog is open and comes back where it was.
  var signInSuspended = false;

  function suspendSignIn() {
    if (!state.signInShown || signInSuspended) {
      return;
    }
    signInSuspended = true;
    // Only aside: a half-done sign-in (its cookies) stays for when the dialog closes.
    request('PUT', 'viewhost', {identifier: SIGN_IN_HOST, hidden: true, keepSession: true})
        .catch(function () {});
  }

  function resumeSignIn() {
    if (!signInSuspended) {
      return;
    }
    signInSuspended = false;
    if (state.signInShown) {
      request('PUT', 'viewhost', {identifier: SIGN_IN_HOST, hidden: false,
                                  placement: signInPlacement()}).catch(function () {});
    }
  }

  function openDialog(build) {
    settlePending(false);
    state.dialog = '';
    parts.dialog.textContent = '';
    suspendSignIn();
    var box = el('div', 'dialog');
    box.setAttribute('role', 'dialog');
    parts.dialog.appendChild(box);
    parts.dialog.hidden = false;
    build(box);
    var first = box.querySelector('button, select, textarea, input');
    if (first) {
      first.focus();
    }
  }

  function closeDialog() {
    pendingAnswer = null;
    state.dialog = '';
    parts.dialog.hidden = true;
    parts.dialog.textContent = '';
    resumeSignIn();
  }

  // Escape always leads out: it answers an open question "no" and closes the dialog, or
  // else cancels the sign-in panel.
  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') {
      return;
    }
    if (!parts.dialog.hidden) {
      event.preventDefault();
      var settle = pendingAnswer;
      closeDialog();
      if (settle) {
        settle(false);
      }
    } else if (state.signInShown) {
      event.preventDefault();
      hideSignIn(true);
    }
  });

  function confirmDialog(message) {
    return new Promise(function (resolve) {
      openDialog(function (box) {
        pendingAnswer = resolve;
        box.appendChild(el('p', 'dialog-text', message));
        var row = el('div', 'dialog-buttons');
        var no = button(text('confirm.no'), function () {
          closeDialog();
          resolve(false);
        }, 'secondary');
        no.id = 'dialog-no';
        var yes = button(text('confirm.yes'), function () {
          closeDialog();
          resolve(true);
        });
        yes.id = 'dialog-yes';
        row.appendChild(no);
        row.appendChild(yes);
        box.appendChild(row);
      });
    });
  }

  function infoDialog(build) {
    openDialog(function (box) {
      build(box);
      var ok = button(text('menu.close'), closeDialog);
      ok.id = 'dialog-close';
      box.appendChild(ok);
    });
  }

  function showAbout() {
    infoDialog(function (box) {
      box.appendChild(el('h2', null, text('title')));
      box.appendChild(el('p', null, text('about.version', state.version)));
    });
  }

  // The page takes the new strings as it stands: no reload, the open dialog follows too.
  function switchLanguage(code) {
    action('loadLanguage', {language: code}).then(function (reply) {
      if (!isObject(reply) || reply.status !== 'success') {
        showNotice(text('prefs.languageFailed'));
        return null;
      }
      return loadStrings().then(function () {
        if (state.dialog === 'preferences') {
          showPreferences();
        }
      });
    }, showRequestError);
  }

  function finishSelfUpdate() {
    action('selfupdate', {type: 'FINISH'}).then(function () {
      showNotice(text('update.finishing'));
    }, showRequestError);
  }

  // A choice of one among a few, drawn as buttons: a list that needs no menu of the engine's
  // own, which does not open with the mouse in every desktop. Arrow keys move the choice.
  function choiceList(className, label, choices, onChoose) {
    var list = el('div', 'choice-list ' + className);
    list.setAttribute('role', 'radiogroup');
    list.setAttribute('aria-label', label);
    var buttons = choices.map(function (choice, index) {
      var b = button(choice[1], function () {
        choose(choice[0]);
        onChoose(choice[0]);
      }, 'choice');
      b.dataset.value = choice[0];
      b.setAttribute('role', 'radio');
      b.addEventListener('keydown', function (event) {
        var step = event.key === 'ArrowRight' || event.key === 'ArrowDown' ? 1 :
            event.key === 'ArrowLeft' || event.key === 'ArrowUp' ? -1 : 0;
        if (step) {
          event.preventDefault();
          var next = buttons[(index + step + buttons.length) % buttons.length];
          next.focus();
          next.click();
        }
      });
      list.appendChild(b);
      return b;
    });
    function choose(value) {
      list.dataset.chosen = value;
      buttons.forEach(function (b) {
        var on = b.dataset.value === value;
        b.setAttribute('aria-checked', on ? 'true' : 'false');
        b.className = on ? 'choice choice-on' : 'choice';
        b.tabIndex = on ? 0 : -1;
      });
    }
    list.choose = choose;
    return list;
  }

  function showPreferences() {
    infoDialog(function (box) {
      state.dialog = 'preferences';
      box.appendChild(el('h2', null, text('menu.preferences')));
      var language = choiceList('pref-language', text('prefs.language'), LANGUAGES,
                                switchLanguage);
      sx_api.locale.getLocale().then(function (reply) {
        // The locale is named "en-US"; the languages are "en_US".
        var current = isObject(reply) ? reply.locale || reply.language : reply;
        if (typeof current === 'string') {
          language.choose(current.replace('-', '_'));
        }
      }, function () {});
      var note = el('p', 'pref-frequency-note');
      var frequency = choiceList('pref-frequency', text('prefs.frequency'),
                                 FREQUENCIES.map(function (name) {
                                   return [name, text('prefs.' + name)];
                                 }), function (value) {
        chooseFrequency(value, note);
      });
      frequency.choose(state.frequency);
      request('GET', 'userprefs/' + FREQUENCY_PREF).then(function (reply) {
        var value = frequencyOf(isObject(reply) ? reply.value : reply);
        state.frequency = value;
        frequency.choose(value);
      }, function () {});
      box.appendChild(el('label', null, text('prefs.language')));
      box.appendChild(language);
      box.appendChild(el('label', null, text('prefs.frequency')));
      box.appendChild(frequency);
      box.appendChild(note);
    });
  }

  function frequencyOf(value) {
    return FREQUENCIES.indexOf(value) >= 0 ? value : FREQUENCY_DEFAULT;
  }

  // The choice is kept in the user's preferences and governs this application's own checks;
  // the service's check for the whole computer follows it only for a user who may set that.
  function chooseFrequency(value, note) {
    state.frequency = frequencyOf(value);
    scheduleOwnCheck();
    request('PUT', 'userprefs/' + FREQUENCY_PREF, {type: 'std::string', value: state.frequency})
        .catch(showRequestError);
    action('updatefrequency', {frequency: state.frequency}).then(function (reply) {
      var machine = isObject(reply) && reply.machine === true;
      note.textContent = text(machine ? 'prefs.frequencyMachine' : 'prefs.frequencyOwn');
    }, function () {
      note.textContent = text('prefs.frequencyOwn');
    });
  }

  // The application's own check, due one period after the last one it made.
  var ownCheckTimer = null;
  var SCHEDULED_CHECK_CONTEXT = 'scheduled';

  function scheduleOwnCheck() {
    if (ownCheckTimer !== null) {
      clearTimeout(ownCheckTimer);
      ownCheckTimer = null;
    }
    var period = FREQUENCY_SECONDS[state.frequency];
    if (!period) {
      return;
    }
    var due = state.lastChecked + period - Date.now() / 1000;
    // A last check in the future (the clock was set back) waits one period, no more.
    ownCheckTimer = setTimeout(runOwnCheck, Math.max(0, Math.min(due, period)) * 1000);
  }

  function checkAccepted() {
    state.lastChecked = Date.now() / 1000;
    scheduleOwnCheck();
  }

  function runOwnCheck() {
    ownCheckTimer = null;
    action('checkforupdates', {requestContext: SCHEDULED_CHECK_CONTEXT}).then(checkAccepted,
                                                                              function () {
      var period = FREQUENCY_SECONDS[state.frequency] || 0;
      state.lastChecked = Date.now() / 1000 - period + Math.min(CHECK_RETRY_SECONDS, period);
      scheduleOwnCheck();
    });
  }

  function showReportProblem() {
    infoDialog(function (box) {
      box.appendChild(el('h2', null, text('menu.reportProblem')));
      box.appendChild(el('label', null, text('report.message')));
      var message = el('textarea', 'report-message');
      box.appendChild(message);
      box.appendChild(el('label', null, text('report.email')));
      var email = el('input', 'report-email');
      email.type = 'email';
      box.appendChild(email);
      var send = button(text('report.send'), function () {
        send.disabled = true;
        action('reporterror', {message: REPORT_MESSAGE, description: message.value,
                               email: email.value}).then(function (reply) {
          closeDialog();
          var zip = isObject(reply) && typeof reply.zipFile === 'string' ? reply.zipFile : '';
          showNotice(text('report.saved', zip), 'success');
        }, function (code) {
          send.disabled = false;
          showRequestError(code);
        });
      });
      send.id = 'report-send';
      box.appendChild(send);
    });
  }

  // The action only starts the check; the service's answer comes as an event with the same
  // request context. A check that never answers does not keep the button locked.
  var CHECK_CONTEXT = 'user';
  var checkTimer = null;

  function setCheck(result, count, failure) {
    if (checkTimer !== null) {
      clearTimeout(checkTimer);
      checkTimer = null;
    }
    state.check = result;
    state.checkCount = count || 0;
    state.checkFailure = failure || null;
    renderMenu();
  }

  // A check without an answer in time says which part did not answer.
  function checkFailed(failure) {
    whoDidNotAnswer(failure).then(function (named) {
      setCheck('failed', 0, named);
    });
  }

  function checkForUpdates() {
    setCheck('checking');
    var seconds = deadlineSeconds(CHECK_DEADLINE_PREF, CHECK_DEADLINE_SECONDS);
    checkTimer = setTimeout(function () {
      checkTimer = null;
      if (state.check === 'checking') {
        checkFailed({timeout: true, seconds: seconds});
      }
    }, seconds * 1000);
    action('checkforupdates', {requestContext: CHECK_CONTEXT}).then(function () {
      checkAccepted();
      return loadProducts();
    }, function (failure) {
      if (state.check === 'checking') {
        checkFailed(failure);
      }
    });
  }

  // Products updated since the check found them: the count follows the list.
  function recountUpdates() {
    if (state.check !== 'updates') {
      return;
    }
    var count = state.products.filter(function (record) {
      return logic.isInstalled(record) && logic.hasUpdate(record);
    }).length;
    if (count !== state.checkCount) {
      state.check = count > 0 ? 'updates' : 'upToDate';
      state.checkCount = count;
      renderMenu();
    }
  }

  function onCheckAnswer(type, data) {
    if (state.check !== 'checking' || !isObject(data) || data.requestContext !== CHECK_CONTEXT) {
      return;
    }
    if (type === 'tessel.product.no-updates-available') {
      setCheck('upToDate');
    } else {
      setCheck('updates', Array.isArray(data.updates) ? data.updates.length : 0);
    }
  }

  // The helper repairs the service; the banner goes only when the service answers again
  // (its event stream connects), not because the repair was asked for.
  function repairService() {
    if (state.repairing) {
      return;
    }
    state.repairing = true;
    renderBanners();
    action('restartservice').catch(function (failure) {
      // The repair may outlast the deadline; only a refusal ends it here.
      if (failure.timeout) {
        return;
      }
      state.repairing = false;
      renderBanners();
      showRequestError(failure);
    });
  }

  // ---- loading ----------------------------------------------------------------------------

  function loadStrings() {
    return sx_api.locale.getStrings().then(function (strings) {
      state.strings = isObject(strings) ? strings : null;
      renderAll();
    }, function () {});
  }

  var reconnecting = false;

  // Events of the old stream are lost: its running tasks cannot be followed any more and end
  // as failed, so that the products offer their actions again.
  function reconnect() {
    if (reconnecting) {
      return;
    }
    reconnecting = true;
    action('appstartup', {enableDebugLogging: false, clientVersion: ZTClientVersion})
        .then(function () {
          runningTasks().forEach(function (id) {
            state.tasks[id].state = 'error';
            state.tasks[id].error = 'interrupted';
            state.tasks[id].failure = {type: 'interrupted'};
          });
          advanceSuites();
          return loadProducts();
        }, function () {}).then(function () {
          reconnecting = false;
        });
  }

  // One question at a time: each takes a thread of the application's actions while the web
  // services answer, and an Install pressed meanwhile must find one free.
  var installableAsked = [];
  var installableAsking = false;

  function loadInstallableVersions() {
    state.products.forEach(function (record) {
      var id = isObject(record) ? record.identifier : null;
      var asked = Object.prototype.hasOwnProperty.call(state.installable, id);
      if (typeof id !== 'string' || id === '' || logic.isSuite(record) ||
          logic.isInstalled(record) || asked) {
        return;
      }
      state.installable[id] = undefined;
      installableAsked.push(id);
    });
    askNextInstallable();
  }

  function askNextInstallable() {
    if (installableAsking || installableAsked.length === 0) {
      return;
    }
    var id = installableAsked.shift();
    installableAsking = true;
    action('productPackages', {productId: id}).then(function (reply) {
      state.installable[id] = logic.installableVersion(reply);
      renderMain();
    }, function () {
      // Asked again with the next list (after a sign-in, say).
      delete state.installable[id];
    }).then(function () {
      installableAsking = false;
      askNextInstallable();
    });
  }

  function loadProducts() {
    return request('GET', 'products').then(function (reply) {
      state.products = isObject(reply) && Array.isArray(reply.products) ? reply.products : [];
      state.view = 'products';
      recountUpdates();
      renderMain();
      loadInstallableVersions();
      revealProduct();
    }, function (failure) {
      state.view = 'error';
      state.errorText = failure.code === 500 ? text('error.products') : text('error.noService');
      renderMain();
    });
  }

  function loadAccount() {
    return request('GET', 'auth/session').then(function (reply) {
      state.account = isObject(reply) ? (isObject(reply.account) ? reply.account : reply) : null;
      renderAccount();
    }, function () {
      state.account = null;
      renderAccount();
    });
  }

  function optional(promise) {
    return promise.then(function (value) {
      return value;
    }, function () {
      return null;
    });
  }

  function versionText(initial) {
    var v = isObject(initial) ? initial.appVersion : null;
    if (!isObject(v)) {
      return '';
    }
    return [v.majorVersion, v.minorVersion, v.bugVersion, v.buildVersion].join('.');
  }

  function flagsOf(reply) {
    var flags = {};
    if (isObject(reply)) {
      Object.keys(reply).forEach(function (name) {
        var value = reply[name];
        flags[name] = isObject(value) ? value.enabled !== false : value !== false;
      });
    }
    return flags;
  }

  function start() {
    root.setAttribute('aria-busy', 'true');
    state.view = 'loading';
    state.startup = 'starting';
    renderMain();
    sx_api.initialState.get().then(function (initial) {
      state.version = versionText(initial);
      renderFooter();
      console.log('first page ready ' + state.version);
      return action('appstartup', {enableDebugLogging: false, clientVersion: ZTClientVersion})
          .then(function () {
            state.startup = 'connected';
          }, function (failure) {
            state.startup = 'failed';
            state.startupError = failureText(failure);
            throw failure;
          });
    }).then(function () {
      return Promise.all([
        optional(sx_api.locale.getStrings()), optional(sx_api.featureFlags.get()),
        optional(request('GET', 'userprefs')), optional(request('GET', 'status')),
        optional(action('selfupdate', {type: 'GET'}))
      ]);
    }).then(function (values) {
      state.strings = isObject(values[0]) ? values[0] : null;
      state.flags = flagsOf(values[1]);
      state.prefs = isObject(values[2]) ? values[2] : {};
      state.frequency = frequencyOf(clientPreference(FREQUENCY_PREF));
      var last = Number(clientPreference(LAST_CHECKED_PREF));
      state.lastChecked = isFinite(last) ? last : 0;
      scheduleOwnCheck();
      onStatus(values[3]);
      // The service's answer: {"updatePrepared": true, "info": {"installer"}} when one is ready.
      state.selfUpdateReady = isObject(values[4]) && values[4].updatePrepared === true;
      renderAll();
      return Promise.all([loadAccount(), loadProducts()]);
    }).then(function () {
      ZTClientMain.launch();
    }).catch(function (failure) {
      state.view = 'error';
      state.errorText = text('error.noService');
      console.log('start-up failed: ' + JSON.stringify(failure));
      renderAll();
    }).then(function () {
      root.setAttribute('aria-busy', 'false');
    });
  }

  // The window closes at once unless a task runs; then the user decides.
  function canClose() {
    if (runningTasks().length === 0) {
      return true;
    }
    return confirmDialog(text('confirm.quit'));
  }

  if (typeof sx_api !== 'object' || sx_api === null) {
    root.textContent = 'The native bridge is not available.';
    return;
  }
  buildFrame();
  sx_api.init();
  sx_api.closeHandler.setHandler(canClose);
  if (sx_api.notifier) {
    sx_api.notifier.addListener(onNotification);
  }
  renderAll();
  start();
}());
