#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace portal {

// The one WebSocket to the browser's DevTools endpoint. Its own I/O thread,
// which it owns, reads messages in arrival order and performs the writes;
// send() and close() may be called from any thread.
class DevToolsConnection {
 public:
  using MessageHandler = std::function<void(std::string text)>;
  using ClosedHandler = std::function<void(Error why)>;

  // Opens the WebSocket (TCP connection and opening handshake together
  // within `budget`). The handshake sends only Host, Upgrade, Connection,
  // Sec-WebSocket-Version and Sec-WebSocket-Key.
  static Result<std::shared_ptr<DevToolsConnection>> dial(const std::string& url, std::chrono::milliseconds budget);

  virtual ~DevToolsConnection() = default;

  // Starts the I/O thread. `onMessage` gets each complete text message, on
  // the I/O thread, in arrival order; it may block, which holds up further
  // reading. `onClosed` is called once, on the I/O thread, after the first
  // read failure (a first frame that is not text is one).
  virtual void start(MessageHandler onMessage, ClosedHandler onClosed) = 0;

  // Queues one message, sent as one unfragmented masked text frame.
  // `written` is called on the I/O thread with the write's outcome.
  virtual void send(std::string text, std::function<void(Error)> written) = 0;

  // Closes the socket; pending reads fail and `onClosed` follows.
  virtual void close() = 0;

  // Closes the socket and waits until the I/O thread has ended. Not on the
  // I/O thread.
  virtual void end() = 0;
};

}  // namespace portal
