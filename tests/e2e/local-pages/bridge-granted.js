// The bridge on a granted local page, over the ipc scheme (bridge-granted.html) or, when the
// page's policy blocks that scheme, over the native message channel (bridge-granted-native.html).
// The first load leaves a call waiting on the host and reloads; the second document lets it
// answer, then runs the checks and reports them as "granted".
(function () {
  'use strict';

  function settle(promise) {
    return promise.then((value) => ({ resolved: value }), (error) => ({ rejected: String(error) }));
  }

  function waitFor(predicate) {
    return new Promise((resolve) => {
      const tick = () => (predicate() ? resolve() : setTimeout(tick, 10));
      tick();
    });
  }

  function describeMessage(value) {
    if (value instanceof ArrayBuffer) {
      const bytes = new Uint8Array(value);
      let intact = true;
      for (let i = 0; i < bytes.length; i++) if (bytes[i] !== i % 251) intact = false;
      return { kind: 'binary', size: bytes.length, intact: intact };
    }
    const text = JSON.stringify(value);
    return { kind: 'json', size: text.length, intact: /^[\["]+j*["\]]+$/.test(text) };
  }

  async function events(b, out) {
    const pings = [];
    const mainPings = [];
    const sentinel = [];
    const records = [];
    // What a handler sees while it runs: the record's id changes for the next listener.
    const pingHandler = b.transformCallback((event) => {
      pings.push({ event: event.event, payload: event.payload, id: event.id });
      records.push(event);
    });
    const mainHandler = b.transformCallback((event) => {
      mainPings.push(event.payload.n);
      if (event.payload.n === 2) out.sameRecord = records.includes(event);
    });
    const sentinelHandler = b.transformCallback((event) => sentinel.push(event));
    // One listener for every target, one for this window only.
    const pingId = await b.invoke('plugin:event|listen', { event: 'e2e:ping', target: { kind: 'Any' }, handler: pingHandler });
    await b.invoke('plugin:event|listen', { event: 'e2e:ping', target: { kind: 'Window', label: 'main' }, handler: mainHandler });
    await b.invoke('plugin:event|listen', { event: 'e2e:sentinel', target: { kind: 'Any' }, handler: sentinelHandler });
    out.registryEntry = window.__internal_unstable_listeners_object_id__['e2e:ping'][pingId];
    await b.invoke('plugin:event|emit', { event: 'e2e:ping', payload: { n: 1 } });
    await b.invoke('plugin:event|emit_to', { target: { kind: 'Window', label: 'main' }, event: 'e2e:ping', payload: { n: 2 } });
    await b.invoke('plugin:event|emit_to', { target: { kind: 'Window', label: 'other' }, event: 'e2e:ping', payload: { n: 3 } });
    await b.invoke('plugin:event|emit', { event: 'e2e:sentinel', payload: 1 });
    await waitFor(() => sentinel.length === 1);
    out.pingsBeforeUnlisten = pings.map((event) => ({ event: event.event, payload: event.payload, id: event.id }));
    out.unlisten = await settle(b.invoke('plugin:event|unlisten', { event: 'e2e:ping', eventId: pingId }));
    out.handlerKeptAfterUnlisten = b.callbacks.has(pingHandler);
    await b.invoke('plugin:event|emit', { event: 'e2e:ping', payload: { n: 4 } });
    await b.invoke('plugin:event|emit', { event: 'e2e:sentinel', payload: 2 });
    await waitFor(() => sentinel.length === 2);
    out.pingsAfterUnlisten = pings.length;
    out.mainPings = mainPings;
    out.pingId = pingId;
    out.badName = await settle(b.invoke('plugin:event|listen', { event: 'bad name', target: { kind: 'Any' }, handler: 1 }));
  }

  async function stream(b, messages) {
    const got = [];
    let end = null;
    const id = b.transformCallback((record) => {
      if (record && record.end) end = record;
      else got.push(record);
    });
    const answer = await settle(b.invoke('plugin:__fenmar_probe__|stream', { onEvent: '__CHANNEL__:' + id, messages: messages }));
    await waitFor(() => end !== null && got.length >= messages.length);
    b.unregisterCallback(id);
    const arrival = got.map((record) => record.index);
    got.sort((x, y) => x.index - y.index);
    return {
      answer: answer,
      end: end,
      arrival: arrival,
      messages: got.map((record) => Object.assign({ index: record.index }, describeMessage(record.message))),
    };
  }

  async function results(b) {
    const out = [];
    for (const [kind, size] of [['binary', 1023], ['binary', 1024], ['json', 8191], ['json', 8192]]) {
      const answer = await settle(b.invoke('plugin:__fenmar_probe__|result', { kind: kind, size: size }));
      out.push('resolved' in answer ? describeMessage(answer.resolved) : answer);
    }
    return out;
  }

  // Large values both ways: a string and an object that hold every kind of character the JSON
  // text escapes or carries as it is, echoed by the host, must come back exactly.
  async function large(b) {
    const unit = 'plain text / é € 😀 "quoted" \\ back\nline\ttab \u0001\u001f\u007f \u2028 <tag> ';
    const text = unit.repeat(Math.ceil((1024 * 1024) / unit.length));
    // Keys in sorted order: the host's reader keeps an object's keys sorted.
    const value = { nested: { 'ké y': [true, null, text] }, numbers: [0, -7, 3.5, 1e21, 123456789012345678], text: text };
    const out = {};
    for (const [name, sent] of [['string', text], ['object', value]]) {
      const answer = await settle(b.invoke('plugin:__fenmar_probe__|echo', { value: sent }));
      if (!('resolved' in answer)) out[name] = answer;
      else out[name] = JSON.stringify(answer.resolved) === JSON.stringify(sent) ? 'intact' : 'changed';
    }
    return out;
  }

  window.runGrantedBridge = async function (transport) {
    const b = window.__FENMAR_BRIDGE__;
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (event) => blocked.push(String(event.blockedURI)));
    if (location.hash !== '#second') {
      // A call the host answers only after this document is gone.
      b.invoke('plugin:__fenmar_probe__|hold', {});
      await b.invoke('plugin:app|version');
      location.hash = '#second';
      location.reload();
      return;
    }
    const out = { transport: transport, errors: [] };
    const warnings = [];
    const warn = console.warn;
    console.warn = function (...args) {
      warnings.push(args.map(String).join(' '));
      return warn.apply(console, args);
    };
    try {
      out.released = await b.invoke('plugin:__fenmar_probe__|release', { value: 'late' });
      if (transport === 'native') await waitFor(() => warnings.some((w) => w.includes('no callback with id')));
      out.lateWarnings = warnings.filter((w) => w.includes('no callback with id'));
      out.version = await settle(b.invoke('plugin:app|version'));
      out.metadata = b.metadata;
      out.blockedIpc = blocked.some((uri) => uri.startsWith('ipc'));
      await events(b, out);
      out.stream = await stream(b, [
        { kind: 'binary', size: 1023 }, { kind: 'binary', size: 1024 }, { kind: 'json', size: 8191 },
        { kind: 'json', size: 8192 }, { kind: 'binary', size: 4000 }, { kind: 'json', size: 20000 }, { kind: 'json', size: 2 },
      ]);
      out.results = await results(b);
      out.large = await large(b);
      out.badChannel = await settle(b.invoke('plugin:__fenmar_probe__|stream', { onEvent: 'nope', messages: [] }));
      out.dragging = await settle(b.invoke('plugin:window|start_dragging'));
      out.saveState = await settle(b.invoke('plugin:window-state|save_window_state'));
    } catch (e) {
      out.errors.push(String((e && e.stack) || e));
    }
    await report('granted', out);
    // Host events: the window's resize reaches a listener of this window.
    const resized = b.transformCallback((event) => report('resized', { event: event.event, payload: event.payload }));
    await b.invoke('plugin:event|listen', { event: 'fenmar-host://resize', target: { kind: 'Window', label: 'main' }, handler: resized });
    report('listening-resize', {});
  };
})();
