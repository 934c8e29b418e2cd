// The transport. It carries one message record to the host, over a POST to the ipc
// scheme, or over the native message channel once that has failed in this document.
//
// The invoke key lives only in this function's scope. Page scripts run after this one and may
// replace any built-in, so everything the transport calls once the page runs is taken here,
// now, and the parts of a request that hold the key are built from plain strings and
// prototype-less records: no page-replaceable function, getter, setter or toJSON hook ever
// sees them.
(function () {
  'use strict';
  const KEY = '@@INVOKE_KEY@@';
  const OS_NAME = '@@OS_NAME@@';
  const KEY_HEADER = 'Fenmar-Invoke-Key';
  const KEY_FIELD = '__FENMAR_INVOKE_KEY__';
  const TO_IPC = '__FENMAR_TO_IPC__';
  // Headers the transport sets itself; same-named ones from options.headers are dropped.
  const OWN_HEADERS = ['content-type', 'fenmar-callback', 'fenmar-error', 'fenmar-invoke-key'];
  const HEADERS_KIND = 'options.headers must be a plain object, a Headers object or an array of [name, value] pairs';

  const bridge = window.__FENMAR_BRIDGE__;
  // The web view's native message channel: WebView2's on Windows, WebKit's handler elsewhere.
  const messageHandler = OS_NAME === 'windows' ? window.chrome.webview : window.webkit.messageHandlers.ipc;
  const postNative = messageHandler.postMessage.bind(messageHandler);
  const fetchIpc = window.fetch.bind(window);
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const keysOf = Object.keys;
  const fromEntries = Object.fromEntries;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const getPrototypeOf = Object.getPrototypeOf;
  const hasOwn = Object.prototype.hasOwnProperty;
  const testPattern = RegExp.prototype.test;
  const headersForEach = Headers.prototype.forEach;
  const toLowerCase = String.prototype.toLowerCase;
  const startsWith = String.prototype.startsWith;
  const includes = Array.prototype.includes;
  const encode = encodeURIComponent;
  const toStr = String;
  const toNumber = Number;
  const ArrayBuffer_ = ArrayBuffer;
  const Uint8Array_ = Uint8Array;
  const Map_ = Map;
  const then = Promise.prototype.then;
  const responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const headersGet = Headers.prototype.get;
  const readJson = Response.prototype.json;
  const readText = Response.prototype.text;
  const readBytes = Response.prototype.arrayBuffer;
  const warn = console.warn;
  const consoleRef = console;

  let fastPathFailed = false;

  function address(command) {
    // Custom protocols of the host: "<name>://localhost/" here; the Windows host serves them
    // as "http://<name>.localhost/".
    if (OS_NAME === 'windows') return 'http://ipc.localhost/' + encode(command);
    return 'ipc://localhost/' + encode(command);
  }

  function replacer(_key, value) {
    if (value instanceof Map_) return fromEntries(value);
    if (value instanceof Uint8Array_) return arrayFrom(value);
    if (value instanceof ArrayBuffer_) return arrayFrom(new Uint8Array_(value));
    if (value !== null && typeof value === 'object' && typeof value[TO_IPC] === 'function') {
      return value[TO_IPC]();
    }
    return value;
  }

  function isBinary(payload) {
    return payload instanceof ArrayBuffer_ || isView(payload) || isArray(payload);
  }

  function asBody(payload) {
    if (payload instanceof ArrayBuffer_ || isView(payload)) return payload;
    return new Uint8Array_(payload);
  }

  function asJson(value) {
    const text = stringify(value, replacer);
    return text === undefined ? 'null' : text;
  }

  function asBytesJson(payload) {
    if (isView(payload)) {
      return stringify(arrayFrom(new Uint8Array_(payload.buffer, payload.byteOffset, payload.byteLength)));
    }
    if (payload instanceof ArrayBuffer_) return stringify(arrayFrom(new Uint8Array_(payload)));
    return stringify(arrayFrom(new Uint8Array_(payload)));
  }

  function callbackId(value) {
    return toStr(toNumber(value) >>> 0);
  }

  // options.headers, read the way fetch reads its headers: a plain object, a Headers object
  // or an array of [name, value] pairs, values turned into strings. Both transports send the
  // result, so the host sees the same headers whichever way a call goes. Names are lower-cased
  // and repeated ones joined with ", ", as a Headers object does. Gives { headers } or
  // { refusal } (the text the call is rejected with).
  const TOKEN = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;
  const BAD_VALUE = /[\0\r\n]|[^\0-\xff]/;
  const EDGE_SPACE = /^[\t\n\r ]+|[\t\n\r ]+$/g;
  const replaceText = String.prototype.replace;

  function readHeaders(options) {
    const headers = { __proto__: null };
    const extra = options !== null && typeof options === 'object' ? options.headers : undefined;
    if (extra === undefined || extra === null) return { __proto__: null, headers: headers };
    let refusal = null;
    function add(name, value) {
      if (refusal !== null) return;
      name = toStr(name);
      value = apply(replaceText, toStr(value), [EDGE_SPACE, '']);
      if (!apply(testPattern, TOKEN, [name])) {
        refusal = 'options.headers: invalid header name ' + stringify(name);
        return;
      }
      if (apply(testPattern, BAD_VALUE, [value])) {
        refusal = 'options.headers: invalid value for header ' + stringify(name);
        return;
      }
      name = apply(toLowerCase, name, []);
      if (apply(includes, OWN_HEADERS, [name])) return;
      headers[name] = apply(hasOwn, headers, [name]) ? headers[name] + ', ' + value : value;
    }
    if (typeof extra !== 'object') return { __proto__: null, refusal: HEADERS_KIND };
    if (isArray(extra)) {
      const length = extra.length;
      for (let i = 0; i < length && refusal === null; i++) {
        const pair = extra[i];
        if (!isArray(pair) || pair.length !== 2) {
          refusal = 'options.headers: each entry must be a [name, value] pair';
          break;
        }
        add(pair[0], pair[1]);
      }
    } else {
      let isHeaders = true;
      try {
        apply(headersForEach, extra, [function (value, name) { add(name, value); }]);
      } catch (e) {
        isHeaders = false;
      }
      if (!isHeaders) {
        // A record: an object whose prototype is an Object.prototype (of any frame) or none.
        const proto = getPrototypeOf(extra);
        if (proto !== null && getPrototypeOf(proto) !== null) return { __proto__: null, refusal: HEADERS_KIND };
        const names = keysOf(extra);
        for (let i = 0; i < names.length && refusal === null; i++) add(names[i], extra[names[i]]);
      }
    }
    if (refusal !== null) return { __proto__: null, refusal: refusal };
    return { __proto__: null, headers: headers };
  }

  function fail(errorId, reason) {
    bridge.runCallback(toNumber(errorId), toStr(reason));
  }

  // The native message channel. The record is written by hand so that the key is never
  // part of an object a page hook could reach.
  function sendNative(cmd, callback, error, payload, headers) {
    let payloadText;
    let headersText;
    try {
      payloadText = isBinary(payload) ? asBytesJson(payload) : asJson(payload);
      headersText = stringify(headers);
    } catch (e) {
      fail(error, e);
      return;
    }
    const text = '{"cmd":' + stringify(cmd) +
      ',"callback":' + callback +
      ',"error":' + error +
      ',"payload":' + payloadText +
      ',"options":{"headers":' + headersText + ',"customProtocolIpcBlocked":' + (fastPathFailed ? 'true' : 'false') + '}' +
      ',"' + KEY_FIELD + '":"' + KEY + '"}';
    postNative(text);
  }

  // Reads the host's answer: which callback to run and with what, by the outcome header and
  // the content type.
  function readAnswer(response, callback, error) {
    const headers = apply(responseHeaders, response, []);
    const outcome = apply(headersGet, headers, ['Fenmar-Response']);
    const type = toStr(apply(headersGet, headers, ['Content-Type']) || '');
    let reader = readBytes;
    if (apply(startsWith, type, ['application/json'])) reader = readJson;
    else if (apply(startsWith, type, ['text/plain'])) reader = readText;
    const id = toNumber(outcome === 'ok' ? callback : error);
    return apply(then, apply(reader, response, []), [function (value) {
      return { __proto__: null, id: id, value: value };
    }]);
  }

  // The POST to the ipc scheme, the faster way.
  function sendPost(cmd, callback, error, payload, extra) {
    const headers = { __proto__: null };
    const names = keysOf(extra);
    for (let i = 0; i < names.length; i++) headers[names[i]] = extra[names[i]];
    let body;
    if (isBinary(payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      body = asBody(payload);
    } else {
      headers['Content-Type'] = 'application/json';
      body = asJson(payload);
    }
    headers['Fenmar-Callback'] = callback;
    headers['Fenmar-Error'] = error;
    headers[KEY_HEADER] = KEY;
    const init = { __proto__: null, method: 'POST', body: body, headers: headers };
    const answered = apply(then, fetchIpc(address(cmd), init), [function (response) {
      return readAnswer(response, callback, error);
    }]);
    // The callback runs outside the failure branch: a page handler that throws must not make
    // the call go out a second time.
    apply(then, answered, [function (answer) {
      bridge.runCallback(answer.id, answer.value);
    }, function (reason) {
      apply(warn, consoleRef, ['[fenmar] the ipc scheme failed, this page uses the native ' +
        'message channel from now on:', reason]);
      fastPathFailed = true;
      sendNative(cmd, callback, error, payload, extra);
    }]);
  }

  function postMessage(message) {
    const cmd = toStr(message.cmd);
    const callback = callbackId(message.callback);
    const error = callbackId(message.error);
    const payload = message.payload;
    let read;
    try {
      read = readHeaders(message.options);
    } catch (e) {
      fail(error, e);
      return;
    }
    if (read.refusal !== undefined) {
      fail(error, read.refusal);
      return;
    }
    // An address cannot carry "." or "..": the address parser takes them for the current and
    // the parent folder, and the host would see an empty name. They go over the native channel.
    if (fastPathFailed || cmd === '.' || cmd === '..') {
      sendNative(cmd, callback, error, payload, read.headers);
      return;
    }
    try {
      sendPost(cmd, callback, error, payload, read.headers);
    } catch (e) {
      fail(error, e);
    }
  }

  Object.defineProperty(bridge, 'postMessage', {
    value: postMessage,
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
