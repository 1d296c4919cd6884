#include "browser/browser_connection.h"

#include "browser/events.h"
#include "core/format.h"
#include "core/logger.h"

namespace portal {

namespace {
constexpr int kCommandQueueCapacity = 32;
}

BrowserConnection::BrowserConnection(std::shared_ptr<DevToolsConnection> socket, Context session,
                                     Context::CancelFunc endSession, std::shared_ptr<BrowserProcess> browser)
    : socket_(std::move(socket)),
      session_(std::move(session)),
      endSession_(std::move(endSession)),
      browser_(std::move(browser)) {}

void BrowserConnection::start() {
  std::weak_ptr<BrowserConnection> weak = weak_from_this();
  socket_->start(
      [weak](const std::string& text) {
        if (auto self = weak.lock()) self->route(text);
      },
      [weak](const Error&) {
        if (auto self = weak.lock()) {
          self->lost_.fire();
          self->endSession_();
        }
      });
  auto socket = socket_;
  closeOnEnd_.emplace(session_, [socket] { socket->close(); });
}

Error BrowserConnection::send(const ProtocolMessage& message, const Context& ctx) {
  {
    std::unique_lock lock(queueMutex_);
    if (!queueRoom_.wait(lock, ctx, [this] { return queued_ < kCommandQueueCapacity; })) return ctx.err();
    ++queued_;
  }
  std::weak_ptr<BrowserConnection> weak = weak_from_this();
  socket_->send(encodeMessage(message), [weak](const Error& written) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->queueMutex_);
      --self->queued_;
      self->queueRoom_.notifyOne();
    }
    // After the connection is lost, unsent commands are the session's end,
    // not separate trouble.
    if (written && !self->lost_.fired() && !self->session_.done()) logError(written.text());
  });
  return Error();
}

void BrowserConnection::addTab(const std::shared_ptr<BrowserTab>& tab) {
  std::lock_guard lock(tabsMutex_);
  auto [it, inserted] = tabs_.insert_or_assign(tab->sessionId(), tab);
  if (!inserted) logError("executor for " + quote(tab->sessionId()) + " already exists");
}

void BrowserConnection::removeTab(const std::string& sessionId) {
  std::lock_guard lock(tabsMutex_);
  if (tabs_.erase(sessionId) == 0) logError("executor for " + quote(sessionId) + " doesn't exist");
}

void BrowserConnection::route(const std::string& text) {
  auto decoded = decodeMessage(text);
  if (!decoded.ok()) {
    // A message that cannot be read loses the connection.
    socket_->close();
    return;
  }
  ProtocolMessage& message = decoded.value();
  if (!message.sessionId.empty() && (!message.method.empty() || message.id != 0)) {
    std::shared_ptr<BrowserTab> tab;
    {
      std::lock_guard lock(tabsMutex_);
      auto found = tabs_.find(message.sessionId);
      if (found != tabs_.end()) tab = found->second;
    }
    if (tab && !tab->enqueue(std::move(message), session_)) socket_->close();
    return;
  }
  if (!message.method.empty()) {
    auto event = decodeEventMessage(message.method, message.params, message.result);
    if (!event.ok()) {
      logError(event.error().text());
      return;
    }
    subscribers_.deliver(Delivery{nullptr, &event.value()});
    if (const auto* detached = event.value().as<DetachedFromTarget>()) removeTab(detached->sessionId);
    return;
  }
  if (message.id != 0) {
    subscribers_.deliver(Delivery{&message, nullptr});
    return;
  }
  logError("ignoring malformed incoming message (missing id or method): " + describeMessage(message));
}

}  // namespace portal
