#include "platform/user_channel.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "platform/handle_win32.h"
#include "platform/system_message.h"
#include "platform/this_user_win32.h"
#include "platform/user_channel_rules.h"
#include "platform/utf16.h"

namespace portal {

namespace {

using Clock = std::chrono::steady_clock;

// How many clients the server serves at once: one pipe instance each,
// listening or serving. Another client waits until one is free.
constexpr std::size_t kConnectionsAtOnce = 4;
// A slot's fresh instance is made before its old one closes.
constexpr DWORD kInstances = kConnectionsAtOnce + 1;
// So that a whole reply fits in the pipe and the server need not wait for
// the client to read it.
constexpr DWORD kPipeBuffer = kUserChannelReplyLimit;

Error systemError(const std::string& op, DWORD code) { return Error::make(op + ": " + systemMessage(code)); }

// Whether process `id` runs as `user`; not when that cannot be told.
bool processRunsAs(ULONG id, const Sid& user) {
  const Result<Sid> sid = processUserSid(id);
  return sid.ok() && sid.value() == user;
}

std::wstring pipeName(const std::string& name, const Sid& user) {
  return L"\\\\.\\pipe\\" + toWide(name) + L"-" + user.text;
}

// One pipe instance of the server and the client it serves. It stays in
// place while the system may write to its OVERLAPPED.
struct Slot {
  enum class Step { listening, reading, writing, failed };

  Handle pipe;
  Handle event;  // manual-reset, as the pipe calls need
  OVERLAPPED overlapped{};
  Step step = Step::listening;
  bool pending = false;         // a call on `pipe` is under way
  bool connectedEarly = false;  // the client came before the server listened
  Clock::time_point deadline;
  std::string received;
  char buffer[kUserChannelRequestLimit + 1] = {};
  std::string reply;
  std::size_t sent = 0;

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { settle(); }

