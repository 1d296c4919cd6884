#include "platform/this_user_win32.h"

#include <windows.h>
#include <sddl.h>

#include "platform/handle_win32.h"
#include "platform/system_message.h"

namespace portal {

namespace {

Error callFailed(const char* call, DWORD code) {
  const std::string message = systemMessage(code);
  std::string text = call;
  text += ": ";
  text += message;
  return Error::wrap(std::move(text), Error::make(message));
}

// The SID that the token of `process` holds as its user (TokenUser) or as
// the owner of new objects (TokenOwner).
Result<Sid> tokenSid(HANDLE process, TOKEN_INFORMATION_CLASS kind) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return callFailed("OpenProcessToken", GetLastError());
  const Handle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  // A TOKEN_USER or TOKEN_OWNER, and the SID it points into.
  std::vector<unsigned char> info(size);
  const std::size_t least = kind == TokenUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_OWNER);
  if (size < least || !GetTokenInformation(token.get(), kind, info.data(), size, &size)) {
    return callFailed("GetTokenInformation", GetLastError());
  }
  const PSID sid = kind == TokenUser ? reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid
                                     : reinterpret_cast<const TOKEN_OWNER*>(info.data())->Owner;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return callFailed("ConvertSidToStringSid", GetLastError());
  const auto* bytes = static_cast<const unsigned char*>(sid);
  Sid result{std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid)), text};
  LocalFree(text);
  return result;
}

}  // namespace

bool Sid::is(void* sid) const { return EqualSid(sid, const_cast<unsigned char*>(bytes.data())) != FALSE; }

Result<Sid> thisUserSid() { return tokenSid(GetCurrentProcess(), TokenUser); }

Result<Sid> thisUserDefaultOwnerSid() { return tokenSid(GetCurrentProcess(), TokenOwner); }

Result<Sid> processUserSid(unsigned long processId) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return callFailed("OpenProcess", GetLastError());
  return tokenSid(process.get(), TokenUser);
}

Result<SecurityDescriptor> SecurityDescriptor::fromSddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return callFailed("ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError());
  }
  return SecurityDescriptor(descriptor);
}

void SecurityDescriptor::reset() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
  descriptor_ = nullptr;
}

}  // namespace portal
