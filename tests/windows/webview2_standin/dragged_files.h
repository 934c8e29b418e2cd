#pragma once
// A file drag from another program, as the tests and the stand-in runtime make one: the data
// object the shell gives (CF_HDROP, wide paths), and the drop target OLE asks for a point.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

#include "host/win32/webview2/com.h"

namespace fenmar::tests::windows {

// The data object of a drag. Without paths it carries no files (a drag of text, say).
// Made with `new` and ended with Release.
class DraggedFiles final : public host::win32::webview2::ComObject<IDataObject> {
 public:
  explicit DraggedFiles(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    size_t chars = 1;
    for (const auto& path : paths_) chars += path.size() + 1;
    HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    if (!memory) return E_OUTOFMEMORY;
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* at = reinterpret_cast<wchar_t*>(drop + 1);
    for (const auto& path : paths_) {
      path.copy(at, path.size());
      at += path.size() + 1;
    }
    ::GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) && !paths_.empty()
               ? S_OK
               : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> paths_;
};

// The window under `screen` within `top` (the deepest visible one there, as WindowFromPoint
// finds it), or none when the point is outside `top`. Within one window's tree, so that other
// programs' windows (tests running beside this one) cannot come between.
inline HWND window_at(HWND top, POINT screen) {
  HWND window = top;
  for (;;) {
    POINT client = screen;
    ::ScreenToClient(window, &client);
    HWND child = ::ChildWindowFromPointEx(window, client, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (!child) return window == top ? nullptr : window;
    if (child == window) return window;
    window = child;
  }
}

// The drop target OLE asks for a drag over `screen` within `top`: the one of the window under
// the point, or of its nearest ancestor up to `top` that has one (OLE keeps it in the window's
// "OleDropTargetInterface" property). No reference is added.
inline IDropTarget* drop_target_at(HWND top, POINT screen) {
  for (HWND window = window_at(top, screen); window; window = window == top ? nullptr : ::GetAncestor(window, GA_PARENT))
    if (auto* target = static_cast<IDropTarget*>(::GetPropW(window, L"OleDropTargetInterface"))) return target;
  return nullptr;
}

}  // namespace fenmar::tests::windows
