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
  // The native channel of the system the scripts are filled in for.
  const os = options.os || 'linux';
  const channel = { postMessage(text) { posted.push(text); } };
  if (os === 'windows') sandbox.chrome = { webview: channel };
  else sandbox.webkit = { messageHandlers: { ipc: channel } };
  sandbox.fetch = function (url, init) {
    requests.push({ url, init });
    if (options.respond) return Promise.resolve(options.respond(url, init));
    return Promise.reject(new TypeError('Load failed'));
  };
  if (options.beforeCore) options.beforeCore(context);
  const scripts = [
    source('bridge_object'),
    source('transport', { '@@INVOKE_KEY@@': KEY, '@@OS_NAME@@': os }),
    source('metadata', { '@@WINDOW_LABEL@@': '"main"', '@@WEBVIEW_LABEL@@': '"main"' }),
    source('core', { '@@FREEZE_PROTOTYPE@@': 'false', '@@SUBDOMAIN_PROTOCOLS@@': String(os === 'windows') }),
    source('path'),
    source('event'),
  ];
  for (const script of scripts) vm.runInContext(script, context);
  return { context, sandbox, posted, requests, warnings, bridge: sandbox.__FENMAR_BRIDGE__, run: (code) => vm.runInContext(code, context) };
}

function answer(outcome, type, body) {
  return new Response(body, { headers: { 'Fenmar-Response': outcome, 'Content-Type': type } });
}

