// Microsoft's WebView2.h includes "EventToken.h"; mingw-w64 ships that header (the
// EventRegistrationToken type) as <eventtoken.h>, and a cross build on a case-sensitive file
// system finds it only by that name.
#pragma once
#include <eventtoken.h>
