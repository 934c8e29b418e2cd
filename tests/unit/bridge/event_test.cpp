/*
 * Fixes the rules of event delivery between host and pages: which names are accepted, how a target
 * is read from JSON, and which listeners an emitted event reaches. The registry tests follow a
 * registration from the id it gets, through the lookup by event and target, to its removal. The
 * script tests compare the JavaScript text that carries those ids into a page. The window tests
 * pair each native event kind they cover with its event name and JSON payload.
 */
#include "host/core/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fenmar::host::core {
namespace {

using json = nlohmann::ordered_json;
using K = EventTarget::Kind;

// The check works per character, so the empty name passes: it holds nothing that is refused.
TEST(EventNames, OnlyTheAllowedCharacters) {
  for (const char* good : {"deep-link://new-url", "fenmar-host://resize", "a_b", "ABC123", ""})
    EXPECT_TRUE(valid_event_name(good)) << good;
  // Names end up between single quotes in the script texts tested below, where a quote, backslash
  // or newline would end or alter the literal. Letters outside ASCII, such as é, are refused as
  // well.
  for (const char* bad : {"a b", "a'b", "a\\b", "a\"b", "a.b", "a\nb", "é", "a;b", "a)b", "\u2028"})
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  // The refusal repeats the offending name at the end of its message.
  auto refused = read_event_name(json("my event"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "only alphanumeric, '-', '/', ':', '_' permitted for event names: my event");
  // A value that is not a string fails on its type, before its characters matter.
  EXPECT_EQ(read_event_name(json(5)).error().message, "invalid type: integer `5`, expected a string");
}

TEST(EventTargets, Reading) {
  struct Case {
    json value;
    // An empty optional marks a row that must fail; the loop then compares the error text instead
    // of the target.
    std::optional<EventTarget> target;
    const char* error = "";
  };
  // App drops a label that is sent along, while Window without one is an error. Kinds are
  // case-sensitive, so `window` is an unknown variant, and a bare string is not accepted in place
  // of an object.
  const Case cases[] = {
      {{{"kind", "Any"}}, EventTarget{K::any, ""}},
      {{{"kind", "App"}, {"label", "ignored"}}, EventTarget{K::app, ""}},
      {{{"kind", "AnyLabel"}, {"label", "main"}}, EventTarget{K::any_label, "main"}},
      {{{"kind", "Window"}, {"label", "main"}}, EventTarget{K::window, "main"}},
      {{{"kind", "Webview"}, {"label", "main"}}, EventTarget{K::webview, "main"}},
      {{{"kind", "WebviewWindow"}, {"label", "main"}}, EventTarget{K::webview_window, "main"}},
      {{{"kind", "Window"}}, std::nullopt, "missing field `label`"},
      {{{"kind", "Window"}, {"label", 1}}, std::nullopt, "invalid type: integer `1`, expected a string"},
      {{{"kind", "window"}}, std::nullopt,
       "unknown variant `window`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {json::object(), std::nullopt, "missing field `kind`"},
      {"Any", std::nullopt, "invalid type: string \"Any\", expected an event target"},
  };
  for (const auto& c : cases) {
    auto target = read_event_target(c.value);
    if (c.target) {
      // The assertion ends the test here on failure, so the dereference below never touches a
      // result without a value.
      ASSERT_TRUE(target) << c.value;
      EXPECT_EQ(*target, *c.target);
    } else {
      ASSERT_FALSE(target) << c.value;
      EXPECT_EQ(target.error().message, c.error);
    }
  }
  // Objects of ordered_json compare in key order, so kind has to be written before label. App is
  // written without a label key at all.
  EXPECT_EQ(to_json(EventTarget{K::webview_window, "main"}), (json{{"kind", "WebviewWindow"}, {"label", "main"}}));
  EXPECT_EQ(to_json(EventTarget{K::app, ""}), (json{{"kind", "App"}}));
}

TEST(EventTargets, Matching) {
  struct Case {
    // The listener comes first and the emitted target second, matching the argument order of
    // target_matches.
    EventTarget listener;
    EventTarget emitted;
    bool reaches;
  };
  // Any on either side reaches the other, and App meets App but not a labelled window. Among
  // labelled kinds the label must be equal; AnyLabel and WebviewWindow then also pair with Window
  // or Webview, whereas Window and Webview with the same label stay apart.
  const Case cases[] = {
      {{K::any, ""}, {K::window, "main"}, true},
      {{K::window, "main"}, {K::any, ""}, true},
      {{K::app, ""}, {K::app, ""}, true},
      {{K::app, ""}, {K::window, "main"}, false},
      {{K::window, "main"}, {K::app, ""}, false},
      {{K::window, "main"}, {K::window, "main"}, true},
      {{K::window, "main"}, {K::window, "other"}, false},
      {{K::window, "main"}, {K::webview, "main"}, false},
      {{K::webview_window, "main"}, {K::window, "main"}, true},
      {{K::webview, "main"}, {K::webview_window, "main"}, true},
      {{K::any_label, "main"}, {K::webview, "main"}, true},
      {{K::window, "main"}, {K::any_label, "main"}, true},
      {{K::any_label, "main"}, {K::any_label, "other"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(target_matches(c.listener, c.emitted), c.reaches)
        << to_json(c.listener) << " listening, emitted to " << to_json(c.emitted);
}

TEST(EventRegistry, ListenersByPageAndTarget) {
  EventRegistry registry;
  // The third field is the page that listens and the fourth its handler id. Handlers 10 to 12
  // differ between registrations, so the removal below can show which one came back.
  uint32_t a = registry.add({"e", {K::any, ""}, "main", 10});
  uint32_t b = registry.add({"e", {K::window, "second"}, "second", 11});
  uint32_t c = registry.add({"other", {K::any, ""}, "main", 12});
  // Ids run on across pages and event names; the test leaves the first value open.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  using Map = std::map<std::string, std::vector<uint32_t>>;
  // The result groups listener ids by listening page. Emitting to Any reaches both listeners of
  // "e", and c stays out because its event is "other".
  EXPECT_EQ(registry.matching("e", {K::any, ""}), (Map{{"main", {a}}, {"second", {b}}}));
  // The key "main" is the page that registered a, not the window emitted to; b waits for window
  // "second" and is left out.
  EXPECT_EQ(registry.matching("e", {K::window, "main"}), (Map{{"main", {a}}}));
  // A failed removal must leave the listener in place, since the next call still has to find it.
  EXPECT_FALSE(registry.remove("other", a)) << "the event must match the id";
  auto removed = registry.remove("e", a);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->handler, 10u);
  EXPECT_FALSE(registry.remove("e", a));
  // Dropping a page takes its listeners along. With a already removed, "e" has no entry left, not
  // even a page with an empty list, while c in "main" survives.
  registry.remove_webview("second");
  EXPECT_TRUE(registry.matching("e", {K::any, ""}).empty());
  EXPECT_EQ(registry.matching("other", {K::any, ""}), (Map{{"main", {c}}}));
}

TEST(EventScripts, Texts) {
  // The leading test of the function makes the script do nothing in a page that has not defined
  // it. The payload goes in as a JSON literal and the ids as an array.
  EXPECT_EQ(emit_script("a:b", json{{"x", 1}}, {3, 4}),
            "window.__internal_unstable_listeners_function_id__ && window.__internal_unstable_listeners_function_id__"
            "({ event: 'a:b', payload: {\"x\":1} }, [3, 4]);");
  EXPECT_EQ(unlisten_script("a", 5),
            "window.__FENMAR_EVENT_INTERNALS__ && window.__FENMAR_EVENT_INTERNALS__.unregisterListener('a', 5);");
  // Just this fragment is compared, so the rest of the script may change. The property is keyed by
  // the event id 5 and keeps handler 9 as data; being configurable, it can be deleted later.
  EXPECT_THAT(listen_script("a", 5, {K::window, "main"}, 9),
              ::testing::HasSubstr("Object.defineProperty(listeners['a'], 5, { value: { target: "
                                   "{\"kind\":\"Window\",\"label\":\"main\"}, handlerId: 9 }, enumerable: true, "
                                   "configurable: true });"));
}

TEST(WindowEvents, NamesAndPayloads) {
  // Fills the same fields whatever the kind, so a payload that picks up a field it should not
  // carry fails the comparison. The negative x shows that positions keep their sign.
  auto event = [](WindowEventKind kind) {
    WindowEvent e;
    e.kind = kind;
    e.size = {800, 600};
    e.position = {-5, 7};
    e.scale_factor = 1.5;
    e.theme = Theme::Dark;
    e.paths = {"/tmp/a"};
    return window_event(e);
  };
  using P = std::pair<std::string, json>;
  EXPECT_EQ(event(WindowEventKind::Resized), (P{"fenmar-host://resize", {{"width", 800}, {"height", 600}}}));
  EXPECT_EQ(event(WindowEventKind::Moved), (P{"fenmar-host://move", {{"x", -5}, {"y", 7}}}));
  // Kinds with nothing to report carry a JSON null rather than an empty object.
  EXPECT_EQ(event(WindowEventKind::CloseRequested), (P{"fenmar-host://close-requested", nullptr}));
  EXPECT_EQ(event(WindowEventKind::Destroyed), (P{"fenmar-host://destroyed", nullptr}));
  EXPECT_EQ(event(WindowEventKind::Focused), (P{"fenmar-host://focus", nullptr}));
  EXPECT_EQ(event(WindowEventKind::Blurred), (P{"fenmar-host://blur", nullptr}));
  EXPECT_EQ(event(WindowEventKind::ScaleFactorChanged),
            (P{"fenmar-host://scale-change", {{"scaleFactor", 1.5}, {"size", {{"width", 800}, {"height", 600}}}}}));
  // The payload is a bare lower-case string, not an object.
  EXPECT_EQ(event(WindowEventKind::ThemeChanged), (P{"fenmar-host://theme-changed", "dark"}));
  EXPECT_EQ(event(WindowEventKind::DragEnter),
            (P{"fenmar-host://drag-enter", {{"paths", {"/tmp/a"}}, {"position", {{"x", -5}, {"y", 7}}}}}));
  // The paths are set on the event here too, but drag-over reports the position alone.
  EXPECT_EQ(event(WindowEventKind::DragOver), (P{"fenmar-host://drag-over", {{"position", {{"x", -5}, {"y", 7}}}}}));
  EXPECT_EQ(event(WindowEventKind::DragDrop),
            (P{"fenmar-host://drag-drop", {{"paths", {"/tmp/a"}}, {"position", {{"x", -5}, {"y", 7}}}}}));
  EXPECT_EQ(event(WindowEventKind::DragLeave), (P{"fenmar-host://drag-leave", nullptr}));
}

}  // namespace
}  // namespace fenmar::host::core
