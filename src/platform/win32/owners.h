// Owners for the native resources this backend opens: each releases its
// resource exactly once, on every path, when it goes out of scope.
#pragma once

#include <utility>

#include "platform/win32/windows_api.h"

namespace quilmor::win32 {

// A resource with a "none" value and a close call, described by Traits.
template <class Traits>
class Owned {
 public:
  using Type = typename Traits::Type;

  Owned() = default;
  explicit Owned(Type value) : value_(value) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept
      : value_(std::exchange(other.value_, Traits::none())) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Traits::none()));
    return *this;
  }
  ~Owned() { reset(); }

  Type get() const { return value_; }
  bool valid() const { return Traits::valid(value_); }
  explicit operator bool() const { return valid(); }
  void reset(Type value = Traits::none()) {
    if (Traits::valid(value_)) Traits::close(value_);
    value_ = value;
  }
  Type release() { return std::exchange(value_, Traits::none()); }
  // For calls that hand the resource out through a pointer.
  Type* put() {
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::none();
};

struct HandleTraits {
  using Type = HANDLE;
  static Type none() { return nullptr; }
  static bool valid(Type h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  }
  static void close(Type h) { CloseHandle(h); }
};

struct FindTraits {
  using Type = HANDLE;
  static Type none() { return INVALID_HANDLE_VALUE; }
  static bool valid(Type h) {
    return h != INVALID_HANDLE_VALUE && h != nullptr;
  }
  static void close(Type h) { FindClose(h); }
};

struct VolumeFindTraits {
  using Type = HANDLE;
  static Type none() { return INVALID_HANDLE_VALUE; }
  static bool valid(Type h) {
    return h != INVALID_HANDLE_VALUE && h != nullptr;
  }
  static void close(Type h) { FindVolumeClose(h); }
};

// Predefined root keys (HKEY_LOCAL_MACHINE, ...) are never closed: opening
// an empty sub-key path hands back the root itself.
struct KeyTraits {
  using Type = HKEY;
  static Type none() { return nullptr; }
  static bool valid(Type k) {
    return k != nullptr && k != HKEY_LOCAL_MACHINE && k != HKEY_CURRENT_USER &&
           k != HKEY_CLASSES_ROOT && k != HKEY_USERS &&
           k != HKEY_CURRENT_CONFIG;
  }
  static void close(Type k) { RegCloseKey(k); }
};

using UniqueHandle = Owned<HandleTraits>;
using FindHandle = Owned<FindTraits>;
using VolumeFindHandle = Owned<VolumeFindTraits>;
using UniqueKey = Owned<KeyTraits>;

// A COM interface pointer; Release on drop.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

}  // namespace quilmor::win32
