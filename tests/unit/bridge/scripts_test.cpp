/*
 * Checks the list of scripts put into a page before its own code runs: their order, where the
 * invoke key appears, and how the placeholders are filled. The tests build the list through one
 * helper with a fixed key and a fixed set of facilities, then look at scripts by index. A change
 * in the order therefore affects all of them.
 */
#include "bridge/scripts.h"

#include <gtest/gtest.h>

#include <array>

namespace fenmar::bridge {
namespace {

constexpr std::array<uint8_t, 16> kBytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                            0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
// The text form of kBytes, by which the tests find the key inside a script.
constexpr std::string_view kKeyText = "HelloWorldHelloWorld";

host::Facility facility(std::string name, std::vector<std::string> scripts = {}) {
  host::Facility f;
  f.name = std::move(name);
  f.scripts = std::move(scripts);
  return f;
}

// Of these facilities just "shell" brings a script of its own, so the list ends with one facility
// script. On failure the result is an empty list, which the callers' size checks then report.
std::vector<std::string> assemble(ScriptSettings settings = {}) {
  auto key = InvokeKey::from_bytes(kBytes);
  std::vector<host::Facility> facilities = {
      facility("path"),          facility("event"), facility("window"), facility("webview"),
      facility("single-instance"), facility("deep-link"), facility("shell", {"/* link interceptor */"}),
      facility("window-state")};
  auto scripts = initialization_scripts(*key, settings, facilities);
  EXPECT_TRUE(scripts);
  return scripts.value_or(std::vector<std::string>{});
}

TEST(InitializationScripts, RunInTheirOrder) {
  auto scripts = assemble();
  // Seven scripts of the bridge itself, then the one from "shell".
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_EQ(scripts[0], embedded::bridge_object_js);
  // Scripts 1 to 3 have placeholders filled in, so they are recognized by a fragment; the others
  // must equal their embedded source.
  EXPECT_NE(scripts[1].find("function postMessage(message)"), std::string::npos);
  EXPECT_NE(scripts[2].find("'metadata'"), std::string::npos);
  EXPECT_NE(scripts[3].find("'invoke'"), std::string::npos);
#ifdef _WIN32
  EXPECT_EQ(scripts[4], embedded::path_windows_js);
  // The C++ literal holds two backslashes, which is one escaped backslash in the script.
  EXPECT_NE(scripts[4].find("sep: '\\\\', delimiter: ';'"), std::string::npos);
#else
  EXPECT_EQ(scripts[4], embedded::path_js);
#endif
  EXPECT_EQ(scripts[5], embedded::event_js);
  EXPECT_EQ(scripts[6], embedded::drag_js);
  EXPECT_EQ(scripts[7], "/* link interceptor */");
}

TEST(InitializationScripts, OnlyTheTransportHoldsTheKey) {
  auto scripts = assemble();
  ASSERT_EQ(scripts.size(), 8u);
  for (size_t i = 0; i < scripts.size(); ++i) {
    size_t first = scripts[i].find(kKeyText);
    // Index 1 is the transport script, the one place where the key may stand.
    if (i == 1) {
      ASSERT_NE(first, std::string::npos);
      // Starting one character after the first hit finds a second copy, if there is one.
      EXPECT_EQ(scripts[i].find(kKeyText, first + 1), std::string::npos) << "the key is written once";
      EXPECT_NE(scripts[i].find("const KEY = 'HelloWorldHelloWorld';"), std::string::npos);
    } else {
      EXPECT_EQ(first, std::string::npos) << "script " << i;
    }
  }
}

TEST(InitializationScripts, PlaceholdersAreFilled) {
  ScriptSettings settings;
  settings.window_label = "main";
  // A label with both kinds of quote shows that labels are written as JSON strings: the double
  // quote is escaped, the single one is not.
  settings.webview_label = "view\"'";
  settings.freeze_prototype = true;
  auto scripts = assemble(settings);
  ASSERT_EQ(scripts.size(), 8u);
  // No placeholder mark may be left in the finished scripts, including those that take no values.
  for (const auto& script : scripts) EXPECT_EQ(script.find("@@"), std::string::npos) << script;
  EXPECT_NE(scripts[2].find("currentWindow: Object.freeze({ label: \"main\" })"), std::string::npos);
  EXPECT_NE(scripts[2].find("currentWebview: Object.freeze({ label: \"view\\\"'\" })"), std::string::npos);
  EXPECT_NE(scripts[3].find("if (true) Object.freeze(Object.prototype);"), std::string::npos);
  // With default settings the same place reads false, so freezing has to be asked for.
  EXPECT_NE(assemble()[3].find("if (false) Object.freeze(Object.prototype);"), std::string::npos);
}

}  // namespace
}  // namespace fenmar::bridge
