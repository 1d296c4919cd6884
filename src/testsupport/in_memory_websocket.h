#pragma once

#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket.hpp>

namespace portal {

// A WebSocket connection held in memory: the program's client end and the
// browser's server end, opening handshake done, for trying the message
// reader on bytes of a test's choosing. Header-only, so fuzz targets can use
// it without the test library. Single thread.
struct InMemoryWebSocket {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::beast::test::stream> browser{io};
  boost::beast::websocket::stream<boost::beast::test::stream> program{io};
  bool ready = false;  // the handshake succeeded

  InMemoryWebSocket() {
    program.next_layer().connect(browser.next_layer());
    boost::beast::error_code accepted = boost::asio::error::would_block;
    boost::beast::error_code handshaken = boost::asio::error::would_block;
    browser.async_accept([&](boost::beast::error_code ec) { accepted = ec; });
    program.async_handshake("127.0.0.1:9222", "/devtools/browser/id",
                            [&](boost::beast::error_code ec) { handshaken = ec; });
    io.run();
    io.restart();
    ready = !accepted && !handshaken;
  }

  // Bytes that reach the program as if the browser had sent them, then,
  // with `thenClose`, the end of the connection.
  void browserSends(std::string_view bytes, bool thenClose) {
    program.next_layer().append(bytes);
    if (thenClose) browser.next_layer().close();
  }
};

}  // namespace portal
