#pragma once
// Small COM helpers for the web view: an owning interface pointer, handler objects made from
// functions, and UTF-16 text that the runtime allocates (converted by the platform's helpers).
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/win32/webview2/sdk.h"
#include "platform/windows/win32.h"

namespace fenmar::host::win32::webview2 {

// Holds one reference.
template <class T>
class Com {
 public:
  Com() = default;
  Com(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  static Com adopt(T* raw) {
    Com out;
    out.p_ = raw;
    return out;
  }
  // Adds a reference of its own.
  static Com share(T* raw) {
    if (raw) raw->AddRef();
    return adopt(raw);
  }
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  // From a pointer to a derived interface or an implementation.
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Com(const Com<U>& other) : p_(other.get()) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    *this = nullptr;
    return &p_;
  }

  // The same object as another interface, or null.
  template <class U>
  Com<U> as() const {
    Com<U> out;
    if (p_) p_->QueryInterface(iid_of<U>(), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// IUnknown for an object of ours that implements `I` (and answers to the interfaces `Also` that
// `I` derives from): made with `new` holding one reference, reference-counted across threads,
// deleted with its last Release.
template <class I, class... Also>
class ComObject : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_of<I>()) || (IsEqualIID(iid, iid_of<Also>()) || ...)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A handler interface (one Invoke) backed by a function.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  static Com<Interface> make(Function function) { return Com<Interface>::adopt(new Handler(std::move(function))); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_ ? function_(args...) : S_OK; }

 private:
  explicit Handler(Function function) : function_(std::move(function)) {}
  Function function_;
};

using platform::win32::narrow;
using platform::win32::widen;

// Text that the runtime allocated with CoTaskMemAlloc: read as UTF-8, then freed.
inline std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

// Text handed to the runtime through an out-parameter: it frees it with CoTaskMemFree.
inline HRESULT give_text(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

}  // namespace fenmar::host::win32::webview2
