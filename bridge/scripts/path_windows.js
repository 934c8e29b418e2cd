// The path facility: how paths are written on this platform.
(function () {
  'use strict';
  Object.defineProperty(window.__FENMAR_BRIDGE__.plugins, 'path', {
    value: Object.freeze({ sep: '\\', delimiter: ';' }),
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
