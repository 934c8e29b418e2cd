// The marker that tells the web application's client library it runs inside the desktop
// host, and the bridge object that every later script adds its members to.
(function () {
  'use strict';
  Object.defineProperty(window, 'isFenmarDesktop', {
    value: true,
    writable: false,
    enumerable: false,
    configurable: false,
  });
  if (!Object.prototype.hasOwnProperty.call(window, '__FENMAR_BRIDGE__')) {
    Object.defineProperty(window, '__FENMAR_BRIDGE__', {
      value: { plugins: {} },
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }
})();
