/*
 * Turns the OLE callbacks of a drag into window events. DragEnter reads the file paths and records
 * in entered_ whether there were any; the later callbacks go by that flag, so a drag without files
 * emits nothing and is answered with DROPEFFECT_NONE. Drop reads the paths again from the data
 * object it is given.
 */
#include "host/win32/webview2/file_drop.h"

#include <shellapi.h>

#include "host/win32/webview2/com.h"

namespace fenmar::host::win32::webview2 {

namespace {

WindowEvent drag_event(WindowEventKind kind, PhysicalPosition position = {}, std::vector<std::string> paths = {}) {
  WindowEvent event;
  event.kind = kind;
  event.position = position;
  event.paths = std::move(paths);
  return event;
}

}  // namespace

// The object starts with one reference, which passes to the caller.
FileDropTarget* FileDropTarget::create(HWND window, Emit emit) { return new FileDropTarget(window, std::move(emit)); }

std::vector<std::string> FileDropTarget::paths_of(IDataObject* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal))) {
    // Index 0xFFFFFFFF asks for the number of files instead of a path.
    UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The length leaves out the terminator that the second call writes: "C:\a" gives 4, needs a
      // buffer of 5 and is cut back to 4.
      UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      ::DragQueryFileW(drop, i, path.data(), length + 1);
      path.resize(length);
      paths.push_back(narrow(path));
    }
    ::GlobalUnlock(medium.hGlobal);
  }
  ::ReleaseStgMedium(&medium);
  return paths;
}

PhysicalPosition FileDropTarget::client(POINTL point) const {
  POINT p{point.x, point.y};
  ::ScreenToClient(window_, &p);
  return {p.x, p.y};
}

void FileDropTarget::emit(WindowEvent event) {
  // The function is empty after detach(), so callbacks that still arrive are dropped here.
  if (emit_) emit_(std::move(event));
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  auto paths = paths_of(data);
  entered_ = !paths.empty();
  if (effect) *effect = entered_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (entered_) emit(drag_event(WindowEventKind::DragEnter, client(point), std::move(paths)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
  if (effect) *effect = entered_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (entered_) emit(drag_event(WindowEventKind::DragOver, client(point)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragLeave() {
  if (!entered_) return S_OK;
  entered_ = false;
  emit(drag_event(WindowEventKind::DragLeave));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  auto paths = paths_of(data);
  bool files = entered_ && !paths.empty();
  // OLE sends no DragLeave after a Drop, so the flag must be cleared here as well.
  entered_ = false;
  if (effect) *effect = files ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (files) emit(drag_event(WindowEventKind::DragDrop, client(point), std::move(paths)));
  return S_OK;
}

}  // namespace fenmar::host::win32::webview2