  // Ends the call under way and waits until the system is done with it.
  void settle() {
    if (!pending) return;
    CancelIoEx(pipe.get(), &overlapped);
    DWORD bytes = 0;
    GetOverlappedResult(pipe.get(), &overlapped, &bytes, TRUE);
    pending = false;
  }
};

}  // namespace

struct UserChannelServer::Impl {
  std::string endpoint;
  std::wstring name;
  Handler handler;
  Sid user;
  SecurityDescriptor descriptor;
  Handle stop;  // manual-reset: set once, when the server ends
  std::array<Slot, kConnectionsAtOnce> slots;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      SetEvent(stop.get());
      thread.join();
    }
  }

  Result<Handle> createInstance(bool first) const {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // The first instance must be ours: otherwise whoever made the pipe
    // would hear our clients.
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    Handle pipe(CreateNamedPipeW(name.c_str(), openMode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 kInstances, kPipeBuffer, kPipeBuffer, 0, &attributes));
    if (pipe) return pipe;
    const DWORD code = GetLastError();
    // Where the first instance's flag is not kept (Wine), the instances
    // of another server use up the pipe's count instead.
    if ((first && code == ERROR_ACCESS_DENIED) || code == ERROR_PIPE_BUSY) {
      return Error::make("another process already serves " + endpoint);
    }
    return systemError("CreateNamedPipe " + endpoint, code);
  }

  // A slot whose call failed at once is dealt with on the next turn.
  static void fail(Slot& slot) {
    slot.step = Slot::Step::failed;
    SetEvent(slot.event.get());
  }

  static void listen(Slot& slot) {
    slot.step = Slot::Step::listening;
    slot.received.clear();
    slot.reply.clear();
    slot.sent = 0;
    slot.overlapped = OVERLAPPED{};
    slot.overlapped.hEvent = slot.event.get();
    if (!ConnectNamedPipe(slot.pipe.get(), &slot.overlapped)) {
      const DWORD code = GetLastError();
      if (code == ERROR_IO_PENDING) {
        slot.pending = true;
        return;
      }
      if (code != ERROR_PIPE_CONNECTED) {
        fail(slot);
        return;
      }
    }
    slot.connectedEarly = true;
    SetEvent(slot.event.get());
  }

  static void read(Slot& slot) {
    const DWORD room = static_cast<DWORD>(sizeof slot.buffer - slot.received.size());
    if (!ReadFile(slot.pipe.get(), slot.buffer, room, nullptr, &slot.overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      fail(slot);
      return;
    }
    slot.pending = true;
  }

  static void write(Slot& slot) {
    if (!WriteFile(slot.pipe.get(), slot.reply.data() + slot.sent, static_cast<DWORD>(slot.reply.size() - slot.sent),
                   nullptr, &slot.overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      fail(slot);
      return;
    }
    slot.pending = true;
  }

  // Gives a slot a fresh instance to listen on. The old one closes after
  // it, which ends a reply and keeps the pipe's name ours throughout. A
  // slot that cannot get one goes idle.
  void recycle(Slot& slot) const {
    slot.settle();
    Result<Handle> fresh = createInstance(false);
    slot.pipe = fresh.ok() ? std::move(fresh.value()) : Handle();
    if (slot.pipe) listen(slot);
  }

  // Moves a slot on after its call has ended.
  void advance(Slot& slot) const {
    if (slot.step == Slot::Step::failed) {
      recycle(slot);
      return;
    }
    DWORD bytes = 0;
    bool done = true;
    if (slot.connectedEarly) {
      slot.connectedEarly = false;
    } else {
      done = GetOverlappedResult(slot.pipe.get(), &slot.overlapped, &bytes, FALSE) != FALSE;
      slot.pending = false;
    }
    switch (slot.step) {
      case Slot::Step::listening: {
        // Another account's client is let go before anything is read.
        ULONG client = 0;
        if (!done || !GetNamedPipeClientProcessId(slot.pipe.get(), &client) || !processRunsAs(client, user)) {
          recycle(slot);
          return;
        }
        slot.step = Slot::Step::reading;
        slot.deadline = Clock::now() + kUserChannelConnectionTimeout;
        read(slot);
        return;
      }
      case Slot::Step::reading: {
        if (!done || bytes == 0) {  // the client went
          recycle(slot);
          return;
        }
        slot.received.append(slot.buffer, bytes);
        ReceivedRequest request = receivedRequest(slot.received);
        if (request.state == ReceivedRequest::State::incomplete) {
          read(slot);
        } else if (request.state == ReceivedRequest::State::refused) {
          recycle(slot);
        } else {
          slot.reply = fitUserChannelReply(handler(request.line));
          slot.step = Slot::Step::writing;
          write(slot);
        }
        return;
      }
      case Slot::Step::writing:
        slot.sent += bytes;
        if (done && slot.sent < slot.reply.size()) {
          write(slot);
        } else {
          recycle(slot);
        }
        return;
      case Slot::Step::failed: return;
    }
  }

  // Serves the slots until `stop` is set.
  void run() {
    std::vector<HANDLE> waits;
    std::vector<Slot*> waiting;
    for (;;) {
      const Clock::time_point now = Clock::now();
      DWORD timeout = INFINITE;
      waits.assign({stop.get()});
      waiting.clear();
      for (Slot& slot : slots) {
        if (slot.pipe && slot.step != Slot::Step::listening && slot.step != Slot::Step::failed &&
            slot.deadline <= now) {
          recycle(slot);  // cut off
        }
        if (!slot.pipe) continue;
        waits.push_back(slot.event.get());
        waiting.push_back(&slot);
        if (slot.step == Slot::Step::reading || slot.step == Slot::Step::writing) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(slot.deadline - now).count();
          timeout = std::min(timeout, static_cast<DWORD>(left));
        }
      }
      const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
      if (woken == WAIT_TIMEOUT) continue;
      if (woken <= WAIT_OBJECT_0 || woken >= WAIT_OBJECT_0 + waits.size()) return;  // stopped, or broken
      advance(*waiting[woken - WAIT_OBJECT_0 - 1]);
    }
  }
};

UserChannelServer::UserChannelServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UserChannelServer::UserChannelServer(UserChannelServer&&) noexcept = default;
UserChannelServer& UserChannelServer::operator=(UserChannelServer&&) noexcept = default;
UserChannelServer::~UserChannelServer() = default;

const std::string& UserChannelServer::endpoint() const { return impl_->endpoint; }

