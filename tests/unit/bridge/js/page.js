// Runs the bridge's initialization scripts in a fresh JavaScript context that stands in for a
// page (a `window`, a native message handler and a `fetch` the case controls) and checks one
// behaviour of them. Usage: node page.js <scripts dir> <case>. Exits 0 when the case holds.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const assert = require('assert/strict');
const { webcrypto } = require('crypto');

const KEY = 'HelloWorldHelloWorld';
const [scriptsDir, caseName] = process.argv.slice(2);

function source(name, replacements) {
  let text = fs.readFileSync(path.join(scriptsDir, name + '.js'), 'utf8');
  for (const [from, to] of Object.entries(replacements || {})) {
    assert.ok(text.includes(from), name + ' lacks ' + from);
    text = text.replace(from, to);
  }
  return text;
}

// A page: the scripts in their order, a message handler that keeps what it is sent, and a
// fetch that hands each request to `respond` (or fails, like a blocked scheme).
function page(options = {}) {
  const posted = [];
  const requests = [];
  const warnings = [];
  const sandbox = {
    console: { warn: (...a) => warnings.push(a.map(String).join(' ')), error: () => {}, log: () => {} },
    setTimeout, clearTimeout, setInterval, clearInterval,
    Headers, Response,
    crypto: webcrypto,
    encodeURIComponent,
  };
  const context = vm.createContext(sandbox);
  vm.runInContext('var window = globalThis;', context);
  sandbox.webkit = { messageHandlers: { ipc: { postMessage(text) { posted.push(text); } } } };
  sandbox.fetch = function (url, init) {
    requests.push({ url, init });
    if (options.respond) return Promise.resolve(options.respond(url, init));
    return Promise.reject(new TypeError('Load failed'));
  };
  if (options.beforeCore) options.beforeCore(context);
  const scripts = [
    source('bridge_object'),
    source('transport', { '@@INVOKE_KEY@@': KEY }),
    source('metadata', { '@@WINDOW_LABEL@@': '"main"', '@@WEBVIEW_LABEL@@': '"main"' }),
    source('core', { '@@FREEZE_PROTOTYPE@@': 'false' }),
    source('path'),
    source('event'),
  ];
  for (const script of scripts) vm.runInContext(script, context);
  return { context, sandbox, posted, requests, warnings, bridge: sandbox.__FENMAR_BRIDGE__, run: (code) => vm.runInContext(code, context) };
}

function answer(outcome, type, body) {
  return new Response(body, { headers: { 'Fenmar-Response': outcome, 'Content-Type': type } });
}

