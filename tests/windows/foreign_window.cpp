// Stands in for a window of the web view runtime's own browser process: a child window, made by
// this process, of a window of the test's, with a drop target of this process registered on it.
//   foreign_window <parent window (decimal)> <width> <height> <ready file>
// Covers (0, 0, width, height) of the parent, writes its own handle (decimal) to the ready file
// and runs until its parent is gone.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class RefusingTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as the process
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override { return refuse(effect); }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return refuse(effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override { return refuse(effect); }

 private:
  static HRESULT refuse(DWORD* effect) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!args || count != 5) return 2;
  HWND parent = reinterpret_cast<HWND>(static_cast<INT_PTR>(std::wcstoll(args[1], nullptr, 10)));
  int width = std::wcstol(args[2], nullptr, 10);
  int height = std::wcstol(args[3], nullptr, 10);
  if (FAILED(::OleInitialize(nullptr))) return 3;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"ForeignPage";
  ::RegisterClassExW(&wc);
  HWND window = ::CreateWindowExW(0, L"ForeignPage", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent, nullptr,
                                  instance, nullptr);
  if (!window) return 4;
  ::SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  static RefusingTarget target;
  if (FAILED(::RegisterDragDrop(window, &target))) return 5;
  std::ofstream(args[4]) << reinterpret_cast<INT_PTR>(window) << "\n";
  while (::IsWindow(parent)) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  ::OleUninitialize();
  return 0;
}
