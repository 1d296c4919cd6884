// The program's whole DevTools conversation for one sign-in (attach, then
// the five steps of the login script) against a fake browser that answers
// every command at once, so that what is measured is this program's own
// share: encoding, the session's threads, the DOM mirror and the lookups.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <pthread.h>
#include <time.h>

#include "browser/browser_step.h"
#include "credentials/config.h"
#include "portal/portal_login.h"
#include "testsupport/fake_session.h"

namespace portal {
namespace {

namespace json = boost::json;

const std::string kPageUrl = "http://192.0.2.1:8090/httpclient.html";

json::object element(std::int64_t id, const std::string& name, const std::vector<std::string>& attributes = {},
                     json::array children = {}) {
  std::string local = name;
  std::transform(local.begin(), local.end(), local.begin(), [](unsigned char c) { return std::tolower(c); });
  json::array attributeList;
  for (const auto& a : attributes) attributeList.emplace_back(a);
  return {{"nodeId", id},
          {"parentId", 0},
          {"backendNodeId", id + 100},
          {"nodeType", 1},
          {"nodeName", name},
          {"localName", local},
          {"nodeValue", ""},
          {"childNodeCount", static_cast<std::int64_t>(children.size())},
          {"children", std::move(children)},
          {"attributes", std::move(attributeList)}};
}

// The login page as DOM.getDocument reports it: both inputs and the link.
json::object loginDocument() {
  json::array form{
      element(10, "INPUT", {"name", "username", "autocomplete", "off"}),
      element(11, "INPUT", {"type", "password", "name", "password", "autocomplete", "off"}),
      element(12, "DIV", {"class", "actions"}, json::array{element(13, "A", {"href", "javascript:submitRequest()"})})};
  json::array body{element(5, "FORM", {"name", "login"}, std::move(form))};
  json::array html{element(3, "HEAD"), element(4, "BODY", {}, std::move(body))};
  json::object document = element(1, "#document", {}, json::array{element(2, "HTML", {}, std::move(html))});
  document["nodeType"] = 9;
  document["documentURL"] = kPageUrl;
  return document;
}

const std::map<std::string, std::vector<std::int64_t>>& matchesBySelector() {
  static const std::map<std::string, std::vector<std::int64_t>> matches = {
      {R"(//input[@name="username"])", {10}},
      {R"(//input[@name="password"])", {11}},
      {"a[href=\"javascript:submitRequest()\"]", {13}},
  };
  return matches;
}

// Teaches the peer the login page. The navigation's events come right
// behind the reply to Page.navigate; the load event follows the reply to
// the mirror's document fetch, which is the order in which the lookups
// find the mirror ready at their first attempt, so no 5 ms poll is spent.
// Handlers run on the peer's thread only.
void scriptLoginPage(FakeDevToolsPeer& peer) {
  peer.on("Page.navigate", [](const Command& c, FakeDevToolsPeer& p) {
    p.reply(c, {{"frameId", "T1"}, {"loaderId", "L1"}});
    p.event("Page.frameNavigated",
            {{"frame",
              {{"id", "T1"},
               {"loaderId", "L1"},
               {"url", kPageUrl},
               {"securityOrigin", "http://192.0.2.1:8090"},
               {"mimeType", "text/html"}}},
             {"type", "Navigation"}},
            "S1");
    p.event("Runtime.executionContextsCleared", json::object{}, "S1");
    p.event("Runtime.executionContextCreated",
            {{"context",
              {{"id", 2},
               {"origin", "http://192.0.2.1:8090"},
               {"name", ""},
               {"uniqueId", "u2"},
               {"auxData", {{"isDefault", true}, {"type", "default"}, {"frameId", "T1"}}}}}},
            "S1");
    p.event("Page.lifecycleEvent", {{"frameId", "T1"}, {"loaderId", "L1"}, {"name", "init"}, {"timestamp", 1.0}}, "S1");
    p.event("DOM.documentUpdated", json::object{}, "S1");
  });
  peer.on("DOM.getDocument", [](const Command& c, FakeDevToolsPeer& p) {
    p.reply(c, {{"root", loginDocument()}});
    p.event("Page.loadEventFired", {{"timestamp", 2.0}}, "S1");
  });

  auto searches = std::make_shared<std::map<std::string, std::vector<std::int64_t>>>();
  peer.on("DOM.performSearch", [searches](const Command& c, FakeDevToolsPeer& p) {
    const auto& table = matchesBySelector();
    auto found = table.find(std::string(c.params.at("query").as_string()));
    std::vector<std::int64_t> ids = found == table.end() ? std::vector<std::int64_t>{} : found->second;
    std::string searchId = "search" + std::to_string(searches->size() + 1);
    (*searches)[searchId] = ids;
    p.reply(c, {{"searchId", searchId}, {"resultCount", ids.size()}});
  });
  peer.on("DOM.getSearchResults", [searches](const Command& c, FakeDevToolsPeer& p) {
    json::array ids;
    for (std::int64_t id : (*searches)[std::string(c.params.at("searchId").as_string())]) ids.push_back(id);
    p.reply(c, {{"nodeIds", ids}});
  });
  const json::array quad{100.0, 200.0, 300.0, 200.0, 300.0, 224.0, 100.0, 224.0};
  peer.on("DOM.getBoxModel", [quad](const Command& c, FakeDevToolsPeer& p) {
    p.reply(
        c,
        {{"model",
          {{"content", quad}, {"padding", quad}, {"border", quad}, {"margin", quad}, {"width", 200}, {"height", 24}}}});
  });
  peer.on("DOM.resolveNode", [](const Command& c, FakeDevToolsPeer& p) {
    std::string objectId = "obj-" + std::to_string(c.params.at("nodeId").as_int64());
    p.reply(c,
            {{"object",
              {{"type", "object"}, {"subtype", "node"}, {"className", "HTMLInputElement"}, {"objectId", objectId}}}});
  });
  peer.on("Runtime.callFunctionOn", [](const Command& c, FakeDevToolsPeer& p) {
    p.reply(c, {{"result", {{"type", "boolean"}, {"value", true}}}});
  });
  peer.on("DOM.getContentQuads", [quad](const Command& c, FakeDevToolsPeer& p) {
    p.reply(c, {{"quads", json::array{quad}}});
  });
}

double cpuMilliseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::int64_t countOf(const std::vector<std::string>& methods, const std::string& method) {
  return std::count(methods.begin(), methods.end(), method);
}

// One iteration is one sign-in on a fresh session; setting up the fake
// browser and tearing the session down are not counted.
void BM_LoginConversation(benchmark::State& state) {
  const Config config{"demo-user", "s3cret pässword!"};
  std::int64_t commands = 0;
  std::int64_t extraSearches = 0;
  double processCpu = 0;
  double browserCpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<FakeSession>();
    scriptLoginPage(session->peer());
    clockid_t browserClock{};
    pthread_getcpuclockid(session->peer().nativeThread(), &browserClock);
    const double processStart = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    const double browserStart = cpuMilliseconds(browserClock);
    state.ResumeTiming();

    Error err = session->run({stepList(submit(kPageUrl, config))});

    processCpu += cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    browserCpu += cpuMilliseconds(browserClock) - browserStart;
    state.PauseTiming();
    if (err) {
      state.SkipWithError(("the login failed: " + err.text()).c_str());
      break;
    }
    std::vector<std::string> methods = session->peer().receivedMethods();
    commands += static_cast<std::int64_t>(methods.size());
    // Four lookups search once each when none has to wait for the mirror;
    // every further search stands for a 5 ms poll.
    extraSearches += countOf(methods, "DOM.performSearch") - 4;
    session.reset();
    state.ResumeTiming();
  }
  state.counters["commands"] = benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kAvgIterations);
  state.counters["polls"] = benchmark::Counter(static_cast<double>(extraSearches), benchmark::Counter::kAvgIterations);
  // The program's share of the CPU time, and the fake browser's thread's.
  state.counters["own_cpu_ms"] = benchmark::Counter(processCpu - browserCpu, benchmark::Counter::kAvgIterations);
  state.counters["browser_cpu_ms"] = benchmark::Counter(browserCpu, benchmark::Counter::kAvgIterations);
}
// The CPU column is the whole process's: the session's threads and the
// fake browser's together; own_cpu_ms leaves the fake browser's thread out.
BENCHMARK(BM_LoginConversation)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

}  // namespace
}  // namespace portal
