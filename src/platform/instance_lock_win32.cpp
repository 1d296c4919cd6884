#include "platform/instance_lock.h"

#include <windows.h>
#include <aclapi.h>

#include "platform/handle_win32.h"
#include "platform/system_message.h"
#include "platform/this_user_win32.h"
#include "platform/utf16.h"

namespace portal {

struct InstanceLock::Held {
  Handle object;
};

InstanceLock::InstanceLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

namespace {

Error systemError(const std::string& op, DWORD code) { return Error::make(op + ": " + systemMessage(code)); }

enum class Taken { taken, held, namespaceRefused };

// Whether the existing object is this user's: then another run of the user
// holds it. Anyone else's object of that name is no run of ours.
Result<Taken> heldBy(const Handle& object, const Sid& user, const std::wstring& objectName) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD code = GetSecurityInfo(object.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor)) {
    return systemError("GetSecurityInfo " + fromWide(objectName), code);
  }
  const bool ours = user.is(owner);
  LocalFree(descriptor);
  if (!ours) return Error::make("another account holds the lock name " + fromWide(objectName));
  return Taken::held;
}

Result<Taken> takeObject(const std::wstring& objectName, const Sid& user, Handle& object) {
  // Owned by this user; only this user and the system may open it.
  Result<SecurityDescriptor> descriptor =
      SecurityDescriptor::fromSddl(L"O:" + user.text + L"D:P(A;;GA;;;" + user.text + L")(A;;GA;;;SY)");
  if (!descriptor.ok()) return descriptor.error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.value().get(), FALSE};
  object = Handle(CreateMutexW(&attributes, FALSE, objectName.c_str()));
  const DWORD code = GetLastError();
  if (object && code != ERROR_ALREADY_EXISTS) return Taken::taken;
  if (object) return heldBy(object, user, objectName);
  if (code != ERROR_ACCESS_DENIED) return systemError("CreateMutex " + fromWide(objectName), code);
  // Either an object of that name refuses us, or this namespace refuses to
  // make objects (Global\ without the privilege to create global objects).
  // An elevated run of this user's may have made it; reading its owner
  // needs no more than a run without elevation has.
  const Handle existing(OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, objectName.c_str()));
  if (existing) return heldBy(existing, user, objectName);
  const DWORD openCode = GetLastError();
  if (openCode == ERROR_FILE_NOT_FOUND) return Taken::namespaceRefused;
  if (openCode == ERROR_ACCESS_DENIED) {
    return Error::make("another account holds the lock name " + fromWide(objectName));
  }
  return systemError("OpenMutex " + fromWide(objectName), openCode);
}

}  // namespace

Result<std::optional<InstanceLock>> takeInstanceLock(const std::string& name) {
  // A named object lives as long as a handle to it is open: the system
  // closes a crashed holder's handle, and with it the lock. Global\ spans
  // the machine's sessions; the user's SID in the name keeps users apart.
  Result<Sid> user = thisUserSid();
  if (!user.ok()) return user.error();
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    Handle object;
    Result<Taken> taken = takeObject(space + toWide(name) + L"-" + user.value().text, user.value(), object);
    if (!taken.ok()) return taken.error();
    if (taken.value() == Taken::held) return std::optional<InstanceLock>();
    if (taken.value() == Taken::taken) {
      return std::optional<InstanceLock>(
          InstanceLock(std::make_unique<InstanceLock::Held>(InstanceLock::Held{std::move(object)})));
    }
  }
  return Error::make("CreateMutex " + name + ": " + systemMessage(ERROR_ACCESS_DENIED));
}

}  // namespace portal
