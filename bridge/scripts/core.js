// The bridge core. The page's client library calls invoke(); the host answers through
// runCallback() and delivers events through the event delivery function.
(function () {
  'use strict';
  const bridge = window.__FENMAR_BRIDGE__;

  function define(target, name, value) {
    Object.defineProperty(target, name, {
      value: value,
      writable: false,
      enumerable: true,
      configurable: false,
    });
  }

  function deepFreeze(value) {
    if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const key of Object.getOwnPropertyNames(value)) deepFreeze(value[key]);
    }
    return value;
  }

  if (@@FREEZE_PROTOTYPE@@) Object.freeze(Object.prototype);

  const pattern = deepFreeze({ pattern: 'brownfield' });
  define(bridge, '__FENMAR_PATTERN__', pattern);

  define(bridge, 'ipc', Object.freeze(function ipc(message) {
    if (pattern.pattern === 'brownfield') {
      bridge.postMessage(message);
      return;
    }
    console.error('[fenmar] unknown bridge pattern: ' + pattern.pattern);
  }));

  // Custom protocols of the host: "<name>://localhost/", or "http://<name>.localhost/" where the
  // web view serves them as names below localhost.
  const SUBDOMAIN_PROTOCOLS = @@SUBDOMAIN_PROTOCOLS@@;
  define(bridge, 'convertFileSrc', function convertFileSrc(filePath, protocol) {
    const scheme = protocol === undefined ? 'asset' : String(protocol);
    if (SUBDOMAIN_PROTOCOLS) return 'http://' + scheme + '.localhost/' + encodeURIComponent(filePath);
    return scheme + '://localhost/' + encodeURIComponent(filePath);
  });

  const callbacks = new Map();
  const random = new Uint32Array(1);
  function nextId() {
    let id;
    do {
      window.crypto.getRandomValues(random);
      id = random[0];
    } while (callbacks.has(id));
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function transformCallback(callback, once) {
    const id = nextId();
    callbacks.set(id, function (data) {
      if (once) unregisterCallback(id);
      if (typeof callback === 'function') return callback(data);
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
      return;
    }
    console.warn('[fenmar] no callback with id ' + id + ': the page was probably reloaded ' +
      'while the host was still working on a call, and its answer arrived too late');
  }

  define(bridge, 'transformCallback', transformCallback);
  define(bridge, 'unregisterCallback', unregisterCallback);
  define(bridge, 'runCallback', runCallback);
  define(bridge, 'callbacks', callbacks);

  // Calls made before `ipc` exists wait here and go out in order once it appears.
  const queue = [];
  let waiting = false;
  function whenReady(action) {
    if (bridge.ipc) {
      action();
      return;
    }
    queue.push(action);
    if (waiting) return;
    waiting = true;
    const timer = setInterval(function () {
      if (!bridge.ipc) return;
      clearInterval(timer);
      waiting = false;
      for (const queued of queue.splice(0)) queued();
    }, 50);
  }

  define(bridge, 'invoke', function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      const callback = transformCallback(function (result) {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback(function (failure) {
        reject(failure);
        unregisterCallback(callback);
      }, true);
      whenReady(function () {
        bridge.ipc({ cmd: cmd, callback: callback, error: error, payload: payload, options: options });
      });
    });
  });

  // The host calls this with one event and the ids of this page's listeners that it matches.
  // Every handler gets the same record, its `id` set to that handler's listener first. The
  // registry is keyed by names the page chose: only own entries count, so that a name such as
  // "__proto__" or "constructor" finds nothing it did not register.
  const hasOwn = Object.prototype.hasOwnProperty;
  const apply = Reflect.apply;
  function own(table, name) {
    return table !== null && typeof table === 'object' && apply(hasOwn, table, [name]) ? table[name] : undefined;
  }
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function (eventData, ids) {
      const listeners = own(window.__internal_unstable_listeners_object_id__, eventData.event);
      if (!listeners) return;
      for (const id of ids) {
        const listener = own(listeners, id);
        if (!listener) continue;
        eventData.id = id;
        runCallback(listener.handlerId, eventData);
      }
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
