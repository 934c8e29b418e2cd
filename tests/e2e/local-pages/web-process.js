// A page whose web process the test kills (web-process.html: its policy keeps the bridge on the
// native channel, whose answers are scripts run in the page; web-process-post.html: the ipc
// scheme). Each document asks the test what it is for. The first leaves a call waiting on the
// host and says so; its process is then killed. The one that comes back in its place has the
// host answer that call and reports whether anything of the answer reached it.
(async function () {
  'use strict';
  const b = window.__FENMAR_BRIDGE__;
  const warnings = [];
  const warn = console.warn;
  console.warn = function (...args) {
    warnings.push(args.map(String).join(' '));
    return warn.apply(console, args);
  };
  const settle = (promise) => promise.then((value) => ({ resolved: value }), (error) => ({ rejected: String(error) }));
  const role = await (await fetch('https://127.0.0.1:47443/e2e/role')).text();
  if (role === 'hold') {
    b.invoke('plugin:__fenmar_probe__|hold', {}).then((value) => report('late-answer', { value: value }));
    await b.invoke('plugin:app|version');  // answered after the host has taken the call above
    report('held', {});
    return;
  }
  const released = await b.invoke('plugin:__fenmar_probe__|release', { value: 'late' });
  // A late answer would have run before the release's own answer; a moment more to be sure.
  await new Promise((resolve) => setTimeout(resolve, 300));
  report('released', {
    released: released,
    lateWarnings: warnings.filter((w) => w.includes('no callback with id')),
    version: await settle(b.invoke('plugin:app|version')),
  });
})();
