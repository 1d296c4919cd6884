#include "testsupport/http_test_client.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace portal {

namespace http = boost::beast::http;

HttpTestClient::HttpTestClient(unsigned short port) : stream_(io_) {
  stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
}

http::response<http::string_body> HttpTestClient::send(http::verb method, const std::string& target,
                                                       const std::string& body, const std::string& contentType) {
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (!contentType.empty()) request.set(http::field::content_type, contentType);
  request.body() = body;
  request.prepare_payload();
  http::write(stream_, request);
  http::response<http::string_body> response;
  http::read(stream_, buffer_, response);
  return response;
}

}  // namespace portal
