// Shared by the scenario pages: sends a result to the test origin's /report endpoint.
// text/plain keeps the request "simple", so pages on other origins (app://localhost) need no
// CORS preflight either.
window.report = function report(name, data) {
  const body = JSON.stringify(Object.assign({ name: name, href: location.href }, data || {}));
  return fetch("https://127.0.0.1:47443/report", {
    method: "POST",
    mode: "cors",
    headers: { "Content-Type": "text/plain" },
    body: body,
  }).catch(function (error) {
    console.error("report failed", error);
  });
};
