#pragma once
// Microsoft's WebView2 declarations (the SDK's WebView2.h, which scripts/windows-deps fetches),
// and what this program adds to them: each interface's identifier found by its type, for the
// COM helpers, and the loader's entry point as the program finds it.
//
// Only host/win32/webview2/ and the stand-in runtime of the Windows tests include this file.
#include <windows.h>
#include <objidl.h>

#include <WebView2.h>

namespace fenmar::host::win32::webview2 {

// iid_of<I>(): the SDK's IID_<I>. An interface that is not listed here does not compile.
template <class I>
struct InterfaceId;
template <class I>
inline const IID& iid_of() {
  return InterfaceId<I>::value();
}
#define FENMAR_WEBVIEW2_IID(I)                               \
  template <>                                                \
  struct InterfaceId<::I> {                                  \
    static const IID& value() { return IID_##I; }            \
  };
FENMAR_WEBVIEW2_IID(IUnknown)
FENMAR_WEBVIEW2_IID(IStream)
FENMAR_WEBVIEW2_IID(IDataObject)
FENMAR_WEBVIEW2_IID(IDropTarget)
FENMAR_WEBVIEW2_IID(ICoreWebView2)
FENMAR_WEBVIEW2_IID(ICoreWebView2_22)
FENMAR_WEBVIEW2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2Controller)
FENMAR_WEBVIEW2_IID(ICoreWebView2Controller2)
FENMAR_WEBVIEW2_IID(ICoreWebView2Controller3)
FENMAR_WEBVIEW2_IID(ICoreWebView2Controller4)
FENMAR_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2Deferral)
FENMAR_WEBVIEW2_IID(ICoreWebView2Environment)
FENMAR_WEBVIEW2_IID(ICoreWebView2EnvironmentOptions)
FENMAR_WEBVIEW2_IID(ICoreWebView2ExecuteScriptCompletedHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2FocusChangedEventHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2HttpHeadersCollectionIterator)
FENMAR_WEBVIEW2_IID(ICoreWebView2HttpRequestHeaders)
FENMAR_WEBVIEW2_IID(ICoreWebView2HttpResponseHeaders)
FENMAR_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventArgs)
FENMAR_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2ProcessFailedEventArgs)
FENMAR_WEBVIEW2_IID(ICoreWebView2ProcessFailedEventHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2Settings)
FENMAR_WEBVIEW2_IID(ICoreWebView2WebMessageReceivedEventArgs)
FENMAR_WEBVIEW2_IID(ICoreWebView2WebMessageReceivedEventHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2WebResourceRequest)
FENMAR_WEBVIEW2_IID(ICoreWebView2WebResourceRequestedEventArgs)
FENMAR_WEBVIEW2_IID(ICoreWebView2WebResourceRequestedEventHandler)
FENMAR_WEBVIEW2_IID(ICoreWebView2WebResourceResponse)
#undef FENMAR_WEBVIEW2_IID

// The loader's export, found with GetProcAddress (never linked as an import: without the DLL
// the program would not even start).
using CreateEnvironmentWithOptions = decltype(&::CreateCoreWebView2EnvironmentWithOptions);
inline constexpr char kCreateEnvironmentExport[] = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";

// What environment creation answers when no runtime is installed ("could not find Edge
// installation" in the reference's error table).
inline constexpr HRESULT kRuntimeMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

}  // namespace fenmar::host::win32::webview2
