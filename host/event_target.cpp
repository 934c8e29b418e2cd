#include "host/event_target.h"

namespace fenmar::host {
namespace {

// Which labelled kinds an emission to `emitted` reaches, given the same label.
bool kinds_meet(EventTarget::Kind listener, EventTarget::Kind emitted) {
  using K = EventTarget::Kind;
  if (listener == K::any_label || emitted == K::any_label) return true;
  if (listener == emitted) return true;
  // A window's one web view is both a window and a web view.
  if (listener == K::webview_window || emitted == K::webview_window) return true;
  return false;
}

}  // namespace

bool target_matches(const EventTarget& listener, const EventTarget& emitted) {
  using K = EventTarget::Kind;
  if (listener.kind == K::any || emitted.kind == K::any) return true;
  if (listener.kind == K::app || emitted.kind == K::app) return listener.kind == emitted.kind;
  return listener.label == emitted.label && kinds_meet(listener.kind, emitted.kind);
}

}  // namespace fenmar::host
