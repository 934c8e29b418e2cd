// The event facility: lets the page's event library drop the handler of a listener that the
// host has already forgotten.
(function () {
  'use strict';
  const bridge = window.__FENMAR_BRIDGE__;
  const hasOwn = Object.prototype.hasOwnProperty;
  const apply = Reflect.apply;
  // Only own entries of the registry count: the names are the page's (see the event delivery).
  function own(table, name) {
    return table !== null && typeof table === 'object' && apply(hasOwn, table, [name]) ? table[name] : undefined;
  }
  // Drops the handler of a listener, nothing more.
  function unregisterListener(event, eventId) {
    const entry = own(own(window.__internal_unstable_listeners_object_id__, event), eventId);
    if (!entry) return;
    bridge.unregisterCallback(entry.handlerId);
  }
  Object.defineProperty(window, '__FENMAR_EVENT_INTERNALS__', {
    value: Object.freeze({ unregisterListener: unregisterListener }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
