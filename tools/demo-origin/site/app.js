// A little behaviour for the demo pages: host detection on the home page, settings persistence.
(function () {
  const info = document.getElementById("host-info");
  if (info) {
    const desktop = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
    info.textContent = desktop ? "Running inside Fenmar desktop." : "Running in an ordinary browser.";
  }
  const form = document.getElementById("settings");
  if (form) {
    const saved = JSON.parse(localStorage.getItem("fenmar-demo-settings") || "{}");
    form.displayName.value = saved.displayName || "";
    form.compact.checked = !!saved.compact;
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      localStorage.setItem("fenmar-demo-settings",
        JSON.stringify({ displayName: form.displayName.value, compact: form.compact.checked }));
      document.getElementById("saved").textContent = "Saved.";
    });
  }
})();
