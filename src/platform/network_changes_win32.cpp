#include "platform/network_changes.h"

// The IP helper declares its notices only after the socket types.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <mutex>
#include <utility>

#include "platform/system_message.h"

namespace portal {

struct NetworkChangeWatch::Impl {
  std::function<void()> changed;
  // The system may call from several threads at once; one of them calls
  // `changed` while the others only ask it to call once more.
  std::mutex mutex;
  bool calling = false;
  bool again = false;
  HANDLE registrations[3] = {};

  void notify() {
    {
      std::lock_guard lock(mutex);
      if (calling) {
        again = true;
        return;
      }
      calling = true;
    }
    for (;;) {
      changed();
      std::lock_guard lock(mutex);
      if (!again) {
        calling = false;
        return;
      }
      again = false;
    }
  }

  // Cancelling waits for a callback that is running, so none runs after.
  ~Impl() {
    for (HANDLE registration : registrations) {
      if (registration != nullptr) CancelMibChangeNotify2(registration);
    }
  }
};

namespace {

template <class Row>
void WINAPI onChange(void* context, Row* /*row*/, MIB_NOTIFICATION_TYPE /*type*/) {
  static_cast<NetworkChangeWatch::Impl*>(context)->notify();
}

}  // namespace

NetworkChangeWatch::NetworkChangeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NetworkChangeWatch::NetworkChangeWatch(NetworkChangeWatch&&) noexcept = default;
NetworkChangeWatch& NetworkChangeWatch::operator=(NetworkChangeWatch&&) noexcept = default;
NetworkChangeWatch::~NetworkChangeWatch() = default;

Result<NetworkChangeWatch> NetworkChangeWatch::start(std::function<void()> changed) {
  auto impl = std::make_unique<Impl>();
  impl->changed = std::move(changed);
  Impl* const context = impl.get();
  if (const DWORD code =
          NotifyIpInterfaceChange(AF_UNSPEC, onChange<MIB_IPINTERFACE_ROW>, context, FALSE, &impl->registrations[0])) {
    return Error::make("NotifyIpInterfaceChange: " + systemMessage(code));
  }
  if (const DWORD code = NotifyUnicastIpAddressChange(AF_UNSPEC, onChange<MIB_UNICASTIPADDRESS_ROW>, context, FALSE,
                                                      &impl->registrations[1])) {
    return Error::make("NotifyUnicastIpAddressChange: " + systemMessage(code));
  }
  if (const DWORD code =
          NotifyRouteChange2(AF_UNSPEC, onChange<MIB_IPFORWARD_ROW2>, context, FALSE, &impl->registrations[2])) {
    return Error::make("NotifyRouteChange2: " + systemMessage(code));
  }
  return NetworkChangeWatch(std::move(impl));
}

}  // namespace portal
