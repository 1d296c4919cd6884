#include "platform/instance_lock.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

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

namespace {

Error systemError(const std::string& op, DWORD code) { return Error::make(op + ": " + systemMessage(code)); }

// The account this process runs as.
struct User {
  std::vector<unsigned char> tokenUser;  // a TOKEN_USER and the SID it points into
  std::wstring sidText;
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid; }
};

Result<User> currentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return systemError("OpenProcessToken", GetLastError());
  }
  const Handle ownedToken(token);
  User user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.tokenUser.resize(size);
  if (!GetTokenInformation(token, TokenUser, user.tokenUser.data(), size, &size)) {
    return systemError("GetTokenInformation", GetLastError());
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user.sid(), &text)) return systemError("ConvertSidToStringSid", GetLastError());
  user.sidText = text;
  LocalFree(text);
  return user;
}

// A security descriptor in the system's text form, as the system allocates it.
class SecurityDescriptor {
 public:
  // Which thread: the one taking the lock.
  SecurityDescriptor() = default;
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() { LocalFree(descriptor_); }

  Error parse(const std::wstring& text) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      return systemError("ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError());
    }
    return Error();
  }
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

enum class Taken { taken, held, namespaceRefused };

// Whether the existing object is this user's: then another run of the user
// holds it. Anyone else's object of that name is no run of ours.
Result<Taken> heldBy(const Handle& object, const User& user, const std::wstring& objectName) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD code = GetSecurityInfo(object.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor)) {
    return systemError("GetSecurityInfo " + fromWide(objectName), code);
  }
  const bool ours = EqualSid(owner, user.sid()) != FALSE;
  LocalFree(descriptor);
  if (!ours) return Error::make("another account holds the lock name " + fromWide(objectName));
  return Taken::held;
}

Result<Taken> takeObject(const std::wstring& objectName, const User& user, Handle& object) {
  SecurityDescriptor descriptor;
  // Owned by this user; only this user and the system may open it.
  if (Error err = descriptor.parse(L"O:" + user.sidText + L"D:P(A;;GA;;;" + user.sidText + L")(A;;GA;;;SY)")) {
    return err;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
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
  Result<User> user = currentUser();
  if (!user.ok()) return user.error();
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    Handle object;
    Result<Taken> taken = takeObject(space + toWide(name) + L"-" + user.value().sidText, user.value(), object);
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
