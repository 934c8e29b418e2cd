// The labels of the window and web view this page lives in.
(function () {
  'use strict';
  Object.defineProperty(window.__FENMAR_BRIDGE__, 'metadata', {
    value: Object.freeze({
      currentWindow: Object.freeze({ label: @@WINDOW_LABEL@@ }),
      currentWebview: Object.freeze({ label: @@WEBVIEW_LABEL@@ }),
    }),
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
