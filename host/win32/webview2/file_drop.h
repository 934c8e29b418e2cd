#pragma once
// Takes file drops away from the page: an OLE drop target on the window that reports a drag
// carrying files as DragEnter, DragOver, DragDrop and DragLeave with the paths and the pointer
// position in the window's client area (physical pixels). Drags without files are refused.
#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

#include "host/win32/webview2/com.h"
#include "host/window.h"

namespace fenmar::host::win32::webview2 {

class FileDropTarget final : public ComObject<IDropTarget> {
 public:
  using Emit = std::function<void(WindowEvent)>;
  // `window`: the window whose client area positions are reported in.
  static FileDropTarget* create(HWND window, Emit emit);

  // The paths of the files an OLE data object carries (CF_HDROP), UTF-8.
  static std::vector<std::string> paths_of(IDataObject* data);

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

  // No more events after this (the window is going).
  void detach() { emit_ = nullptr; }

 private:
  FileDropTarget(HWND window, Emit emit) : window_(window), emit_(std::move(emit)) {}
  PhysicalPosition client(POINTL point) const;
  void emit(WindowEvent event);

  HWND window_;
  Emit emit_;
  bool entered_ = false;  // a drag with files is over the window
};

}  // namespace fenmar::host::win32::webview2
