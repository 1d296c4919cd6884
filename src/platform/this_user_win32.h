#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace portal {

// Who this process runs as, and the security that objects made for this
// user alone carry. Failures read "<call>: <system message>"; the error's
// cause is the system message alone, for a caller that words the failure
// its own way. Any thread.

// A security identifier: its bytes as the system lays them out, and its
// text form ("S-1-5-21-..."), which names and SDDL strings take.
struct Sid {
  std::vector<unsigned char> bytes;
  std::wstring text;

  // Whether `sid`, a PSID that the system handed out, is this one.
  bool is(void* sid) const;
  bool operator==(const Sid&) const = default;
};

// The user of this process's token.
Result<Sid> thisUserSid();

// The owner that this process's new objects get by default: the user, or
// for an elevated administrator the Administrators group.
Result<Sid> thisUserDefaultOwnerSid();

// The user that the process with id `processId` runs as.
Result<Sid> processUserSid(unsigned long processId);

// A security descriptor that the system made from its text form (SDDL), and
// frees. The descriptor is kept as the void* that PSECURITY_DESCRIPTOR
// stands for, so this header needs no <windows.h>. Move-only; the thread
// that holds it.
class SecurityDescriptor {
 public:
  // Holds none.
  SecurityDescriptor() = default;
  static Result<SecurityDescriptor> fromSddl(const std::wstring& sddl);

  SecurityDescriptor(SecurityDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
  SecurityDescriptor& operator=(SecurityDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      descriptor_ = std::exchange(other.descriptor_, nullptr);
    }
    return *this;
  }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() { reset(); }

  // The PSECURITY_DESCRIPTOR, or null when it holds none.
  void* get() const { return descriptor_; }

 private:
  explicit SecurityDescriptor(void* descriptor) : descriptor_(descriptor) {}
  void reset();

  void* descriptor_ = nullptr;
};

}  // namespace portal
