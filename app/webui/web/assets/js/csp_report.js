// Loaded first, so that every blocked load or script of the page reaches the native log.
document.addEventListener('securitypolicyviolation', function (e) {
  console.log('CSP violation: ' + e.violatedDirective + ' blocked ' + (e.blockedURI || 'inline') +
              ' in ' + e.sourceFile + ':' + e.lineNumber);
});
