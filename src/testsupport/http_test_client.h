#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

namespace portal {

// A blocking HTTP/1.1 client on one kept-alive connection to 127.0.0.1,
// for talking to the test servers without a browser. Throws on network
// errors, which fail the calling test. The thread that made it only.
class HttpTestClient {
 public:
  explicit HttpTestClient(unsigned short port);

  boost::beast::http::response<boost::beast::http::string_body> send(boost::beast::http::verb method,
                                                                     const std::string& target,
                                                                     const std::string& body = "",
                                                                     const std::string& contentType = "");

 private:
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace portal
