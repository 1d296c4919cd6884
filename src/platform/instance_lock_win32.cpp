#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/handle_win32.h"
#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {

struct InstanceLock::Held {
  Handle object;
};

InstanceLock::InstanceLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

Result<std::optional<InstanceLock>> takeInstanceLock(const std::string& name) {
  // A named object lives as long as a handle to it is open: the system
  // closes a crashed holder's handle, and with it the lock. "Local\" is the
  // user's own logon session.
  const std::wstring objectName = L"Local\\" + toWide(name);
  Handle object(CreateMutexW(nullptr, FALSE, objectName.c_str()));
  const DWORD created = GetLastError();
  // An object another account made under that name is just as held.
  if (created == ERROR_ALREADY_EXISTS || created == ERROR_ACCESS_DENIED) return std::optional<InstanceLock>();
  if (!object) return Error::make("CreateMutex " + name + ": " + systemMessage(created));
  return std::optional<InstanceLock>(
      InstanceLock(std::make_unique<InstanceLock::Held>(InstanceLock::Held{std::move(object)})));
}

}  // namespace portal
