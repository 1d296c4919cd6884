// A stand-in for the gateway's login portal, for trying the program out by
// hand: it serves the login page on 127.0.0.1:8090 (or where --listen
// says), answers it as the options say and prints one line per sign-in,
// keep-alive and sign-out it receives. Runs until it is killed.
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "core/context.h"
#include "testsupport/portal_server.h"

namespace {

constexpr const char* kUsage =
    "usage: demo-portal [--listen ADDRESS[:PORT]] [--keep-alive SECONDS] [--login-answers ANSWER,...]\n"
    "                   [--live-answers ACK,...] [--live-root ROOT] [PAGE]\n"
    "  --listen         the IPv4 address and port to serve on (default 127.0.0.1:8090;\n"
    "                   port 8090 when only the address is given)\n"
    "  --keep-alive     seconds between the page's keep-alives (default 180; 0: none)\n"
    "  --login-answers  answers to the sign-ins in turn, the last one repeated: LIVE, LOGIN,\n"
    "                   CHALLENGE, NO-ANSWER, DROP or ERROR-<HTTP status 400-599>, e.g.\n"
    "                   ERROR-503 (default LIVE)\n"
    "  --live-answers   answers to the keep-alives in the same way: ack, nack, login_again\n"
    "                   or live_off (default ack)\n"
    "  --live-root      the root element of the keep-alives' answers: liverequestresponse\n"
    "                   (current gateways; the default) or requestresponse\n"
    "  PAGE             the login page to serve (default the bundled one)\n";

constexpr unsigned short kPortalPort = 8090;

struct Options {
  std::string address = "127.0.0.1";
  unsigned short port = kPortalPort;
  std::string pagePath = portal::demoPortalPagePath();
  std::optional<std::chrono::milliseconds> keepAlive;
  std::vector<portal::LoginAnswer> loginAnswers;
  std::vector<std::string> liveAnswers;
  std::optional<std::string> liveRoot;
};

std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::string(text)); }

std::vector<std::string> commaSeparated(std::string_view list) {
  std::vector<std::string> items;
  for (auto comma = list.find(','); comma != std::string_view::npos; comma = list.find(',')) {
    items.emplace_back(list.substr(0, comma));
    list.remove_prefix(comma + 1);
  }
  items.emplace_back(list);
  return items;
}

// A whole decimal number from `low` to `high`.
std::optional<int> number(std::string_view text, int low, int high) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<portal::LoginAnswer> loginAnswer(const std::string& name) {
  constexpr std::string_view kError = "ERROR-";
  portal::LoginAnswer answer;
  if (name.starts_with(kError)) {
    auto status = number(std::string_view(name).substr(kError.size()), 400, 599);
    if (!status) return std::nullopt;
    answer.httpStatus = *status;
    return answer;
  }
  if (name == "LOGIN") {
    answer.status = name;
    answer.message = "Login failed. Invalid user name/password. Please contact the administrator.";
  } else if (name == "CHALLENGE") {
    answer.status = name;
    answer.message = "Enter the code that was sent to you.";
    answer.state = "demo-challenge";
  } else if (name == "NO-ANSWER") {
    answer.delivery = portal::HttpResponse::Delivery::none;
  } else if (name == "DROP") {
    answer.delivery = portal::HttpResponse::Delivery::closedConnection;
  } else if (name != "LIVE") {
    return std::nullopt;
  }
  return answer;
}

std::optional<std::chrono::milliseconds> seconds(std::string_view text) {
  double value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(value * 1000));
}

// Reads ADDRESS[:PORT] into `options`; false when it is not one.
bool readListen(std::string_view text, Options& options) {
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    auto port = number(text.substr(colon + 1), 0, 65535);
    if (!port) return false;
    options.port = static_cast<unsigned short>(*port);
  }
  options.address = std::string(text.substr(0, colon));
  return !options.address.empty();
}

// The options, or the reason they cannot be used.
std::variant<Options, std::string> parseOptions(int argc, char** argv) {
  Options options;
  bool pageGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--")) {
      if (pageGiven) return "more than one page: " + arg;
      options.pagePath = arg;
      pageGiven = true;
      continue;
    }
    if (arg != "--listen" && arg != "--keep-alive" && arg != "--login-answers" && arg != "--live-answers" &&
        arg != "--live-root") {
      return "unknown option " + arg;
    }
    if (i + 1 == argc) return arg + " needs a value";
    const std::string value = argv[++i];
    if (arg == "--listen") {
      if (!readListen(value, options)) return "--listen takes ADDRESS[:PORT], not " + value;
    } else if (arg == "--live-root") {
      if (value != "liverequestresponse" && value != "requestresponse")
        return "unknown keep-alive answer root " + value;
      options.liveRoot = value;
    } else if (arg == "--keep-alive") {
      options.keepAlive = seconds(value);
      if (!options.keepAlive) return "--keep-alive takes a number of seconds, not " + value;
    } else if (arg == "--login-answers") {
      for (const std::string& name : commaSeparated(value)) {
        auto answer = loginAnswer(name);
        if (!answer) return "unknown sign-in answer " + name;
        options.loginAnswers.push_back(*answer);
      }
    } else {
      for (const std::string& ack : commaSeparated(value)) {
        if (ack != "ack" && ack != "nack" && ack != "login_again" && ack != "live_off") {
          return "unknown keep-alive answer " + ack;
        }
        options.liveAnswers.push_back(ack);
      }
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parseOptions(argc, argv);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "demo-portal: " << *problem << "\n" << kUsage;
    return 2;
  }
  const Options& options = *std::get_if<Options>(&parsed);
  auto server = portal::PortalServer::start(
      options.port,
      [](const portal::PortalLogin& login) {
        std::cout << "received username=" << quoted(login.username) << " password=" << quoted(login.password)
                  << std::endl;
      },
      options.pagePath, options.address);
  if (!server.ok()) {
    std::cerr << "demo-portal: " << server.error().text() << std::endl;
    return 1;
  }
  portal::PortalServer& portal = *server.value();
  portal.setLoginAnswers(options.loginAnswers);
  portal.setLiveAnswers(options.liveAnswers);
  if (options.liveRoot) portal.setLiveAnswerRoot(*options.liveRoot);
  if (options.keepAlive) portal.setKeepAliveInterval(*options.keepAlive);
  portal.setKeepAliveListener([](const portal::PortalSessionRequest& request) {
    std::cout << "keep-alive username=" << quoted(request.username) << std::endl;
  });
  portal.setLogoutListener([](const portal::PortalSessionRequest& request) {
    std::cout << "signed out username=" << quoted(request.username) << std::endl;
  });
  std::cerr << "demo-portal: serving " << portal.pageUrl() << std::endl;
  portal::Context::background().wait();
}
