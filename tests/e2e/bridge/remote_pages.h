#pragma once
// Scenario pages of the bridge tests that the test origin serves at the application origin.
// Each reports its findings to /report with functions it took before anything else ran.

namespace fenmar::e2e::bridge_pages {

// What the page at the application origin sees of the bridge, and how its calls end.
inline constexpr const char* kSurface = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fenmar</title><script src="/report.js"></script></head>
<body><script>
(async function () {
  const out = { errors: [] };
  try {
    const b = window.__FENMAR_BRIDGE__;
    const describe = (object, name) => {
      const d = Object.getOwnPropertyDescriptor(object, name);
      return d ? { writable: !!d.writable, configurable: d.configurable, enumerable: d.enumerable, type: typeof d.value } : null;
    };
    out.marker = window.isFenmarDesktop;
    out.markerDescriptor = describe(window, 'isFenmarDesktop');
    out.bridgeDescriptor = describe(window, '__FENMAR_BRIDGE__');
    out.members = Object.getOwnPropertyNames(b).sort();
    out.memberDescriptors = {};
    for (const name of out.members) out.memberDescriptors[name] = describe(b, name);
    try { b.invoke = null; } catch (e) {}
    try { window.__FENMAR_BRIDGE__ = null; } catch (e) {}
    try { window.isFenmarDesktop = false; } catch (e) {}
    try { delete window.__FENMAR_BRIDGE__; } catch (e) {}
    out.afterWrites = { invoke: typeof b.invoke, bridge: typeof window.__FENMAR_BRIDGE__, marker: window.isFenmarDesktop };
    out.pattern = b.__FENMAR_PATTERN__.pattern;
    out.patternFrozen = Object.isFrozen(b.__FENMAR_PATTERN__);
    out.ipcFrozen = Object.isFrozen(b.ipc);
    out.metadata = b.metadata;
    out.path = b.plugins.path;
    out.internals = typeof (window.__FENMAR_EVENT_INTERNALS__ && window.__FENMAR_EVENT_INTERNALS__.unregisterListener);
    out.delivery = typeof window.__internal_unstable_listeners_function_id__;
    out.callbacksIsMap = b.callbacks instanceof Map;
    out.convert = b.convertFileSrc('plugin:event|listen', 'ipc');
    out.convertDefault = b.convertFileSrc('/a b');
    out.nativeHook = typeof (window.ipc && window.ipc.postMessage);
    out.calls = {};
    for (const cmd of ['plugin:event|listen', 'plugin:shell|open', 'plugin:updater|check',
                       'plugin:deep-link|get_current', 'greet', 'plugin:window|start_dragging']) {
      out.calls[cmd] = await b.invoke(cmd, {}).then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
    }
    const headers = { 'Content-Type': 'application/json', 'Fenmar-Callback': '1', 'Fenmar-Error': '2' };
    const noKey = await fetch('ipc://localhost/greet', { method: 'POST', headers: headers, body: '{}' });
    out.noKey = { outcome: noKey.headers.get('Fenmar-Response'), body: await noKey.text() };
    out.wrongKeyPost = await fetch('ipc://localhost/greet', {
      method: 'POST', headers: Object.assign({ 'Fenmar-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA' }, headers), body: '{}',
    }).then(async (r) => ({ answered: r.status + ' ' + (await r.text()) }), (e) => ({ failed: String(e) }));
    const get = await fetch('ipc://localhost/greet');
    out.get = { status: get.status, body: await get.text() };
  } catch (e) {
    out.errors.push(String((e && e.stack) || e));
  }
  report('surface', out);
})();
</script></body></html>)html";

// Every string value reachable from the page's globals (own properties, enumerable or not, a few
// levels deep), so that the test can look for the invoke key among them.
inline constexpr const char* kGlobals = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fenmar</title><script src="/report.js"></script></head>
<body><script>
(function () {
  const strings = new Set();
  const visited = new Set();
  let queue = [[window, 0]];
  let objects = 0;
  while (queue.length && objects < 20000) {
    const [object, depth] = queue.shift();
    if (visited.has(object)) continue;
    visited.add(object);
    objects++;
    let names = [];
    try { names = Reflect.ownKeys(object); } catch (e) { continue; }
    for (const name of names) {
      let d;
      try { d = Object.getOwnPropertyDescriptor(object, name); } catch (e) { continue; }
      if (!d || !('value' in d)) continue;
      const value = d.value;
      if (typeof value === 'string') strings.add(value.length > 200 ? value.slice(0, 200) : value);
      else if (value && (typeof value === 'object' || typeof value === 'function') && depth < 4) queue.push([value, depth + 1]);
    }
    const proto = Object.getPrototypeOf(object);
    if (proto && depth < 4) queue.push([proto, depth + 1]);
  }
  report('globals', { strings: Array.from(strings).filter((s) => s.length >= 8), objects: objects });
})();
</script></body></html>)html";

