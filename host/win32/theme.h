#pragma once
// The theme the user chose for applications (Settings, Personalization, Colors).
#include "host/types.h"

namespace fenmar::host::win32 {

// Dark when HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize says
// AppsUseLightTheme = 0; light otherwise (older systems have no such value).
Theme system_theme();

}  // namespace fenmar::host::win32
