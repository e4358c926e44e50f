// The application's first page: its localised name and its version from the native side, then
// the start-up announcement. The full web interface replaces it.
(function () {
  'use strict';

  function show(id, text) {
    var element = document.getElementById(id);
    if (element) {
      element.textContent = text;
    }
  }

  function versionText(state) {
    var v = state && state.appVersion;
    if (!v) {
      return '';
    }
    return [v.majorVersion, v.minorVersion, v.bugVersion, v.buildVersion].join('.');
  }

  function localisedName(strings) {
    var table = strings && strings.application;
    return table && typeof table.name === 'string' ? table.name : document.title;
  }

  function announceStartup() {
    sx_api.router.makeRequest({
      path: '/sx_api/action/appstartup',
      method: 'POST',
      data: {enableDebugLogging: false, clientVersion: '1.0'},
      success: function () {
        show('status', 'Connected.');
      },
      failure: function (code) {
        show('status', 'The application did not take the start-up (' + code + ').');
      }
    });
  }

  function start() {
    if (typeof sx_api !== 'object' || sx_api === null) {
      show('status', 'The native bridge is not available.');
      return;
    }
    sx_api.init();
    // Nothing on this page can be lost: it always lets the window close.
    sx_api.closeHandler.setHandler(function () {
      return true;
    });
    var name = sx_api.locale.getStrings().then(localisedName, function () {
      return document.title;
    });
    Promise.all([sx_api.initialState.get(), name]).then(function (values) {
      var version = versionText(values[0]);
      document.title = values[1];
      show('app-name', values[1]);
      show('app-version', 'Version ' + version);
      announceStartup();
      console.log('first page ready ' + version);
    }, function (code) {
      show('status', 'The native side did not answer (' + code + ').');
    });
  }

  start();
})();
