/*
 * Declares the binary contract for calling the WebView2 runtime through COM: abstract interfaces,
 * the IIDs that QueryInterface matches, the values passed by copy, and the loader's names. Control
 * starts at the loader's export, whose completion handler receives the environment; the
 * environment creates a controller, again through a handler, and the controller hands out the web
 * view with get_CoreWebView2. From there calls run both ways: the program calls the web view, and
 * the runtime calls the handlers that the program registered. References follow the COM rules, so
 * an interface pointer received through an out parameter has to be released by its receiver.
 */
#pragma once
// The part of the WebView2 COM interface this program uses, declared here because the SDK is
// not part of our build. Everything comes from Microsoft's public WebView2 Win32 reference
// (learn.microsoft.com, microsoft-edge/webview2/reference/win32, whose sources are the
// MicrosoftDocs/webview2-win32-reference pages):
//
//  - Method order. A COM call goes through a vtable slot, so every interface below declares all
//    of its methods in their ABI order, the ones we never call included (with opaque arguments).
//    The reference lists members in declaration order only in its 0.9.430 edition; later
//    editions sort them by name. So the order is taken from the 0.9.430 pages (the controller
//    was called ICoreWebView2Host there), and the members added up to the 1.0 release are
//    placed where 1.0 put them: ICoreWebView2 gained add_/remove_FrameNavigationCompleted
//    right after the FrameNavigationStarting pair (58 methods in all), ICoreWebView2Settings
//    gained the IsBuiltInErrorPageEnabled pair at its end, ICoreWebView2NewWindowRequestedEventArgs
//    gained get_WindowFeatures at its end. ICoreWebView2Controller2/3/4 and
//    ICoreWebView2EnvironmentOptions come from their own pages (member counts 2, 8, 2 and 8)
//    with their getters and setters in property order.
//  - IIDs: the reference pages do not print them; each one here was checked to be the
//    identifier that independent public declarations of the same interface agree on.
//  - The two entry points: "Globals" (webview2-idl) of the reference.
//
// Only host/win32/webview2/ and the stand-in runtime of the Windows tests include this file.
#include <windows.h>
#include <objidl.h>

#include <cstdint>

namespace fenmar::host::win32::webview2 {

namespace detail {
// Maps one hex digit of either case to its value: '7' gives 7, 'c' and 'C' give 12. Other
// characters are not rejected, so the callers must pass hex digits only.
constexpr unsigned hex(char c) {
  return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10);
}
// Reads `digits` hex characters starting at `from`, the most significant first. In the sample text
// below, field(text, 9, 4) reads "0462" and gives 0x0462. The caller picks positions that step
// over the dashes.
constexpr unsigned long long field(const char* text, int from, int digits) {
  unsigned long long value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + hex(text[from + i]);
  return value;
}
}  // namespace detail

// "76eceacb-0462-4d94-ac83-423a6793775e" as a GUID, at compile time.
constexpr GUID guid(const char (&text)[37]) {
  // The parameter type admits 36 characters and the terminator, so a literal that lost or gained a
  // character does not compile. A wrong digit does compile, and shows up only when QueryInterface
  // fails to match the interface.
  GUID out{};
  out.Data1 = static_cast<unsigned long>(detail::field(text, 0, 8));
  out.Data2 = static_cast<unsigned short>(detail::field(text, 9, 4));
  out.Data3 = static_cast<unsigned short>(detail::field(text, 14, 4));
  // Data4 is an array of bytes, filled in the order of the text, unlike the three integers before
  // it. Its first two bytes sit at 19 and 21; the dash at 23 is skipped, and the other six start
  // at 24. The sample gives AC 83 42 3A 67 93 77 5E.
  const int at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) out.Data4[i] = static_cast<unsigned char>(detail::field(text, at[i], 2));
  return out;
}

// What an add_ method hands back for a registered handler and the matching remove_ method takes by
// value. A token belongs to the event and the object that issued it, so each registration that is
// to be undone needs its own token kept.
struct EventRegistrationToken {
  std::int64_t value;
};

// Alpha comes first, unlike the RGBA order of the embedded images. An opaque colour of red 10,
// green 20, blue 30 is therefore {255, 10, 20, 30}. The structure is passed by value, so the order
// and size of the fields are part of the ABI.
struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// Only the value for all kinds of resources is named. The fixed int type keeps the ABI size and
// lets the enumeration hold the other values that get_ResourceContext may return.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };
// Tells the web view how the focus reached it. Next and previous serve tabbing into the page from
// the surrounding window, forwards or backwards; programmatic fits a plain hand-over of the focus.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// Declared ahead because the argument and handler interfaces below take pointers to types that are
// defined further down, such as the web view in put_NewWindow and the environment in its
// completion handler.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// Lets an event be answered after its handler has returned. The event stays open until Complete is
// called, so each path that takes a deferral, the failing ones included, has to complete it, or
// the request behind it is left waiting.
struct ICoreWebView2Deferral : IUnknown {
  static constexpr GUID iid = guid("c10e7f7b-b585-46f0-a623-8befbf3e4ee0");
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// A walk over headers starts on the first one, if there is one. Test get_HasCurrentHeader before
// the first read, since the collection may be empty, then alternate GetCurrentHeader and MoveNext
// until has_next is FALSE. Both strings of GetCurrentHeader are the caller's to free with
// CoTaskMemFree.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  static constexpr GUID iid = guid("0702fc30-f43b-47bb-ab52-a42cb552ad9f");
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) = 0;
};