// Replaces every built-in the transport could call, and records what each replacement is
// given, before the page's first call. The calls then go out over the ipc scheme, or, when the
// page's content security policy blocks it, over the native message channel.
inline constexpr const char* kTamper = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fenmar</title></head>
<body><script>
(async function () {
  // Taken before anything is replaced: the recorder and the report use only these.
  const apply = Reflect.apply, construct = Reflect.construct, ownKeys = Reflect.ownKeys;
  const describe = Object.getOwnPropertyDescriptor;
  const defineProperty = Object.defineProperty, getPrototypeOf = Object.getPrototypeOf;
  const stringify = JSON.stringify, originalFetch = window.fetch, toStr = String;
  const headersEntries = Headers.prototype.entries, OriginalHeaders = Headers, isArray = Array.isArray;
  const join = Array.prototype.join;
  const seen = [];
  const hooked = [];
  let depthGuard = 0;
  // Appending by definition: an array's [[Set]] would run the index setters put up below.
  function append(array, value) {
    defineProperty(array, array.length, { value: value, writable: true, enumerable: true, configurable: true });
  }

  function text(value, depth) {
    if (typeof value === 'string') return value;
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return toStr(value);
    if (depth > 2) return '<deep>';
    const parts = [];
    try {
      if (value instanceof OriginalHeaders) {
        for (const [k, v] of apply(headersEntries, value, [])) append(parts, k + '=' + v);
      }
    } catch (e) {}
    let names = [];
    try { names = ownKeys(value); } catch (e) {}
    for (const name of names) {
      let d;
      try { d = describe(value, name); } catch (e) { continue; }
      if (d && 'value' in d && typeof d.value !== 'function') {
        append(parts, toStr(typeof name === 'symbol' ? 'symbol' : name) + '=' + text(d.value, depth + 1));
      }
    }
    return '{' + apply(join, parts, [',']) + '}';
  }

  function note(where, thisValue, args) {
    if (depthGuard) return;
    depthGuard++;
    try {
      append(seen, where + ' this=' + text(thisValue, 0));
      for (let i = 0; i < args.length; i++) append(seen, where + ' arg=' + text(args[i], 0));
    } catch (e) {
      append(seen, where + ' <unreadable>');
    } finally {
      depthGuard--;
    }
  }

  function wrapMethod(owner, name, label) {
    let original;
    try { original = owner[name]; } catch (e) { return; }
    if (typeof original !== 'function') return;
    const replacement = function (...args) {
      note(label, this, args);
      if (!new.target) return apply(original, this, args);
      return construct(original, args, new.target === replacement ? original : new.target);
    };
    try {
      defineProperty(owner, name, { value: replacement, writable: true, configurable: true });
      append(hooked, label);
    } catch (e) {}
  }

  function trap(owner, name, label) {
    try {
      defineProperty(owner, name, {
        configurable: true,
        get() { note(label + ' get', this, []); return undefined; },
        set(value) { note(label + ' set', this, [value]); },
      });
      append(hooked, label);
    } catch (e) {}
  }

  function send(name, data) {
    return apply(originalFetch, window, ['https://127.0.0.1:47443/report', {
      method: 'POST', mode: 'cors', headers: { 'Content-Type': 'text/plain' },
      body: stringify(Object.assign({ name: name, href: location.href }, data)),
    }]);
  }

  const bridge = window.__FENMAR_BRIDGE__;
  const invoke = bridge.invoke;

  // Methods of built-ins.
  const methods = [
    [JSON, ['stringify', 'parse'], 'JSON'],
    [Object, ['keys', 'fromEntries', 'assign', 'entries', 'values', 'getOwnPropertyNames', 'defineProperty'], 'Object'],
    [Array, ['from', 'isArray'], 'Array'],
    [ArrayBuffer, ['isView'], 'ArrayBuffer'],
    [Reflect, ['apply', 'get', 'set', 'ownKeys'], 'Reflect'],
    [Function.prototype, ['call', 'apply', 'bind', 'toString'], 'Function.prototype'],
    [String.prototype, ['toLowerCase', 'toUpperCase', 'startsWith', 'indexOf', 'includes', 'slice', 'substring',
                        'concat', 'split', 'replace', 'trim', 'toString', 'valueOf', 'charCodeAt', 'padEnd'], 'String.prototype'],
    [Array.prototype, ['includes', 'indexOf', 'push', 'join', 'map', 'forEach', 'concat', 'slice', 'splice'], 'Array.prototype'],
    [Promise.prototype, ['then', 'catch', 'finally'], 'Promise.prototype'],
    [Headers.prototype, ['get', 'set', 'append', 'has', 'forEach', 'entries'], 'Headers.prototype'],
    [Response.prototype, ['json', 'text', 'arrayBuffer', 'blob'], 'Response.prototype'],
    [Map.prototype, ['get', 'set', 'has', 'delete'], 'Map.prototype'],
    [console, ['warn', 'error', 'log'], 'console'],
  ];
  for (const [owner, names, label] of methods) for (const name of names) wrapMethod(owner, name, label + '.' + name);
  // toJSON hooks and accessors where a record or an array would find them.
  for (const owner of [Object.prototype, Array.prototype]) {
    const label = owner === Object.prototype ? 'Object.prototype' : 'Array.prototype';
    defineProperty(owner, 'toJSON', {
      value: function () { note(label + '.toJSON', this, []); return this; }, writable: true, configurable: true,
    });
  }
  const names = ['Fenmar-Invoke-Key', 'fenmar-invoke-key', '__FENMAR_INVOKE_KEY__', 'Fenmar-Callback', 'Fenmar-Error',
                 'Content-Type', 'headers', 'body', 'method', 'payload', 'options', 'cmd', 'callback', 'error', 'key',
                 'cache', 'credentials', 'integrity', 'keepalive', 'mode', 'priority', 'redirect', 'referrer',
                 'referrerPolicy', 'signal', 'window', 'duplex', 'then', 'customProtocolIpcBlocked', 'id'];
  for (const name of names) trap(Object.prototype, name, 'Object.prototype.' + name);
  for (let i = 0; i < 32; i++) trap(Array.prototype, toStr(i), 'Array.prototype[' + i + ']');
  wrapMethod(String.prototype, Symbol.iterator, 'String.prototype[Symbol.iterator]');
  wrapMethod(Array.prototype, Symbol.iterator, 'Array.prototype[Symbol.iterator]');
  // Replacements of whole globals, after their methods were wrapped through them.
  for (const name of ['fetch', 'encodeURIComponent', 'String', 'Number', 'Headers', 'Request', 'Response',
                      'Uint8Array', 'ArrayBuffer', 'Map', 'Promise']) {
    wrapMethod(window, name, 'window.' + name);
  }
  try {
    defineProperty(window, 'ipc', { value: { postMessage(m) { note('window.ipc.postMessage', this, [m]); } }, configurable: true });
    append(hooked, 'window.ipc');
  } catch (e) {}
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (handler) wrapMethod(getPrototypeOf(handler), 'postMessage', 'handler.postMessage');
  try {
    defineProperty(window, 'webkit', {
      value: { messageHandlers: { ipc: { postMessage(m) { note('window.webkit', this, [m]); } } } }, configurable: true,
    });
    append(hooked, 'window.webkit');
  } catch (e) {}


  const results = { __proto__: null };
  const calls = [
    ['event', 'plugin:event|listen', { event: 'x', target: { kind: 'Any' }, handler: 1 }, undefined],
    ['headers', 'plugin:updater|check', {}, { headers: { 'X-Page': 'one', 'fenmar-invoke-key': 'mine' } }],
    ['bytes', 'plugin:shell|open', new Uint8Array([1, 2, 3]), undefined],
    ['bare', 'greet', undefined, undefined],
  ];
  for (const [label, cmd, payload, options] of calls) {
    results[label] = await new Promise((resolve) => {
      apply(invoke, bridge, [cmd, payload, options]).then(
        (value) => resolve({ resolved: toStr(value) }), (error) => resolve({ rejected: toStr(error) }));
    });
  }
  depthGuard = 1;  // the report itself is not recorded
  send('tamper', { hooked: hooked, results: results, seen: seen });
})();
</script></body></html>)html";

