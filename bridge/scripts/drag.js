// The window facility: drag regions. A press on an element marked with
// data-fenmar-drag-region moves the window (one click) or toggles maximize (double click),
// unless something clickable lies between the press and the marked element.
(function () {
  'use strict';
  const ATTRIBUTE = 'data-fenmar-drag-region';
  const CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
  const CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

  function clickable(element) {
    if (CLICKABLE_TAGS.indexOf(element.tagName) !== -1) return true;
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabindex = element.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    const role = element.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.indexOf(role) !== -1;
  }

  function shouldDrag(event) {
    const path = event.composedPath();
    for (const node of path) {
      if (!(node instanceof HTMLElement)) continue;
      const value = node.getAttribute(ATTRIBUTE);
      if (value === null) {
        if (clickable(node)) return false;
        continue;
      }
      if (value === 'false') return false;
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return node === event.target;
    }
    return false;
  }

  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!shouldDrag(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                       : 'plugin:window|start_dragging';
    window.__FENMAR_BRIDGE__.invoke(command).catch(function () {});
  });
})();
