// The event facility: lets the page's event library drop the handler of a listener that the
// host has already forgotten.
(function () {
  'use strict';
  const bridge = window.__FENMAR_BRIDGE__;
  function unregisterListener(event, eventId) {
    const registry = window.__internal_unstable_listeners_object_id__;
    const listeners = registry && registry[event];
    const entry = listeners && listeners[eventId];
    if (!entry) return;
    delete listeners[eventId];
    bridge.unregisterCallback(entry.handlerId);
  }
  Object.defineProperty(window, '__FENMAR_EVENT_INTERNALS__', {
    value: Object.freeze({ unregisterListener: unregisterListener }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
