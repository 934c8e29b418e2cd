// What this build fixes for Windows, read back where the program uses it: the operating-system
// name, the local content origin and the form of the host's protocols, the folders of the
// window state file and of the web view profile (the shell's known folders, read here with
// SHGetKnownFolderPath), and the installer kind of the packaged build.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/config/config.h"
#include "bridge/grants.h"
#include "bridge/message.h"
#include "host/builder.h"
#include "host/profile.h"
#include "host/system.h"
#include "host/testing/memory_backend.h"
#include "update/target.h"
#include "window_state/window_state.h"

namespace fenmar {
namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(id, 0, nullptr, &path), S_OK);
  std::filesystem::path result(path ? path : L"");
  ::CoTaskMemFree(path);
  return result;
}

TEST(WindowsValues, NamesAndAddressesOfThisSystem) {
  EXPECT_EQ(host::kThisSystem.os_name, "windows");
  EXPECT_EQ(host::kThisSystem.protocol_form, host::ProtocolForm::subdomain);
  EXPECT_EQ(host::protocol_base(host::kThisSystem.protocol_form, "ipc"), "http://ipc.localhost/");
  EXPECT_EQ(update::this_build("").os, "windows");

  auto context = config::generate_context();
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->config.local_content_origin, "http://app.localhost");
  EXPECT_EQ(context->config.local_content_scheme, "app");
  // The packaged build is an MSI unless the build says otherwise.
  EXPECT_EQ(context->config.installer_kind, FENMAR_EXPECTED_INSTALLER_KIND);

  // Pages of the local content and of the ipc protocol are the program's own; the same names
  // in the other system's form are not.
  auto local = config::local_origin(context->config.local_content_origin, host::kThisSystem.protocol_form, {"ipc"});
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(config::classify_origin("http://app.localhost/index.html", *local).kind, config::CallerOrigin::Kind::local);
  EXPECT_EQ(config::classify_origin("http://ipc.localhost/plugin%3Aapp%7Cversion", *local).kind,
            config::CallerOrigin::Kind::local);
  EXPECT_EQ(config::classify_origin("app://localhost/", *local).kind, config::CallerOrigin::Kind::remote);
  auto command = bridge::command_from_uri("http://ipc.localhost/plugin%3Aapp%7Cversion");
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, "plugin:app|version");
}

TEST(WindowsValues, StateFileInRoamingAndProfileInLocalAppData) {
  config::Context context;
  context.config.identifier = "com.fenmar.valuestest";
  host::Builder builder;
  auto app = std::move(builder).build(std::make_unique<host::testing::MemoryBackend>(), std::move(context),
                                      {"fenmar-desktop.exe"});
  ASSERT_TRUE(app) << app.error().message;
  auto state_file = window_state::state_file_path(**app, window_state::WindowStateSettings{});
  ASSERT_TRUE(state_file) << state_file.error().message;
  EXPECT_EQ(*state_file, known_folder(FOLDERID_RoamingAppData) / "com.fenmar.valuestest" / ".window-state.json");

  auto profile = host::profile_dir(host::WebViewSetup{}, "com.fenmar.valuestest");
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(*profile, known_folder(FOLDERID_LocalAppData) / "com.fenmar.valuestest");
  host::WebViewSetup named;
  named.data_directory = "C:\\profiles\\one";
  EXPECT_EQ(*host::profile_dir(named, "com.fenmar.valuestest"), std::filesystem::path("C:\\profiles\\one"));
}

}  // namespace
}  // namespace fenmar