// The headers of a request that the runtime has intercepted. GetHeaders narrows the walk to one
// name, which matters for a name that occurs more than once; GetIterator walks over all of them.
struct ICoreWebView2HttpRequestHeaders : IUnknown {
  static constexpr GUID iid = guid("e86cac0e-5523-465c-b536-8fb9fc8c8c60");
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};

// The request as the page made it. Strings returned through LPWSTR* here and in the other
// interfaces that the runtime implements are allocated for the caller, who frees them with
// CoTaskMemFree.
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID iid = guid("97055cd4-512c-4264-8b5f-e3f446cea6a5");
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  // The body, as a stream to read from. A request without a body, such as an ordinary GET, yields
  // a null stream, so a successful result alone does not mean that there is something to read.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// The answer given to an intercepted request. Nothing in these declarations lets the program
// construct one directly: it comes from the environment's CreateWebResourceResponse and is then
// passed to put_Response.
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr GUID iid = guid("aafcc94f-fa27-48fd-97df-830ef75aaec9");
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;  // ICoreWebView2HttpResponseHeaders
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

// Carries one intercepted request and the place for its answer. A handler that sets no response
// lets the request go on to its normal handling, so this event can also be used just to look.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID iid = guid("453e667f-12c7-49d4-be6d-ddbe7956f57a");
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  // Needed when the response is not ready by the time the handler returns. Take the deferral
  // inside the handler, keep a reference to these arguments, call put_Response later and only then
  // Complete; after completion a response comes too late.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};

// A message that the page sent with window.chrome.webview.postMessage. The JSON form works for any
// message: a posted string abc comes back as "abc" with its quotes, while TryGetWebMessageAsString
// gives the bare text.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID iid = guid("0f99a40c-e962-4207-9e92-e3d542eff849");
  // The address of the document that posted the message. A handler that accepts messages from
  // certain pages only has to compare this, as the message itself does not say where it came from.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails with E_INVALIDARG when the page posted something other than a string.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// Raised when the page asks for a new window, through window.open() or a link with a target. The
// handler has three ways out: supply a web view with put_NewWindow, mark the event handled, or do
// neither, which leaves the runtime to open a window of its own.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr GUID iid = guid("34acb11c-fc37-4418-9132-f9c21d1eafb9");
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  // Handled with no new window set: no window opens; window.open() gets a dummy window.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};

// Completion and event handlers: the program implements these, the runtime calls them.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // These handlers are COM objects like the others: the runtime counts references to them and may
  // release its last one after the call. An implementation must therefore manage its lifetime with
  // AddRef and Release and not live on the stack.
  static constexpr GUID iid = guid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
  // Test `result` before using `environment`. This is a second place for failure besides the
  // HRESULT of the export itself, which tells only whether the creation could be started.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID iid = guid("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
  // The controller is lent for the length of the call. To keep it, the implementation has to
  // AddRef it; otherwise the web view can go away once the runtime drops its own reference.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID iid = guid("b99369f3-9b11-47b5-bc6f-8e7895fcea17");
  // `id` names the registered script and is what RemoveScriptToExecuteOnDocumentCreated expects.
  // The string belongs to the runtime, so copy it if it is needed after the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr GUID iid = guid("49511172-cc67-4bca-9923-137112f4c4cc");
  // The script's value arrives as JSON text: 1 + 1 gives 2, a string arrives in quotes, and
  // undefined arrives as null.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR result_as_json) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID iid = guid("57213f19-00e6-49fa-8e07-898ea01ecbd2");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
