// Row 8 (shell facility): links that ask for a new browsing context and point to the web, to mail
// or to a telephone number open in the desktop's handler for them instead of a new web view.
//
// Everything the handler calls is taken here, before any page script runs, so that a page that
// replaces a prototype method or a global later cannot make its links skip the desktop handler
// or stop the click from being cancelled.
(function () {
  'use strict';
  const invoke = window.__FENMAR_BRIDGE__.invoke;
  const apply = Reflect.apply;
  const getter = function (prototype, name) {
    return Object.getOwnPropertyDescriptor(prototype, name).get;
  };
  const matches = Element.prototype.matches;
  const parentElement = getter(Node.prototype, 'parentElement');
  const nodeType = getter(Node.prototype, 'nodeType');
  const eventTarget = getter(Event.prototype, 'target');
  const preventDefault = Event.prototype.preventDefault;
  const linkHref = getter(HTMLAnchorElement.prototype, 'href');
  const linkTarget = getter(HTMLAnchorElement.prototype, 'target');
  const readyState = getter(Document.prototype, 'readyState');
  const querySelector = Document.prototype.querySelector;
  const addEventListener = EventTarget.prototype.addEventListener;
  const startsWith = String.prototype.startsWith;
  const PREFIXES = ['http://', 'https://', 'mailto:', 'tel:'];

  function isElement(node) {
    return apply(nodeType, node, []) === 1;  // ELEMENT_NODE
  }

  // A property of an HTML link, or null for an element that is not one: an <a> of another
  // namespace (SVG) has no string address or target, and the HTML getters refuse it.
  function linkProperty(get, link) {
    try {
      return apply(get, link, []);
    } catch (e) {
      return null;
    }
  }

  // The first element from the click's target upward that matches "a"; the walk never looks
  // past it, so a link around a non-qualifying link is never considered.
  function linkOf(event) {
    let node = apply(eventTarget, event, []);
    if (node !== null && !isElement(node)) node = apply(parentElement, node, []);
    while (node !== null) {
      if (apply(matches, node, ['a'])) return node;
      node = apply(parentElement, node, []);
    }
    return null;
  }

  // The link's resolved address when the link opens outside, else null.
  function outsideAddress(link) {
    if (linkProperty(linkTarget, link) !== '_blank') return null;
    const href = linkProperty(linkHref, link);
    if (typeof href !== 'string' || href === '') return null;
    for (let i = 0; i < PREFIXES.length; i++) {
      if (apply(startsWith, href, [PREFIXES[i]])) return href;
    }
    return null;
  }

  function onClick(event) {
    const link = linkOf(event);
    if (link === null) return;
    const address = outsideAddress(link);
    if (address === null) return;
    // The answer is not awaited: the click is cancelled whatever the host decides.
    apply(invoke, undefined, ['plugin:shell|open', { path: address }]);
    apply(preventDefault, event, []);
  }

  function install() {
    const body = apply(querySelector, document, ['body']);
    if (body === null) return;
    apply(addEventListener, body, ['click', onClick, { capture: false, passive: false }]);
  }

  const state = apply(readyState, document, []);
  if (state === 'complete' || state === 'interactive') {
    install();
  } else {
    apply(addEventListener, window, ['DOMContentLoaded', install, true]);
  }
})();
