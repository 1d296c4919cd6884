#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "browser/launch.h"
#include "browser/protocol_message.h"
#include "browser/subscribers.h"
#include "browser/tab.h"
#include "core/context.h"
#include "core/owned_thread.h"

namespace portal {

// The one WebSocket to the browser's DevTools endpoint, the I/O thread that
// serves it, and the protocol's state, which that thread owns: the tabs by
// session id, the calls awaiting their replies by command id, and the
// browser's subscribers. The thread writes the commands and reads and
// handles the messages in arrival order, one at a time, with the tasks
// posted to it. While a thread has the loop on loan, that thread runs the
// handlers and the I/O thread sleeps. Any thread may send, perform, borrow
// and end; the rest is for the thread that runs the loop.
class BrowserConnection : public std::enable_shared_from_this<BrowserConnection>, public BorrowedLoop {
 public:
  // The loop on loan to the thread that makes it, until it is destroyed;
  // the I/O thread sleeps meanwhile. A thread that finds the loop lent
  // already (to itself or to another), or its I/O thread ended, takes no
  // loan and waits the plain way. The making thread only.
  class Loan {
   public:
    explicit Loan(std::shared_ptr<BrowserConnection> connection);
    ~Loan();
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;

   private:
    std::shared_ptr<BrowserConnection> lender_;
  };

  // Gets a call's reply, or its failure when the tab was detached or the
  // connection closed first. On the thread that runs the loop.
  using ReplyHandler = std::function<void(Result<ProtocolMessage> reply)>;

  // Opens the WebSocket (TCP connection and opening handshake together
  // within `budget`); the handshake sends only Host, Upgrade, Connection,
  // Sec-WebSocket-Version and Sec-WebSocket-Key. A host given as an address
  // is connected to without a name lookup, which would start a resolver
  // thread. `scope` is the session's own context: its end closes the
  // connection, and the connection's loss ends it with `endSession`.
  static Result<std::shared_ptr<BrowserConnection>> dial(const std::string& url, std::chrono::milliseconds budget,
                                                         Context scope, Context::CancelFunc endSession,
                                                         std::shared_ptr<BrowserProcess> browser);
  ~BrowserConnection();
  BrowserConnection(const BrowserConnection&) = delete;
  BrowserConnection& operator=(const BrowserConnection&) = delete;

  // Starts the I/O thread, which holds the connection alive until it ends.
  void start();

  // Sends the calls to the tab of `sessionId` (the browser when empty), in
  // order and without waiting between them; `done` gets each one's reply
  // with its index. A call made once the connection is lost fails at once.
  void send(const std::string& sessionId, const std::vector<CommandCall>& calls,
            std::function<void(std::size_t index, Result<ProtocolMessage> reply)> done);

  // Runs `task` on the loop and waits until it has run; at once on the
  // thread that runs the loop. False when `ctx` ended first; the task may still run.
  bool perform(const Context& ctx, std::function<void()> task);

  // Closes the socket; the reading fails, and the loss follows.
  void close();
  // Closes the connection and waits until its I/O thread has ended; on the
  // I/O thread itself it only closes.
  void end();

  void runOne(const Context& ctx, std::chrono::steady_clock::time_point until) override;
  void wake() override;

  // The thread that runs the loop only.
  void addTab(const std::shared_ptr<BrowserTab>& tab);
  SubscriberList& subscribers() { return subscribers_; }
  bool lost() const { return lost_; }

 private:
  struct Pending {
    std::string sessionId;
    ReplyHandler done;
  };

  BrowserConnection(Context scope, Context::CancelFunc endSession, std::shared_ptr<BrowserProcess> browser);
  Error open(const std::string& url, std::chrono::milliseconds budget);
  void readNext();
  void writeNext();
  void route(std::string text);
  void complete(ProtocolMessage reply);
  void removeTab(const std::string& sessionId);
  // Fails the pending calls of one tab, or all when `sessionId` is null.
  void failPending(const std::string* sessionId);
  void lose();

  Context scope_;
  Context::CancelFunc endSession_;
  std::shared_ptr<BrowserProcess> browser_;
  std::atomic<std::int64_t> lastId_{0};

  boost::asio::io_context io_{1};
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  // The I/O thread, or the borrowing thread while the loop is lent.
  std::atomic<std::thread::id> loopThreadId_;

  // The loop's own.
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::unordered_map<std::string, std::shared_ptr<BrowserTab>> tabs_;
  std::unordered_map<std::int64_t, Pending> pending_;
  SubscriberList subscribers_;
  bool lost_ = false;

  std::optional<Context::EndCallback> closeOnEnd_;
  // The loan's hand-over: the I/O thread sleeps in a handler while `lent_`.
  std::mutex loanMutex_;
  std::condition_variable loanChanged_;
  bool lent_ = false;
  bool parked_ = false;
  bool ioEnded_ = false;
  OwnedThread ioThread_;
};

}  // namespace portal
