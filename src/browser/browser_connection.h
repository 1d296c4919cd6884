#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "browser/devtools_connection.h"
#include "browser/launch.h"
#include "browser/protocol_message.h"
#include "browser/subscribers.h"
#include "browser/tab.h"
#include "core/context.h"
#include "core/sync.h"

namespace portal {

// The connected browser: command ids, the outgoing queue, routing of
// incoming messages to the browser's subscribers or to a tab by session id.
// The connection's I/O thread reads and routes; any thread may send.
class BrowserConnection : public std::enable_shared_from_this<BrowserConnection> {
 public:
  BrowserConnection(std::shared_ptr<DevToolsConnection> socket, Context session, Context::CancelFunc endSession,
                    std::shared_ptr<BrowserProcess> browser);

  // Starts reading. When the connection is lost the session ends; when the
  // session ends the connection is closed.
  void start();

  std::int64_t nextId() { return ++lastId_; }

  // Queues a message for writing, waiting while 32 are already queued.
  Error send(const ProtocolMessage& message, const Context& ctx);

  void addTab(const std::shared_ptr<BrowserTab>& tab);
  SubscriberList& subscribers() { return subscribers_; }

  // Closes the connection and waits until its I/O thread has ended. Not on
  // the I/O thread.
  void end() { socket_->end(); }

 private:
  void route(const std::string& text);
  void removeTab(const std::string& sessionId);

  std::shared_ptr<DevToolsConnection> socket_;
  Context session_;
  Context::CancelFunc endSession_;
  std::shared_ptr<BrowserProcess> browser_;
  std::atomic<std::int64_t> lastId_{0};
  SubscriberList subscribers_;
  Signal lost_;

  std::mutex tabsMutex_;
  std::unordered_map<std::string, std::shared_ptr<BrowserTab>> tabs_;

  std::mutex queueMutex_;
  Condition queueRoom_;
  int queued_ = 0;
  std::optional<Context::EndCallback> closeOnEnd_;
};

}  // namespace portal
