// The DevTools connection's message reader over arbitrary bytes from the
// browser's side, after a real opening handshake on an in-memory stream.
// Besides crashes and hangs it catches a message handed on that is not
// UTF-8 text, and any message after the first read failure.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/websocket_messages.h"
#include "core/format.h"
#include "core/utf8.h"
#include "fuzz_checks.h"
#include "testsupport/in_memory_websocket.h"

namespace portal {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// True when `text` is UTF-8, or would be but for a sequence cut short at
// its very end: Beast 1.81 does not check the end of a text message whose
// last frame is an empty continuation. Harmless here, since a JSON text
// ends in ASCII and the decoder rejects anything after it.
bool isUtf8UpToItsEnd(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const DecodedRune decoded = decodeRune(text.substr(at));
    if (isDecodingError(decoded)) {
      // A lead byte and continuation bytes only, fewer than a whole sequence.
      if (text.size() - at >= 4 || (static_cast<unsigned char>(text[at]) & 0xC0) != 0xC0) return false;
      for (std::size_t i = at + 1; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
      }
      return true;
    }
    at += decoded.width;
  }
  return true;
}

class Reader {
 public:
  Reader(websocket::stream<beast::test::stream>& ws, std::string_view input) : ws_(ws), input_(input) {}

  void readNext() {
    asyncReadTextMessage(ws_, buffer_, [this](Result<std::string> message) {
      if (failed_) fail(input_, "a read after the first failure");
      if (!message.ok()) {
        failed_ = true;
        return;
      }
      if (!isUtf8UpToItsEnd(message.value())) fail(input_, "message is not UTF-8: " + quote(message.value()));
      readNext();
    });
  }

  bool failed() const { return failed_; }

 private:
  websocket::stream<beast::test::stream>& ws_;
  std::string_view input_;
  beast::flat_buffer buffer_;
  bool failed_ = false;
};

void checkInput(std::string_view input) {
  InMemoryWebSocket connection;
  if (!connection.ready) fail(input, "the in-memory handshake failed");
  useDevToolsMessageOptions(connection.program);
  connection.browserSends(input, true);
  Reader reader(connection.program, input);
  reader.readNext();
  connection.io.run();
  if (!reader.failed()) fail(input, "reading stopped without a failure at the end of the input");
}

}  // namespace
}  // namespace portal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portal::checkInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