// The host's own event scripts for a few events, written by the unit test that runs this one
// (see scripts_js_test.cpp): listen[name] (one per listener), emit[name], unlisten[name].
function hostScripts() {
  const file = process.env.FENMAR_HOST_EVENT_SCRIPTS;
  assert.ok(file, 'FENMAR_HOST_EVENT_SCRIPTS is not set');
  return JSON.parse(fs.readFileSync(file, 'utf8'));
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
    assert.equal(headers['x-page'], 'yes');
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
    assert.deepEqual(record.options, { headers: { 'x-page': 'yes' }, customProtocolIpcBlocked: true });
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

  // The host's event scripts (as the host writes them): registry entry, delivery, removal.
  // Every handler of one delivery gets the same record, its id set for that handler; removing
  // a listener drops its handler and nothing else.
  async eventDelivery() {
    const p = page();
    const host = hostScripts();
    const calls = [];
    for (const [id, handler] of [[3, 1003], [4, 1004]]) {
      p.bridge.callbacks.set(handler, (event) => calls.push({ handler, event, id: event.id }));
      p.run(host.listen['a:b'][id - 3]);
    }
    const entry = p.run("window.__internal_unstable_listeners_object_id__['a:b'][3]");
    assert.deepEqual(JSON.parse(JSON.stringify(entry)), { target: { kind: 'Any' }, handlerId: 1003 });
    p.run(host.emit['a:b']);  // to listeners 3, 99 (unknown) and 4
    assert.deepEqual(calls.map((c) => [c.handler, c.id]), [[1003, 3], [1004, 4]]);
    assert.equal(calls[0].event, calls[1].event, 'one record for every handler');
    assert.deepEqual(JSON.parse(JSON.stringify(calls[1].event)), { event: 'a:b', payload: { x: 1 }, id: 4 });
    p.run(host.unlisten['a:b']);  // listener 3
    assert.equal(p.bridge.callbacks.has(1003), false, 'the handler is gone');
    assert.equal(p.bridge.callbacks.has(1004), true);
    assert.equal(p.run("typeof window.__internal_unstable_listeners_object_id__['a:b'][3]"), 'object',
      'the registry entry stays');
    calls.length = 0;
    p.run(host.emit['a:b']);
    assert.deepEqual(calls.map((c) => c.handler), [1004]);
    assert.equal(p.warnings.length, 1, 'the removed handler only warns');
  },

  // Event names that are also names of Object.prototype's members stay names: nothing lands on
  // a prototype or a built-in, and each event still reaches its own handler.
  async registriesCannotBePoisoned() {
    const p = page();
    const host = hostScripts();
    const names = ['__proto__', 'constructor', 'toString', 'hasOwnProperty'];
    const heard = [];
    names.forEach((name, i) => {
      p.bridge.callbacks.set(2000 + i, (event) => heard.push([event.event, event.id, event.payload]));
      p.run(host.listen[name][0]);
    });
    const probe = p.run(`(function () {
      const id = 7;
      return {
        object: id in {}, array: id in [], prototypeKeys: Object.getOwnPropertyNames(Object.prototype).filter((k) => /^\\d+$/.test(k)),
        objectFn: Object.prototype.hasOwnProperty.call(Object, id), toStringFn: Object.prototype.hasOwnProperty.call(Object.prototype.toString, id),
        hasOwnFn: Object.prototype.hasOwnProperty.call(Object.prototype.hasOwnProperty, id),
        hasOwnWorks: ({ a: 1 }).hasOwnProperty('a'), plain: String({}),
        registryProto: Object.getPrototypeOf(window.__internal_unstable_listeners_object_id__),
        names: Object.keys(window.__internal_unstable_listeners_object_id__),
      };
    })()`);
    assert.deepEqual(JSON.parse(JSON.stringify(probe)), {
      object: false, array: false, prototypeKeys: [], objectFn: false, toStringFn: false, hasOwnFn: false,
      hasOwnWorks: true, plain: '[object Object]', registryProto: null, names: names,
    });
    for (const name of names) p.run(host.emit[name]);
    assert.deepEqual(heard, names.map((name, i) => [name, 7, i]));
    // An event nobody listens to finds nothing, whatever Object.prototype offers.
    p.run(host.emit.valueOf);
    assert.equal(heard.length, names.length);
    assert.equal(p.warnings.length, 0);
    for (const name of names) p.run(host.unlisten[name]);
    names.forEach((_, i) => assert.equal(p.bridge.callbacks.has(2000 + i), false));
  },

  // options.headers is read once, the way fetch reads it, and both transports carry the same
  // strings; anything else is refused in the page, before either transport runs.
  async headersAreReadOnceForBothTransports() {
    const forms = [
      ['record', "({ 'X-Count': 5, 'x-flag': true, 'X-Empty': null, 'X-Space': '  a b  ' })",
        { 'x-count': '5', 'x-flag': 'true', 'x-empty': 'null', 'x-space': 'a b' }],
      ['no prototype', "Object.assign(Object.create(null), { 'X-Count': 5 })", { 'x-count': '5' }],
      ['Headers', "new Headers([['X-Count', '5'], ['x-count', '6'], ['Content-Type', 'text/html']])", { 'x-count': '5, 6' }],
      ['pairs', "[['X-Count', 5], ['X-Count', 6], ['Fenmar-Callback', '1'], ['__proto__', 'x']]",
        { 'x-count': '5, 6', ['__proto__']: 'x' }],
      ['none', 'undefined', {}],
    ];
    for (const [label, expression, expected] of forms) {
      const post = page({ respond: () => answer('ok', 'application/json', '1') });
      await post.bridge.invoke('plugin:t|x', {}, { headers: post.run(expression) });
      const sent = Object.fromEntries(Object.entries(post.requests[0].init.headers));
      for (const own of ['Content-Type', 'Fenmar-Callback', 'Fenmar-Error', 'Fenmar-Invoke-Key']) delete sent[own];
      assert.deepEqual(JSON.parse(JSON.stringify(sent)), expected, label + ' over POST');

      const native = page();
      native.bridge.invoke('plugin:t|x', {}, { headers: native.run(expression) });
      await waitFor(() => native.posted.length === 1);
      assert.deepEqual(JSON.parse(native.posted[0]).options.headers, expected, label + ' over the native channel');
    }
    const refused = [
      ["'X-Count: 5'", 'options.headers must be a plain object, a Headers object or an array of [name, value] pairs'],
      ['5', 'options.headers must be a plain object, a Headers object or an array of [name, value] pairs'],
      ["new Map([['X-Count', '5']])", 'options.headers must be a plain object, a Headers object or an array of [name, value] pairs'],
      ['(function () {})', 'options.headers must be a plain object, a Headers object or an array of [name, value] pairs'],
      ["[['X-Count']]", 'options.headers: each entry must be a [name, value] pair'],
      ["[['X-Count', '5', '6']]", 'options.headers: each entry must be a [name, value] pair'],
      ["['X-Count', '5']", 'options.headers: each entry must be a [name, value] pair'],
      ["({ 'X Count': '5' })", 'options.headers: invalid header name "X Count"'],
      ["({ '': '5' })", 'options.headers: invalid header name ""'],
      ["({ 'X-Count': 'a\\nb' })", 'options.headers: invalid value for header "X-Count"'],
      ["({ 'X-Count': '\\u20ac' })", 'options.headers: invalid value for header "X-Count"'],
      ["({ 'X-Count': { toString() { throw new Error('no text'); } } })", 'Error: no text'],
    ];
    for (const [expression, text] of refused) {
      const p = page({ respond: () => answer('ok', 'application/json', '1') });
      await assert.rejects(p.bridge.invoke('plugin:t|x', {}, { headers: p.run(expression) }), (e) => {
        assert.equal(e, text, expression);
        return true;
      });
      assert.equal(p.requests.length + p.posted.length, 0, expression + ' sent nothing');
      assert.equal(p.bridge.callbacks.size, 0);
    }
  },

  // "." and ".." are names an address cannot hold (they would name the folder or its parent):
  // they go over the native channel as written, and the next call takes the POST again.
  async dotNamesAreSentAsWritten() {
    const p = page({ respond: () => answer('ok', 'application/json', '1') });
    p.bridge.invoke('.');
    p.bridge.invoke('..');
    await waitFor(() => p.posted.length === 2);
    assert.deepEqual(p.posted.map((text) => JSON.parse(text).cmd), ['.', '..']);
    assert.equal(JSON.parse(p.posted[0]).options.customProtocolIpcBlocked, false);
    assert.equal(p.requests.length, 0);
    await p.bridge.invoke('...');
    assert.deepEqual(p.requests.map((r) => r.url), ['ipc://localhost/...']);
    assert.equal(p.warnings.length, 0);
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

// The addresses of the host's protocols in each system's form: the POST of a call, the
// native channel after it failed, and convertFileSrc.
cases.protocolAddressesPerSystem = async function protocolAddressesPerSystem() {
  const forms = {
    linux: { post: 'ipc://localhost/plugin%3At%7Cx', file: 'asset://localhost/C%3A%5Cdata%5Ca%20b.png', named: 'stream://localhost/%2Fx' },
    windows: { post: 'http://ipc.localhost/plugin%3At%7Cx', file: 'http://asset.localhost/C%3A%5Cdata%5Ca%20b.png', named: 'http://stream.localhost/%2Fx' },
  };
  for (const [os, expected] of Object.entries(forms)) {
    const p = page({ os });
    assert.equal(p.bridge.convertFileSrc('C:\\data\\a b.png'), expected.file, os);
    assert.equal(p.bridge.convertFileSrc('/x', 'stream'), expected.named, os);
    const outcome = p.bridge.invoke('plugin:t|x').catch((e) => e);
    await waitFor(() => p.posted.length === 1);
    assert.equal(p.requests[0].url, expected.post, os);
    const message = JSON.parse(p.posted[0]);
    assert.equal(message.cmd, 'plugin:t|x', os);
    assert.equal(message.options.customProtocolIpcBlocked, true, os);
    p.bridge.runCallback(message.error, 'done');
    assert.equal(await outcome, 'done', os);
  }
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
