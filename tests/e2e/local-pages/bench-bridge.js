// The bridge benchmark of tools/bench, run by bench-bridge.html (POST to the ipc scheme) and
// bench-bridge-native.html (whose content security policy blocks the ipc scheme, so every call
// takes the native message channel). The parameters come from the test origin; the samples go
// back to it in one report.
//
// The web view's clock ticks in whole milliseconds, far coarser than one call, so latencies are
// taken over batches of sequential calls: each sample is a batch's time divided by its size.
(function () {
  'use strict';
  const ORIGIN = 'https://127.0.0.1:47443';

  function now() {
    return performance.now();
  }

  async function batches(call, count, size) {
    const samples = [];
    for (let b = 0; b < count; b++) {
      const start = now();
      for (let i = 0; i < size; i++) await call();
      samples.push((now() - start) / size);
    }
    return samples;
  }

  async function pipelined(call, count) {
    const start = now();
    const calls = [];
    for (let i = 0; i < count; i++) calls.push(call());
    await Promise.all(calls);
    return now() - start;
  }

  // The native page proves that its calls really left the ipc scheme: the policy reports the
  // blocked request.
  const blocked = [];
  document.addEventListener('securitypolicyviolation', (event) => blocked.push(String(event.blockedURI)));

  // Phase boundaries, so that the benchmark can read the CPU time the program spent in each.
  let sequence = 0;
  function phase(name) {
    return report('bridge-phase', { seq: sequence++, phase: name });
  }

  window.runBridgeBenchmark = async function (transport) {
    const result = { transport: transport, errors: [] };
    try {
      const config = await (await fetch(ORIGIN + '/bench/bridge-config')).json();
      const bridge = window.__FENMAR_BRIDGE__;
      const small = () => bridge.invoke('plugin:app|version');
      const expected = await small();
      if (typeof expected !== 'string' || expected.length === 0) throw new Error('app version answered ' + expected);
      const left = blocked.some((uri) => uri.startsWith('ipc:'));
      if (left !== (transport === 'native')) {
        throw new Error(left ? 'the ipc scheme was blocked on the POST page' : 'the native page still used the ipc scheme');
      }

      for (let i = 0; i < config.warmup; i++) await small();
      await phase('small');
      result.small = await batches(small, config.batches, config.batch);
      await phase('pipelined');
      result.pipelined = { calls: config.pipelined, ms: await pipelined(small, config.pipelined) };

      if (transport === 'post') {
        // The web view's own round trip to a custom scheme, with nothing of the bridge in it.
        const pong = () => fetch('bench-pong.txt').then((r) => r.text());
        for (let i = 0; i < config.warmup; i++) await pong();
        await phase('floor');
        result.floor = await batches(pong, config.batches, config.batch);
      }

      // Large payloads. path|is_absolute takes the path and answers `true`: the argument alone
      // is large. path|join hands back the one path it is given: the argument and the result
      // are both `bytes` long. The floor is the web view's own fetch of a file of the same size
      // from the origin, and its POST of as many bytes to it.
      result.large = {};
      async function timed(name, runs, call, check) {
        const samples = [];
        await phase(name);
        for (let r = 0; r <= runs; r++) {
          const start = now();
          const answer = await call();
          const ms = now() - start;
          check(answer);
          if (r > 0) samples.push(ms);  // the first run of each warms up
        }
        return samples;
      }
      for (const bytes of config.large_sizes) {
        const path = '/' + 'a'.repeat(bytes - 1);
        const sample = {};
        sample.argument = await timed('argument-' + bytes, config.large_runs,
          () => bridge.invoke('plugin:path|is_absolute', { path: path }), (answer) => {
            if (answer !== true) throw new Error('path|is_absolute answered ' + answer);
          });
        sample.both = await timed('both-' + bytes, config.large_runs,
          () => bridge.invoke('plugin:path|join', { paths: [path] }), (answer) => {
            if (typeof answer !== 'string' || answer.length !== bytes || answer !== path) {
              throw new Error('path|join answered ' + typeof answer + ' of length ' + (answer && answer.length));
            }
          });
        if (transport === 'post') {
          sample.fetch = await timed('fetch-' + bytes, config.large_runs,
            () => fetch(ORIGIN + '/bench/blob?bytes=' + bytes).then((r) => r.text()), (answer) => {
              if (answer.length !== bytes) throw new Error('the origin sent ' + answer.length + ' bytes');
            });
          sample.upload = await timed('upload-' + bytes, config.large_runs,
            () => fetch(ORIGIN + '/bench/sink', { method: 'POST', body: path }).then((r) => r.text()), (answer) => {
              if (answer !== String(bytes)) throw new Error('the origin received ' + answer + ' bytes');
            });
        }
        result.large[bytes] = sample;
      }
      await phase('done');
    } catch (error) {
      result.errors.push(String(error && error.message ? error.message : error));
    }
    report('bridge', result);
  };
})();
