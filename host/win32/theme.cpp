/*
 * Reads the user's setting afresh on each call and keeps nothing; a missing value or one of
 * another type counts as light.
 */
#include "host/win32/theme.h"

#include <windows.h>

namespace fenmar::host::win32 {

Theme system_theme() {
  DWORD value = 1;
  DWORD size = sizeof(value);
  LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                  L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS && value == 0 ? Theme::Dark : Theme::Light;
}

}  // namespace fenmar::host::win32