async function waitFor(predicate) {
  for (let i = 0; i < 500 && !predicate(); i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok(predicate(), 'timed out waiting');
}

const cases = {
  // Calls made before `ipc` exists wait and go out in order once it does.
  async queuedUntilIpcExists() {
    let deferred = null;
    const p = page({
      beforeCore(context) {
        vm.runInContext(`(function () {
          const define = Object.defineProperty;
          Object.defineProperty = function (target, name, descriptor) {
            if (name === 'ipc' && target === window.__FENMAR_BRIDGE__) {
              window.__deferIpc = () => define(target, name, descriptor);
              return target;
            }
            return define(target, name, descriptor);
          };
        })();`, context);
      },
      respond: () => answer('ok', 'application/json', '1'),
    });
    deferred = p.sandbox.__deferIpc;
    assert.equal(typeof deferred, 'function');
    p.bridge.invoke('plugin:a|first', { n: 1 });
    p.bridge.invoke('plugin:a|second');
    await new Promise((r) => setTimeout(r, 120));
    assert.equal(p.requests.length, 0, 'nothing goes out before ipc exists');
    deferred();
    await waitFor(() => p.requests.length === 2);
    assert.deepEqual(p.requests.map((r) => r.url), ['ipc://localhost/plugin%3Aa%7Cfirst', 'ipc://localhost/plugin%3Aa%7Csecond']);
    assert.equal(p.requests[1].init.body, '{}', 'a call without payload sends an empty record');
  },

  // The POST: address, method, headers (the bridge's own replace the page's), body, and the
  // answer read by its outcome and content type.
  async postRequestAndAnswers() {
    const p = page({
      respond: (url) => {
        if (url.endsWith('json')) return answer('ok', 'application/json', '{"a":[1]}');
        if (url.endsWith('text')) return answer('error', 'text/plain', 'it failed');
        return answer('ok', 'application/octet-stream', new Uint8Array([1, 2]));
      },
    });
    // Built inside the page, so that they are the page's own Map and Uint8Array.
    const payload = p.run("({ x: new Map([['k', new Uint8Array([7])]]) })");
    const value = await p.bridge.invoke('plugin:t|json', payload, {
      headers: { 'X-Page': 'yes', 'fenmar-invoke-key': 'mine', 'Content-Type': 'text/html' },
    });
    assert.deepEqual(value, { a: [1] });
    const { url, init } = p.requests[0];
    assert.equal(url, 'ipc://localhost/plugin%3At%7Cjson');
    assert.equal(Object.getPrototypeOf(init), null);
    assert.equal(Object.getPrototypeOf(init.headers), null);
    assert.equal(init.method, 'POST');
    assert.equal(init.body, '{"x":{"k":[7]}}');
    const headers = Object.assign({}, init.headers);
    assert.equal(headers['X-Page'], 'yes');
    assert.equal(headers['Content-Type'], 'application/json');
    assert.equal(headers['Fenmar-Invoke-Key'], KEY);
    assert.ok(!('fenmar-invoke-key' in headers) && !('Content-Type' in headers && headers['Content-Type'] === 'text/html'));
    assert.match(headers['Fenmar-Callback'], /^\d+$/);
    assert.match(headers['Fenmar-Error'], /^\d+$/);
    await assert.rejects(p.bridge.invoke('plugin:t|text'), (e) => e === 'it failed');
    const bytes = await p.bridge.invoke('plugin:t|bytes', p.run('new Uint8Array([9, 8])'));
    assert.equal(Object.prototype.toString.call(bytes), '[object ArrayBuffer]');
    assert.deepEqual([...new Uint8Array(bytes)], [1, 2]);
    assert.equal(p.requests[2].init.headers['Content-Type'], 'application/octet-stream');
    assert.deepEqual([...p.requests[2].init.body], [9, 8]);
    assert.equal(p.posted.length, 0);
    assert.equal(p.bridge.callbacks.size, 0, 'settled calls leave no callbacks behind');
  },

  // A failed POST switches the document to the native channel and sends the call again there.
  async fallbackToTheNativeChannel() {
    const p = page();
    const call = p.bridge.invoke('plugin:t|x', { a: 1 }, { headers: { 'X-Page': 'yes' } });
    await waitFor(() => p.posted.length === 1);
    const record = JSON.parse(p.posted[0]);
    assert.equal(record.cmd, 'plugin:t|x');
    assert.deepEqual(record.payload, { a: 1 });
    assert.deepEqual(record.options, { headers: { 'X-Page': 'yes' }, customProtocolIpcBlocked: true });
    assert.equal(record.__FENMAR_INVOKE_KEY__, KEY);
    assert.ok(p.warnings.some((w) => w.includes('native message channel')));
    p.bridge.runCallback(record.error, 'refused');
    await assert.rejects(call, (e) => e === 'refused');
    // From now on straight to the native channel, binary payloads as byte arrays.
    p.bridge.invoke('plugin:t|y', p.run('new Uint8Array([1, 255])'));
    await waitFor(() => p.posted.length === 2);
    assert.equal(p.requests.length, 1);
    assert.deepEqual(JSON.parse(p.posted[1]).payload, [1, 255]);
    p.bridge.invoke('plugin:t|z', p.run('new Uint8Array([5, 6, 7]).subarray(1)'));
    await waitFor(() => p.posted.length === 3);
    assert.deepEqual(JSON.parse(p.posted[2]).payload, [6, 7]);
  },

  // Late answers only warn, naming the id.
  async unknownCallbackOnlyWarns() {
    const p = page();
    p.bridge.runCallback(12345, 'late');
    assert.equal(p.warnings.length, 1);
    assert.match(p.warnings[0], /12345/);
    assert.match(p.warnings[0], /reloaded/);
  },

  // The host's event scripts: registry entry, delivery to the listener's handler, removal.
  async eventDelivery() {
    const p = page();
    const seen = [];
    const firstKept = [];
    const handler = p.bridge.transformCallback((event) => {
      seen.push(JSON.stringify(event));
      firstKept.push(event);
    });
    p.run(`(function () {
      if (!window.__internal_unstable_listeners_object_id__) Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: {} });
      const listeners = window.__internal_unstable_listeners_object_id__;
      if (!listeners['a:b']) Object.defineProperty(listeners['a:b'] = undefined || listeners, 'a:b', { value: {}, enumerable: true, configurable: true });
      Object.defineProperty(listeners['a:b'], 3, { value: { target: {"kind":"Any"}, handlerId: ${handler} }, enumerable: true, configurable: true });
    })();`);
    const kept = [];
    const other = p.bridge.transformCallback((event) => kept.push(event));
    p.run(`Object.defineProperty(window.__internal_unstable_listeners_object_id__['a:b'], 4, { value: { target: {"kind":"Any"}, handlerId: ${other} }, enumerable: true, configurable: true });`);
    p.run(`window.__internal_unstable_listeners_function_id__({ event: 'a:b', payload: {"x":1} }, [3, 99, 4]);`);
    assert.deepEqual(seen, ['{"event":"a:b","payload":{"x":1},"id":3}']);
    // Each listener's record is its own: the first is not changed by the delivery to the second.
    assert.deepEqual(kept.map((e) => e.id), [4]);
    assert.equal(firstKept[0].id, 3, 'the delivery to listener 4 left listener 3 its record');
    p.run(`window.__FENMAR_EVENT_INTERNALS__.unregisterListener('a:b', 3);`);
    assert.equal(p.bridge.callbacks.has(handler), false);
    p.run(`window.__internal_unstable_listeners_function_id__({ event: 'a:b', payload: 2 }, [3]);`);
    assert.equal(seen.length, 1, 'nothing after the listener was removed');
  },

  // What a page replaces after the scripts ran never gets to see the key, on either transport.
  async tamperedBuiltInsNeverSeeTheKey() {
    for (const blocked of [false, true]) {
      const p = page({ respond: blocked ? undefined : () => answer('error', 'text/plain', 'refused') });
      p.run(`(function () {
        const seen = window.__seen = [];
        const define = Object.defineProperty;
        // Appended by definition: pushing would run the index setters below.
        const keep = (text) => define(seen, seen.length, { value: text, enumerable: true, configurable: true, writable: true });
        let busy = false;
        const record = (v) => {
          if (busy) return;
          busy = true;
          try { keep(typeof v === 'string' ? v : JSON.__original(v)); } catch (e) { keep(String(v)); }
          busy = false;
        };
        JSON.__original = JSON.stringify;
        JSON.stringify = function (...a) { a.forEach(record); record(this); return JSON.__original(...a); };
        const fetch = window.fetch;
        window.fetch = function (...a) { a.forEach(record); return fetch(...a); };
        window.webkit = { messageHandlers: { ipc: { postMessage: record } } };
        Object.defineProperty(window, 'ipc', { value: { postMessage: record } });
        for (const name of ['Fenmar-Invoke-Key', '__FENMAR_INVOKE_KEY__', 'headers', 'body', 'signal', 'referrer', 'mode']) {
          Object.defineProperty(Object.prototype, name, { configurable: true, get() { record(this); }, set(v) { record(this); record(v); } });
        }
        for (let i = 0; i < 8; i++) Object.defineProperty(Array.prototype, i, { configurable: true, get() { record(this); }, set(v) { record(v); } });
        Object.prototype.toJSON = function () { record(this); return this; };
        for (const name of ['toLowerCase', 'startsWith', 'concat', 'slice', 'toString']) {
          const original = String.prototype[name];
          String.prototype[name] = function (...a) { record(String(this)); return original.apply(this, a); };
        }
        const call = Function.prototype.call, apply = Function.prototype.apply;
        Function.prototype.call = function (...a) { a.forEach(record); return apply.bind(this)(a[0], a.slice(1)); };
        const then = Promise.prototype.then;
        Promise.prototype.then = function (...a) { record(this); return then.apply(this, a); };
      })();`);
      const outcome = await new Promise((resolve) => {
        p.bridge.invoke('plugin:t|x', { a: 1 }, { headers: { 'X-Page': 'yes' } }).then(resolve, resolve);
        if (blocked) waitFor(() => p.posted.length === 1).then(() => p.bridge.runCallback(JSON.parse(p.posted[0]).error, 'refused'));
      });
      assert.equal(outcome, 'refused');
      const seen = p.sandbox.__seen;
      assert.ok(seen.length > 0, 'the hooks ran');
      for (const entry of seen) assert.ok(!String(entry).includes(KEY), 'the key leaked: ' + entry);
      assert.equal(blocked ? p.posted.length : p.requests.length, 1, 'the real transport was used');
    }
  },
};

const run = cases[caseName];
if (!run) {
  console.error('unknown case ' + caseName);
  process.exit(2);
}
run().then(() => process.exit(0), (error) => {
  console.error(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
