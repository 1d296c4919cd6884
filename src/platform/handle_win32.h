#pragma once

#include <utility>

namespace portal {

// Owns one Win32 kernel handle and closes it. The handle is kept as the
// void* that HANDLE stands for, so this header needs no <windows.h>.
// Move-only; the thread that holds it.
class Handle {
 public:
  Handle() = default;
  // INVALID_HANDLE_VALUE, which some calls give for failure, holds nothing.
  explicit Handle(void* handle);
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  void* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset();

 private:
  void* handle_ = nullptr;
};

}  // namespace portal