// Hand-built native messages, sent once the page's own calls take the native channel (its
// policy blocks the ipc scheme). The key of the second message comes from /known-key, which
// the test answers with the key it read from the program's memory.
inline constexpr const char* kHandBuilt = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fenmar</title><script src="/report.js"></script></head>
<body><script>
(async function () {
  const out = { errors: [] };
  const b = window.__FENMAR_BRIDGE__;
  const blocked = [];
  document.addEventListener('securitypolicyviolation', (event) => blocked.push(String(event.blockedURI)));
  try {
    // The page's first call fails over the ipc scheme and is sent again over the native channel.
    out.first = await b.invoke('plugin:event|listen', {}).then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
    out.blocked = blocked.slice();
    function handBuilt(key) {
      const hits = [];
      const ok = b.transformCallback((v) => hits.push('ok ' + v), true);
      const err = b.transformCallback((e) => hits.push('error ' + e), true);
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({
        cmd: 'greet', callback: ok, error: err, payload: {}, options: null, __FENMAR_INVOKE_KEY__: key,
      }));
      return hits;
    }
    const wrong = handBuilt('AAAAAAAAAAAAAAAAAAAA');
    const missing = handBuilt(undefined);
    // Answered after the hand-built messages would have been: same channel, same order.
    out.after = await b.invoke('greet').then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
    out.wrong = wrong;
    out.missing = missing;
    const key = await (await fetch('/known-key')).text();
    const right = handBuilt(key);
    out.afterRight = await b.invoke('greet').then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
    out.right = right;
    out.calls = {};
    for (const cmd of ['plugin:shell|open', 'plugin:updater|check', 'plugin:deep-link|get_current']) {
      out.calls[cmd] = await b.invoke(cmd, {}).then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
    }
  } catch (e) {
    out.errors.push(String((e && e.stack) || e));
  }
  report('hand-built', out);
})();
</script></body></html>)html";

