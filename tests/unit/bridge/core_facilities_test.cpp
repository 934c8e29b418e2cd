/*
 * Runs the command handlers of the host's core facilities directly, with no dispatcher in between,
 * against an in-memory backend that holds one window labelled "main". The fixture builds the app
 * and that window before each test; `call` looks a command up, runs its handler and returns the
 * responder that kept the answer, and `ok` and `error` unpack it for the outcome a test expects.
 * Answers are read as soon as the handler returns, so a command tested here has to settle within
 * its own call. Events are checked from both ends, through listeners in the host and through the
 * scripts the window was given.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/folders.h"

#include <cstdlib>

#include "bridge/grants.h"
#include "host/builder.h"
#include "host/core/core.h"
#include "host/core/path_arithmetic.h"
#include "platform/path_text.h"
#include "host/testing/memory_backend.h"

namespace fenmar::host::core {
namespace {

using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using testing::MemoryBackend;
using testing::MemoryWindow;

// Keeps what a command answered.
struct Captured final : Responder {
  void resolve(CommandValue value) override { result = std::move(value); }
  void reject(std::string message) override { error = std::move(message); }
  // Empty until the command settles this way. A command that answers null still leaves a value
  // here, one holding null json, so "no answer" and "answered null" stay apart.
  std::optional<CommandValue> result;
  std::optional<std::string> error;
};

struct CoreFacilities : ::testing::Test {
  void SetUp() override {
    config::Context context;
    context.config.identifier = "com.example.test";
    context.config.version = "0.1.2";
    context.config.package.name = "Fenmar";
    context.config.package.version = "0.1.2";
    config::WindowConfig main;
    main.label = "main";
    main.title = "Fenmar";
    // The window's config is copied in here, because the same object is needed again for
    // create_window once the context has been moved away.
    context.config.windows = {main};
    auto owned = std::make_unique<MemoryBackend>();
    // Taken before ownership moves into the app. The pointer owns nothing and is how the tests
    // reach the backend afterwards.
    backend = owned.get();
    auto built = Builder().build(std::move(owned), std::move(context), {});
    ASSERT_TRUE(built);
    app = *built;
    ASSERT_TRUE(app->create_window(main));
    window = backend->window("main");
  }

  // Runs facility|command from the main window with the arguments; the answer.
  std::shared_ptr<Captured> call(std::string_view facility, std::string_view command, json args = json::object(),
                                 std::shared_ptr<MemoryWindow> from = nullptr) {
    // A facility or command that cannot be found is recorded as a test failure and the untouched
    // responder is returned, so callers then see neither a result nor an error.
    auto responder = std::make_shared<Captured>();
    const Facility* f = app->facility(facility);
    EXPECT_TRUE(f) << facility;
    if (!f) return responder;
    auto handler = f->commands.find(command);
    EXPECT_NE(handler, f->commands.end()) << command;
    // EXPECT_NE records the failure but does not leave the function, so this check keeps the end
    // iterator from being dereferenced below.
    if (handler == f->commands.end()) return responder;
    Invocation invocation;
    invocation.app = app;
    invocation.window = from ? from : window;
    // Read from the window chosen above, so the label and the window of one invocation cannot
    // disagree.
    invocation.webview_label = invocation.window->label();
    invocation.command = std::string(command);
    invocation.args = std::move(args);
    invocation.responder = responder;
    // The responder is shared, so the answer can still be read after the invocation has been moved
    // into the handler.
    handler->second(std::move(invocation));
    return responder;
  }
  json ok(std::string_view facility, std::string_view command, json args = json::object()) {
    auto answer = call(facility, command, std::move(args));
    // The streamed text is evaluated only when the assertion fails, which is exactly when an error
    // is present to dereference.
    EXPECT_FALSE(answer->error) << *answer->error;
    EXPECT_TRUE(answer->result);
    if (!answer->result) return json("(no result)");
    // std::get throws if the command answered with something other than json, so this helper is
    // for commands with json answers.
    return std::get<json>(*answer->result);
  }
  std::string error(std::string_view facility, std::string_view command, json args = json::object()) {
    auto answer = call(facility, command, std::move(args));
    EXPECT_FALSE(answer->result);
    // A command that did not reject yields this text, so the caller's comparison fails with
    // something readable.
    return answer->error.value_or("(no error)");
  }

  MemoryBackend* backend = nullptr;
  std::shared_ptr<App> app;
  std::shared_ptr<MemoryWindow> window;
};

// A grant names a command a page may call; without a handler behind it the call could only fail.
// The test walks the grant table, not the facilities, so a handler that has no grant goes
// unnoticed here.
TEST_F(CoreFacilities, EveryGrantedCoreCommandHasAHandler) {
  size_t checked = 0;
  for (const auto& [command, grants] : config::compiled_grants().allow) {
    // Drops the seven characters of "plugin:". "plugin:window|title" leaves "window|title", which
    // splits at the bar into the facility "window" and the command "title".
    std::string_view rest = std::string_view(command).substr(7);
    auto bar = rest.find('|');
    std::string facility(rest.substr(0, bar));
    // The program's own facilities (deep links, opening, updates) bring their commands themselves.
    if (facility == "deep-link" || facility == "shell" || facility == "updater") continue;
    const Facility* f = app->facility(facility);
    // Must stop the test on failure, since the next line dereferences the pointer.
    ASSERT_TRUE(f) << command;
    EXPECT_TRUE(f->commands.contains(rest.substr(bar + 1))) << command;
    ++checked;
  }
  // Pins the number of granted commands outside the three skipped facilities, and keeps an empty
  // table from passing the loop unnoticed. Granting or withdrawing a core command means changing
  // this number.
  EXPECT_EQ(checked, 100u);
  // The host's core facilities, in their order.
  std::vector<std::string> names;
  for (const auto& f : core_facilities()) names.push_back(f.name);
  EXPECT_THAT(names, ::testing::ElementsAre("path", "event", "window", "webview", "app", "resources", "image",
                                            "tray", "menu"));
}

TEST_F(CoreFacilities, WindowQueriesAndOperations) {
  EXPECT_EQ(ok("window", "title"), json("Fenmar"));
  // Commands with nothing to return answer null, which is what a default-constructed json is.
  EXPECT_EQ(ok("window", "set_title", {{"value", "Other"}}), json());
  EXPECT_EQ(ok("window", "title"), json("Other"));
  EXPECT_EQ(error("window", "set_title"), "command set_title missing required key value");
  EXPECT_EQ(ok("window", "is_maximized"), json(false));
  EXPECT_EQ(ok("window", "toggle_maximize"), json());
  EXPECT_EQ(ok("window", "is_maximized"), json(true));
  // Both toggle commands act on the same state: the first turned false into true, this one turns
  // it back.
  EXPECT_EQ(ok("window", "internal_toggle_maximize"), json());
  EXPECT_EQ(ok("window", "is_maximized"), json(false));
  auto size = ok("window", "inner_size");
  EXPECT_TRUE(size.contains("width") && size.contains("height")) << size;
  // Without a label a command applies to the calling window, so naming "main" from "main" must
  // give the same size.
  EXPECT_EQ(ok("window", "inner_size", {{"label", "main"}}), size);
  EXPECT_EQ(error("window", "inner_size", {{"label", "nope"}}), "window not found");
  EXPECT_EQ(ok("window", "get_all_windows"), json::array({"main"}));
  auto monitors = ok("window", "available_monitors");
  ASSERT_EQ(monitors.size(), 1u);
  // The work area starts 40 down and is 1080 - 40 = 1040 high. ordered_json compares objects
  // member by member in order, so the order of the keys is pinned as well.
  EXPECT_EQ(monitors[0], (json{{"name", "memory-0"},
                               {"position", {{"x", 0}, {"y", 0}}},
                               {"size", {{"width", 1920}, {"height", 1080}}},
                               {"workArea", {{"position", {{"x", 0}, {"y", 40}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
                               {"scaleFactor", 1.0}}));
  // The point (10, 10) lies on the monitor but above its work area, which begins at y 40; the
  // monitor is still the answer.
  EXPECT_EQ(ok("window", "monitor_from_point", {{"x", 10}, {"y", 10}}), monitors[0]);
  EXPECT_EQ(error("window", "monitor_from_point", {{"x", "a"}, {"y", 1}}),
            "invalid args `x` for command `monitor_from_point`: invalid type: string \"a\", expected f64");
  EXPECT_EQ(ok("window", "theme"), json("light"));
  EXPECT_EQ(error("window", "activity_name"), "plugin:window|activity_name is not supported on this platform");
  // Makes the window's next "hide" fail with this text, which the command must pass on unchanged.
  window->fail("hide", "no can do");
  EXPECT_EQ(error("window", "hide"), "no can do");
  EXPECT_EQ(ok("webview", "get_all_webviews"), json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
  EXPECT_EQ(ok("webview", "webview_size"), size);
}

TEST_F(CoreFacilities, WindowEventsReachMatchingPageListeners) {
  auto listened = ok("event", "listen", {{"event", "fenmar-host://resize"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 5}});
  auto other = ok("event", "listen", {{"event", "fenmar-host://resize"}, {"target", {{"kind", "Window"}, {"label", "second"}}}, {"handler", 6}});
  // Counted after both listen commands, so that scripts they cause are not taken for the event's.
  size_t before = window->scripts().size();
  WindowEvent resized;
  resized.kind = WindowEventKind::Resized;
  resized.size = {640, 480};
  window->fire(resized);
  auto scripts = window->scripts();
  // The two listeners differ only in the label of their target. One script, whose list holds only
  // the first id, shows that the listener for "second" was left out.
  ASSERT_EQ(scripts.size(), before + 1);
  EXPECT_THAT(scripts.back(), HasSubstr("({ event: 'fenmar-host://resize', payload: {\"width\":640,\"height\":480} }, [" +
                                        listened.dump() + "]);"));
  // If both ids were equal, the list checked above could not tell the two listeners apart.
  EXPECT_NE(listened, other);
}

TEST_F(CoreFacilities, EventCommandsCheckTheirArguments) {
  EXPECT_EQ(error("event", "listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}}),
            "command listen missing required key handler");
  // The space is what is refused in "a b"; the message quotes the whole name back.
  EXPECT_EQ(error("event", "emit", {{"event", "a b"}}),
            "invalid args `event` for command `emit`: only alphanumeric, '-', '/', ':', '_' permitted for event names: a b");
  EXPECT_EQ(error("event", "emit_to", {{"event", "x"}, {"target", {{"kind", "Nope"}}}}),
            "invalid args `target` for command `emit_to`: unknown variant `Nope`, expected one of `Any`, `AnyLabel`, "
            "`App`, `Window`, `Webview`, `WebviewWindow`");
  EXPECT_EQ(error("event", "unlisten", {{"event", "x"}, {"eventId", -1}}),
            "invalid args `eventId` for command `unlisten`: invalid value: integer `-1`, expected u32");
  // Emitting reaches host listeners too.
  json seen;
  app->listen("custom:event", [&](const json& payload) { seen = payload; });
  EXPECT_EQ(ok("event", "emit", {{"event", "custom:event"}, {"payload", {1, 2}}}), json());
  EXPECT_EQ(seen, json::array({1, 2}));
  // The listener's variable still holds [1,2] from the emit before, so finding null afterwards
  // shows both that the listener ran again and that a missing payload is delivered as null.
  EXPECT_EQ(ok("event", "emit", {{"event", "custom:event"}}), json());
  EXPECT_EQ(seen, json());
}

// emit_to reaches the listeners its target matches, the host's own as well as the pages'.
TEST_F(CoreFacilities, EmitToReachesTheListenersItsTargetMatches) {
  using K = EventTarget::Kind;
  // Each delivery adds the listener's name and the payload, as in "app 1", in the order the
  // listeners were run.
  std::vector<std::string> heard;
  const std::pair<const char*, EventTarget> host_listeners[] = {
      {"any", {K::any, ""}}, {"app", {K::app, ""}}, {"window main", {K::window, "main"}}, {"window second", {K::window, "second"}}};
  // The name is captured by value because the listeners outlive this loop; it points to a string
  // literal, which lasts as long as the program.
  for (const auto& [name, target] : host_listeners)
    app->listen("ping", [&heard, name](const json& payload) { heard.push_back(std::string(name) + " " + payload.dump()); }, target);
  auto page_listener = ok("event", "listen", {{"event", "ping"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 5}});

  struct Case {
    json target;
    std::vector<std::string> host;
    bool page;
  };
  // "Any" reaches all four host listeners and "App" only the untargeted and app ones. The last
  // case shows that the kind counts as well as the label: the listener for window "main" does not
  // hear an event for webview "main".
  const Case cases[] = {
      {{{"kind", "Any"}}, {"any 0", "app 0", "window main 0", "window second 0"}, true},
      {{{"kind", "App"}}, {"any 1", "app 1"}, false},
      {{{"kind", "Window"}, {"label", "main"}}, {"any 2", "window main 2"}, true},
      {{{"kind", "AnyLabel"}, {"label", "second"}}, {"any 3", "window second 3"}, false},
      {{{"kind", "Webview"}, {"label", "main"}}, {"any 4"}, false},
  };
  // Numbers the cases from 0 and is sent as the payload, so a delivery left over from an earlier
  // case would show the wrong digit.
  int n = 0;
  for (const auto& c : cases) {
    heard.clear();
    size_t before = window->scripts().size();
    EXPECT_EQ(ok("event", "emit_to", {{"target", c.target}, {"event", "ping"}, {"payload", n++}}), json()) << c.target;
    EXPECT_EQ(heard, c.host) << c.target;
    // The command's own answer goes to the responder, not to the window, so the count moves only
    // when the event is delivered to the page.
    EXPECT_EQ(window->scripts().size(), before + (c.page ? 1 : 0)) << c.target;
  }
  // The last script is still the one from the "Window main" case, since the two cases after it do
  // not match the page's listener.
  EXPECT_THAT(window->scripts().back(), HasSubstr("[" + page_listener.dump() + "]"));
  heard.clear();
  EXPECT_EQ(ok("event", "emit", {{"event", "ping"}, {"payload", 9}}), json());
  // A plain emit behaves like the target "Any": all four listeners hear it, in the order they were
  // added.
  EXPECT_EQ(heard, (std::vector<std::string>{"any 9", "app 9", "window main 9", "window second 9"}));
}

TEST_F(CoreFacilities, ResourcesCloseGivesBackHandles) {
  // The resource goes into the table of "main", the label `call` invokes from; the command would
  // not be expected to find it under another label.
  uint32_t rid = app->resources("main")->add(std::make_shared<int>(1));
  EXPECT_EQ(ok("resources", "close", {{"rid", rid}}), json());
  // Closing the same id again fails, which shows that the first close took the entry out of the
  // table.
  EXPECT_EQ(error("resources", "close", {{"rid", rid}}), "The resource id " + std::to_string(rid) + " is invalid.");
  EXPECT_EQ(error("resources", "close"), "command close missing required key rid");
}

TEST_F(CoreFacilities, AppFacts) {
  EXPECT_EQ(ok("app", "name"), json("Fenmar"));
  EXPECT_EQ(ok("app", "version"), json("0.1.2"));
  EXPECT_EQ(ok("app", "host_version"), json("0.1.2"));
  EXPECT_EQ(ok("app", "identifier"), json("com.example.test"));
  EXPECT_EQ(ok("app", "bundle_type"), json());
  EXPECT_EQ(ok("app", "supports_multiple_windows"), json(true));
  EXPECT_EQ(error("app", "register_listener"), "plugin:app|register_listener is not supported on this platform");
}

TEST_F(CoreFacilities, ImagesMenusAndTraysAreNotOffered) {
  // These commands exist and refuse. An unknown name would instead be recorded as a failure by
  // `call` and never reach this text.
  EXPECT_EQ(error("menu", "new"), "plugin:menu|new is not supported on this platform");
  EXPECT_EQ(error("tray", "set_tooltip"), "plugin:tray|set_tooltip is not supported on this platform");
  EXPECT_EQ(error("image", "from_bytes"), "plugin:image|from_bytes is not supported on this platform");
}

#ifdef _WIN32
// Windows writes "\" and reads "/" too; drives and shares are roots nothing climbs past.
TEST_F(CoreFacilities, PathArithmetic) {
  // In "C:/a/./b/../c/" the "." is dropped, ".." cancels "b" and the last separator goes, which
  // leaves "C:\a\c". `resolve` starts over at each absolute part, so "D:/z" discards "C:\x" and
  // "y", while "\top" has no drive and keeps the one before it.
  struct Case {
    const char* command;
    json args;
    // Held as json so that one column can carry both the strings and the booleans.
    json answer;
  } cases[] = {
      {"normalize", {{"path", "C:/a/./b/../c/"}}, "C:\\a\\c"},
      {"normalize", {{"path", "C:\\.."}}, "C:\\"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"C:\\Users", "", "b/../c", "d.txt"}}}, "C:\\Users\\c\\d.txt"},
      {"join", {{"paths", {"\\\\srv\\share", "..", "x"}}}, "\\\\srv\\share\\x"},
      {"resolve", {{"paths", {"C:\\x", "y", "D:/z", "w"}}}, "D:\\z\\w"},
      {"resolve", {{"paths", {"C:\\x\\y", "\\top"}}}, "C:\\top"},
      {"is_absolute", {{"path", "C:\\a"}}, true},
      {"is_absolute", {{"path", "\\\\srv\\share"}}, true},
      {"is_absolute", {{"path", "C:a"}}, false},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"dirname", {{"path", "C:\\a\\b\\"}}, "C:\\a"},
      {"dirname", {{"path", "C:\\a"}}, "C:\\"},
      {"dirname", {{"path", "a"}}, "."},
      {"basename", {{"path", "C:\\a\\b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "C:/a/b.txt"}}, "b.txt"},
      {"extname", {{"path", "C:\\a.d\\b.tar.gz"}}, "gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_EQ(ok("path", c.command, c.args), c.answer);
  }
  // A drive's root and a whole share such as "\\srv\share" both count as roots, so neither has a
  // parent.
  EXPECT_EQ(error("path", "dirname", {{"path", "C:\\"}}), "the path has no parent directory");
  EXPECT_EQ(error("path", "dirname", {{"path", "\\\\srv\\share\\"}}), "the path has no parent directory");
  EXPECT_EQ(error("path", "basename", {{"path", "D:"}}), "the path has no file name");
  // The dot in the folder name "a.d" does not count; only the last part of the path is searched.
  EXPECT_EQ(error("path", "extname", {{"path", "C:\\a.d\\b"}}), "the path has no extension");
  // The folders are the system's, in its own form: no trailing separator on the temporary one.
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 12}}),
            json(normalize_path(platform::utf8_of(platform::temp_dir()), PathSyntax::windows)));
  // The expected value above comes from normalize_path itself and would follow it if it kept a
  // separator, so the ending is checked on its own.
  EXPECT_FALSE(ok("path", "resolve_directory", {{"directory", 12}}).get<std::string>().ends_with("\\"));
}
#else
TEST_F(CoreFacilities, PathArithmetic) {
  EXPECT_EQ(ok("path", "normalize", {{"path", "/a/./b/../c/"}}), json("/a/c"));
  EXPECT_EQ(ok("path", "normalize", {{"path", ""}}), json("."));
  // Empty parts add nothing, and the joined text is normalized: "b/../c" shrinks to "c".
  EXPECT_EQ(ok("path", "join", {{"paths", {"a", "", "b/../c", "d"}}}), json("a/c/d"));
  // `join` takes "/y" as just another part, whereas `resolve` on the next line starts over at
  // "/z".
  EXPECT_EQ(ok("path", "join", {{"paths", {"/x", "/y"}}}), json("/x/y"));
  EXPECT_EQ(ok("path", "resolve", {{"paths", {"/x", "y", "/z", "w"}}}), json("/z/w"));
  EXPECT_EQ(ok("path", "is_absolute", {{"path", "/a"}}), json(true));
  EXPECT_EQ(ok("path", "is_absolute", {{"path", "a"}}), json(false));
  EXPECT_EQ(ok("path", "dirname", {{"path", "/a/b/"}}), json("/a"));
  // The root is the parent of "/a" but has none itself, and a bare name has the parent ".".
  EXPECT_EQ(ok("path", "dirname", {{"path", "/a"}}), json("/"));
  EXPECT_EQ(ok("path", "dirname", {{"path", "a"}}), json("."));
  EXPECT_EQ(error("path", "dirname", {{"path", "/"}}), "the path has no parent directory");
  EXPECT_EQ(ok("path", "basename", {{"path", "/a/b.txt"}}), json("b.txt"));
  EXPECT_EQ(ok("path", "basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}), json("b"));
  EXPECT_EQ(error("path", "basename", {{"path", "/"}}), "the path has no file name");
  // Only what follows the last dot counts, so "b.tar.gz" gives "gz".
  EXPECT_EQ(ok("path", "extname", {{"path", "/a/b.tar.gz"}}), json("gz"));
  EXPECT_EQ(error("path", "extname", {{"path", "/a/b"}}), "the path has no extension");
  // A single string is refused, not taken as a list of one.
  EXPECT_EQ(error("path", "join", {{"paths", "a"}}),
            "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence");
}
#endif

#ifdef _WIN32
// The roaming and local application-data folders, as the system names them.
TEST_F(CoreFacilities, PathDirectories) {
  const auto roaming = platform::config_dir();
  const auto local = platform::data_dir();
  // Both are optional and are dereferenced below, so the test has to stop here if either is
  // absent.
  ASSERT_TRUE(roaming && local);
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 13}, {"path", "x.json"}}),
            json((*roaming / "com.example.test" / "x.json").string()));
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 14}}), json((*local / "com.example.test").string()));
  // Home is the user's profile folder; files that may be lost go with the local data.
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 21}}), json(platform::utf8_of(*platform::home_dir())));
  // On Windows 14 and 16 lead to the same folder; on the other platforms 16 has a cache folder of
  // its own.
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 16}}), json((*local / "com.example.test").string()));
  EXPECT_EQ(error("path", "resolve_directory", {{"directory", 1}}), "unknown path");
}
#else
// The folders come from the environment, so the variables are set before the first command asks
// for one.
TEST_F(CoreFacilities, PathDirectories) {
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 21}}), json("/home/tester"));
  // Built from three pieces: the configuration base "/cfg", the app's identifier and the path
  // passed along. The home folder above is given without the identifier.
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 13}, {"path", "x.json"}}), json("/cfg/com.example.test/x.json"));
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 14}}), json("/data/com.example.test"));
  // With XDG_CACHE_HOME unset the cache base falls back to ".cache" under HOME.
  EXPECT_EQ(ok("path", "resolve_directory", {{"directory", 16}}), json("/home/tester/.cache/com.example.test"));
  EXPECT_EQ(error("path", "resolve_directory", {{"directory", 1}}), "unknown path");
  EXPECT_EQ(error("path", "resolve_directory", {{"directory", 99}}), "unknown path");
}
#endif

}  // namespace
}  // namespace fenmar::host::core
