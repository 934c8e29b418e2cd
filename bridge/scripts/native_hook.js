// The native message hook. The transport keeps its own reference to the message handler
// and never goes through this global, so replacing it changes nothing for the bridge.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function postMessage(message) {
        post(String(message));
      },
    }),
    writable: false,
    enumerable: false,
    configurable: true,
  });
})();
