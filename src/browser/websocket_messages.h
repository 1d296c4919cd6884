#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "core/error.h"

namespace portal {

// How DevTools messages travel once the opening handshake is done: no
// time-outs of the stream's own, each message one unfragmented text frame,
// and no size limit on what arrives.
template <class NextLayer>
void useDevToolsMessageOptions(boost::beast::websocket::stream<NextLayer>& ws) {
  namespace websocket = boost::beast::websocket;
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.auto_fragment(false);
  ws.text(true);
  ws.read_message_max(0);
}

// A message is read in pieces of at most this many bytes, so the buffer grows
// with what has arrived, never with what a frame header announces.
inline constexpr std::size_t kMessagePieceSize = std::size_t{64} * 1024;

// Room for messages up to this size is kept between reads; a larger one's
// room is given back once it is read.
inline constexpr std::size_t kKeptBufferCapacity = std::size_t{256} * 1024;

// One piece of the message that asyncReadTextMessage reads, then the rest.
template <class NextLayer, class Done>
void asyncReadMessagePiece(boost::beast::websocket::stream<NextLayer>& ws, boost::beast::flat_buffer& buffer,
                           Done done) {
  ws.async_read_some(buffer, kMessagePieceSize,
                     [&ws, &buffer, done = std::move(done)](boost::beast::error_code ec, std::size_t) mutable {
                       if (ec) {
                         done(Result<std::string>(Error::make(ec.message())));
                       } else if (!ws.is_message_done()) {
                         asyncReadMessagePiece(ws, buffer, std::move(done));
                       } else if (!ws.got_text()) {
                         done(Result<std::string>(Error::make("invalid websocket message")));
                       } else {
                         std::string text = boost::beast::buffers_to_string(buffer.data());
                         // A page's big node lists come once; their room need not stay for the run.
                         if (buffer.capacity() > kKeptBufferCapacity) {
                           buffer.clear();
                           buffer.shrink_to_fit();
                         }
                         done(Result<std::string>(std::move(text)));
                       }
                     });
}

// Reads the next whole message into `buffer` (cleared first) and calls
// `done` with its text, or with the read failure: the stream's own error, or
// "invalid websocket message" when the message is not text. There is no
// limit on a message's size. Templated on the stream so that the reading can
// be tried on an in-memory one; `ws` and `buffer` must outlive the read. On
// the stream's executor.
template <class NextLayer, class Done>
void asyncReadTextMessage(boost::beast::websocket::stream<NextLayer>& ws, boost::beast::flat_buffer& buffer,
                          Done done) {
  buffer.clear();
  asyncReadMessagePiece(ws, buffer, std::move(done));
}

}  // namespace portal