// The kinds differ in what is left to work with. After the browser process has exited, the web
// view is gone and a new one must be created; after a render process has exited, the web view
// object remains and can load a page again. Runtimes may report values beyond the four listed, so
// a switch needs a default.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
};
// Just the first member is needed here. Later additions to these arguments live in interfaces with
// IIDs of their own, so the one slot stays valid.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID iid = guid("8155a9a4-1474-4a86-8cae-151b0fa6b8ca");
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID iid = guid("79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID iid = guid("d4c185fe-c81c-4989-97af-2d3fa7ab5651");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID iid = guid("ab00b74c-15f1-4646-80e8-e76341d25d71");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
// Serves both add_GotFocus and add_LostFocus. The call itself does not say which of the two
// happened, so the program has to register a separate handler object for each. The sender is the
// controller, not the web view, and `args` carries no information.
struct ICoreWebView2FocusChangedEventHandler : IUnknown {
  static constexpr GUID iid = guid("05ea24bd-6452-4926-9014-4b82b498135d");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};

// Implemented by the program and handed to the environment's creation.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // Here the roles are reversed: the runtime calls the getters on the program's object. Strings
  // that the getters return must be allocated with CoTaskMemAlloc, since the runtime frees them.
  // QueryInterface has to answer E_NOINTERFACE for any newer options interface that the object
  // does not implement.
  static constexpr GUID iid = guid("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5");
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// The root object. Besides making controllers it is the source of web resource responses, so a
// program that answers intercepted requests has to keep its reference for as long as requests can
// arrive.
struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID iid = guid("b96d755e-0319-4e92-a296-23436f46a1fc");
  // Returns before the controller exists; the handler is called later through the message loop of
  // the calling thread. A thread that waits for it without dispatching messages would wait
  // forever.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // `headers`: the raw response header lines, separated by line breaks.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// Switches for one web view, reached through get_Settings. A change takes effect with the next
// navigation, so settings meant for the first page have to be made before Navigate.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID iid = guid("e562e4f0-d7fa-43ac-8d71-c05150499f00");
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  // Governs messaging between page and program in both directions. With it off, the
  // WebMessageReceived event is not raised and the PostWebMessage calls do not reach the page.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// The window side of a web view: place, visibility, focus, zoom and lifetime. The page side is a
// separate object, obtained with get_CoreWebView2. Its 23 methods fill slots 3 to 25, after the
// three of IUnknown, and the derived interfaces continue from there.
struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID iid = guid("4d00c0d1-9434-4eb6-8078-8697a560334f");
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // A rectangle in the parent's client coordinates. The web view does not follow the parent's size
  // by itself, so the program has to set this again whenever the parent is resized.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  // Moves the keyboard focus into the page. Giving the focus to the parent window does not do that
  // by itself, so a parent typically passes it on from its WM_SETFOCUS.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // Call this when the parent window moves. The bounds are relative to the parent and do not
  // change then, but things that the runtime places on the screen, such as pop-ups, depend on the
  // new position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the web view down at a known moment instead of leaving it to the last Release. Other
  // references may still exist afterwards, but calls on the closed web view fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

// Obtained with QueryInterface from a controller; an older runtime may not offer it, so the caller
// needs a path without it. Its own `iid` hides the inherited one, and its two methods take slots
// 26 and 27.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr GUID iid = guid("c979903e-d4ca-4228-92eb-47ee3fa96eab");
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};

// Adds control over the scale at which the page is drawn, in slots 28 to 35. The inheritance chain
// is part of the ABI: deriving from the first controller instead would shift each of these methods
// by two slots.
struct ICoreWebView2Controller3 : ICoreWebView2Controller2 {
  static constexpr GUID iid = guid("f9614724-5d2b-41dc-aef7-73d62b51543b");
  virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) = 0;
  // While detection is on, the runtime adjusts the scale itself as the window changes monitors. A
  // program that sets put_RasterizationScale on its own turns it off first, so that the two do not
  // compete.
  virtual HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken token) = 0;
  // A plain int takes the place of the enumeration: the size is the same, so the slot keeps its
  // signature without one more type.
  virtual HRESULT STDMETHODCALLTYPE get_BoundsMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BoundsMode(int mode) = 0;
};

// Adds slots 36 and 37. Whether files dragged from outside may be dropped on the page is decided
// here, on the controller, and not in ICoreWebView2Settings.
struct ICoreWebView2Controller4 : ICoreWebView2Controller3 {
  static constexpr GUID iid = guid("97d418d5-a426-4e49-a151-e1a10f327d9e");
  virtual HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) = 0;
};

// The page side of the web view: navigation, scripts, messages and events. The order of the
// declarations fixes the calls: after the three slots of IUnknown, get_Settings is slot 3,
// get_Source 4 and Navigate 5. Removing or moving a line, or adding a virtual destructor, would
// make later calls land in other methods with other arguments.
struct ICoreWebView2 : IUnknown {
  static constexpr GUID iid = guid("76eceacb-0462-4d94-ac83-423a6793775e");
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Starts the navigation and returns without waiting for the page, so success here does not mean
  // that it loaded. Handlers, filters and start scripts that the first page depends on have to be
  // in place before.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // Events that the program does not use take their handler as IUnknown, which is also a single
  // pointer. To use one, declare its real handler interface and change the parameter; the slot
  // stays the same.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // Registers a script that runs in each new document before the page's own scripts. Documents
  // that already exist are not affected, so a script for the first page must be registered, and
  // its completion awaited, before Navigate.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs once in the document that is current now, unlike the registered scripts above, and is
  // lost with the next navigation.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  // Reaches the page as a message event on window.chrome.webview with the text as a string. The
  // JSON variant above parses its argument, so the page receives an object.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  // The parameters are JSON text. The handler is opaque here, like those of the unused events.
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event, IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// The loader's export, found with GetProcAddress (never linked as an import: without the DLL
// the program would not even start).
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Narrow characters, because GetProcAddress takes export names in that form only. The spelling
// must match the DLL's export exactly, including case.
inline constexpr char kCreateEnvironmentExport[] = "CreateCoreWebView2EnvironmentWithOptions";
// Wide, for the W variants of the library loading functions.
inline constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";

// What environment creation answers when no runtime is installed ("could not find Edge
// installation" in the reference's error table).
inline constexpr HRESULT kRuntimeMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

}  // namespace fenmar::host::win32::webview2