Result<UserChannelServer> UserChannelServer::open(const std::string& name, Handler handler) {
  if (Error err = checkUserChannelName(name)) return err;
  auto impl = std::make_unique<Impl>();
  Result<Sid> user = thisUserSid();
  if (!user.ok()) return user.error();
  impl->user = std::move(user.value());
  impl->name = pipeName(name, impl->user);
  impl->endpoint = fromWide(impl->name);
  impl->handler = std::move(handler);
  // Owned by this user, and open to this user alone: nothing else of ours
  // talks to it, and the system needs no entry to reach it anyway.
  const std::wstring& sid = impl->user.text;
  Result<SecurityDescriptor> descriptor = SecurityDescriptor::fromSddl(L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")");
  if (!descriptor.ok()) return descriptor.error();
  impl->descriptor = std::move(descriptor.value());
  impl->stop = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->stop) return systemError("CreateEvent", GetLastError());
  bool first = true;
  for (Slot& slot : impl->slots) {
    slot.event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!slot.event) return systemError("CreateEvent", GetLastError());
    Result<Handle> pipe = impl->createInstance(first);
    if (!pipe.ok()) return pipe.error();
    slot.pipe = std::move(pipe.value());
    first = false;
  }
  for (Slot& slot : impl->slots) Impl::listen(slot);
  impl->thread = std::thread([state = impl.get()] { state->run(); });
  return UserChannelServer(std::move(impl));
}

namespace {

// How one read or write on the client's side ended.
struct Transfer {
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
  bool timedOut = false;
};

Transfer transfer(HANDLE pipe, HANDLE event, bool writing, char* data, DWORD size, Clock::time_point deadline) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const BOOL started =
      writing ? WriteFile(pipe, data, size, nullptr, &overlapped) : ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!started && GetLastError() != ERROR_IO_PENDING) return {0, GetLastError(), false};
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  bool timedOut = false;
  if (WaitForSingleObject(event, static_cast<DWORD>(std::max<long long>(left, 0))) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    timedOut = true;
  }
  Transfer ended;
  if (!GetOverlappedResult(pipe, &overlapped, &ended.bytes, TRUE)) {
    ended.error = GetLastError();
    // A call that finished as it was cancelled counts as done.
    ended.timedOut = timedOut && ended.error == ERROR_OPERATION_ABORTED;
  }
  return ended;
}

// The server closed its end, or let the client go.
bool pipeEnded(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

}  // namespace

Result<std::optional<std::string>> askUserChannel(const std::string& name, std::string_view request,
                                                  std::chrono::milliseconds timeout) {
  if (Error err = checkUserChannelName(name)) return err;
  if (Error err = checkUserChannelRequest(request)) return err;
  const Clock::time_point deadline = Clock::now() + timeout;
  Result<Sid> user = thisUserSid();
  if (!user.ok()) return user.error();
  const std::wstring pipeNameText = pipeName(name, user.value());
  const std::string endpoint = fromWide(pipeNameText);

  Handle pipe;
  for (;;) {
    // The server may tell who we are, but not act as us.
    pipe = Handle(CreateFileW(pipeNameText.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    if (code != ERROR_PIPE_BUSY) return systemError("open " + endpoint, code);
    // Every instance is serving someone else.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return userChannelTimeout(endpoint, timeout);
    if (!WaitNamedPipeW(pipeNameText.c_str(), static_cast<DWORD>(left))) {
      code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
      if (code == ERROR_SEM_TIMEOUT) return userChannelTimeout(endpoint, timeout);
      return systemError("WaitNamedPipe " + endpoint, code);
    }
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !processRunsAs(server, user.value())) {
    return Error::make(endpoint + " is served by another account");
  }

  const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return systemError("CreateEvent", GetLastError());
  std::string line = std::string(request) + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    const Transfer put =
        transfer(pipe.get(), event.get(), true, line.data() + sent, static_cast<DWORD>(line.size() - sent), deadline);
    if (put.timedOut) return userChannelTimeout(endpoint, timeout);
    if (pipeEnded(put.error)) return receivedUserChannelReply({}, endpoint).error();
    if (put.error != ERROR_SUCCESS) return systemError("write to " + endpoint, put.error);
    sent += put.bytes;
  }

  std::string received;
  char buffer[16 * 1024];
  while (received.size() <= kUserChannelReplyLimit) {
    const Transfer got = transfer(pipe.get(), event.get(), false, buffer, sizeof buffer, deadline);
    if (got.timedOut) return userChannelTimeout(endpoint, timeout);
    if (pipeEnded(got.error)) break;
    if (got.error != ERROR_SUCCESS) return systemError("read from " + endpoint, got.error);
    received.append(buffer, got.bytes);
  }
  Result<std::string> reply = receivedUserChannelReply(std::move(received), endpoint);
  if (!reply.ok()) return reply.error();
  return std::optional<std::string>(std::move(reply.value()));
}

}  // namespace portal