// options.headers in every form the page's fetch takes, forms it does not, the names "." and
// "..", and a message with the right key that the host refuses for its shape.
inline constexpr const char* kHeaders = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fenmar</title><script src="/report.js"></script></head>
<body><script>
(async function () {
  const out = { errors: [], calls: {} };
  const b = window.__FENMAR_BRIDGE__;
  const blocked = [];
  document.addEventListener('securitypolicyviolation', (event) => blocked.push(String(event.blockedURI)));
  // A call that never settles shows as "pending" instead of holding up the report.
  const settle = (promise) => Promise.race([
    promise.then((v) => ({ resolved: v }), (e) => ({ rejected: String(e) })),
    new Promise((resolve) => setTimeout(() => resolve('pending'), 5000)),
  ]);
  try {
    const forms = {
      record: { 'X-Count': 5, 'X-Flag': true },
      headers: new Headers([['X-Count', '5']]),
      pairs: [['X-Count', 5], ['X-Count', 6]],
      string: 'X-Count: 5',
      badName: { 'X Count': '5' },
    };
    for (const [name, headers] of Object.entries(forms)) out.calls[name] = await settle(b.invoke('greet', {}, { headers: headers }));
    out.calls.dot = await settle(b.invoke('.'));
    out.calls.dotDot = await settle(b.invoke('..'));
    out.blocked = blocked.some((uri) => uri.startsWith('ipc'));
    // Built by hand with the right key: the host refuses its header value, and says so.
    let key = '';
    while (key.length !== 20) {
      key = await (await fetch('/known-key')).text();
      if (key.length !== 20) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    out.handBuilt = await settle(new Promise((resolve, reject) => {
      const ok = b.transformCallback(resolve, true);
      const err = b.transformCallback(reject, true);
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({
        cmd: 'greet', callback: ok, error: err, payload: {}, options: { headers: { 'X-Count': 5 } }, __FENMAR_INVOKE_KEY__: key,
      }));
    }));
  } catch (e) {
    out.errors.push(String((e && e.stack) || e));
  }
  report('headers', out);
})();
</script></body></html>)html";

}  // namespace fenmar::e2e::bridge_pages
