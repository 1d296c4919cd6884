// Navigation and the DOM mirror against a real Chromium.
#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/navigation.h"
#include "browser/session.h"
#include "browser/tab.h"
#include "testsupport/browser_environment.h"
#include "testsupport/browser_session.h"
#include "testsupport/local_http_server.h"

namespace portal {
namespace {

namespace json = boost::json;
using std::chrono::milliseconds;

class NavigationBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    auto server = LocalHttpServer::start();
    ASSERT_TRUE(server.ok()) << server.error().text();
    server_ = std::move(server.value());
    browser_.emplace();
    session_ = browser_->session();
  }

  Error run(const std::vector<BrowserStep>& steps) { return runSteps(session_, steps); }

  std::string evaluate(const std::string& expression) {
    json::value value = evaluateInPage(session_, expression);
    return value.is_string() ? std::string(value.get_string()) : json::serialize(value);
  }

  std::unique_ptr<LocalHttpServer> server_;
  std::optional<VisibleBrowserSession> browser_;
  Context session_ = Context::background();
};

TEST_F(NavigationBrowserTest, OpensPagesAndWaitsForTheirLoad) {
  server_->serve("/plain", "text/html", "<title>plain</title><p>plain page");
  server_->redirect("/moved", "/plain");
  server_->serveDelayed("/slow", milliseconds(800), "text/html", "<title>slow</title>");
  server_->serveStatus("/missing", 404, "text/html", "<title>missing</title>not here");
  server_->serve("/anchors", "text/html", "<title>anchors</title><p id=a>a</p>");

  struct Case {
    const char* path;
    const char* wantTitle;
  };
  const Case cases[] = {
      {"/plain", "plain"}, {"/moved", "plain"}, {"/slow", "slow"}, {"/missing", "missing"}, {"/anchors", "anchors"},
  };
  for (const auto& c : cases) {
    Error err = run({openPage(server_->url(c.path))});
    EXPECT_FALSE(err) << c.path << ": " << err.text();
    // The load event has fired, so the new document is complete.
    EXPECT_EQ(evaluate("document.readyState + ' ' + document.title"), std::string("complete ") + c.wantTitle) << c.path;
  }
  // A same-document navigation ends without a new load.
  Error err = run({openPage(server_->url("/anchors#a"))});
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(evaluate("location.hash"), "#a");
}

TEST_F(NavigationBrowserTest, AnUnreachablePageIsALoadError) {
  // A port that was just free: nothing listens there now.
  unsigned short port;
  {
    auto probe = LocalHttpServer::start();
    ASSERT_TRUE(probe.ok());
    port = probe.value()->port();
  }
  Error err = run({openPage("http://127.0.0.1:" + std::to_string(port) + "/")});
  EXPECT_EQ(err.text(), "page load error net::ERR_CONNECTION_REFUSED");
}

// After the page's script has changed its document, the mirror shows the
// same nodes and attributes the browser reports.
TEST_F(NavigationBrowserTest, TheMirrorFollowsTheDocument) {
  server_->serve("/list", "text/html",
                 "<ul id=list><li id=one class=a>1</li><li id=two>2</li><li id=three>3</li></ul>"
                 "<script>"
                 "addEventListener('load', () => setTimeout(() => {"
                 "  const list = document.getElementById('list');"
                 "  list.removeChild(document.getElementById('two'));"
                 "  const four = document.createElement('li'); four.id = 'four'; four.textContent = '4';"
                 "  list.insertBefore(four, list.firstChild);"
                 "  document.getElementById('one').setAttribute('class', 'b');"
                 "  document.getElementById('one').setAttribute('title', 't');"
                 "  document.getElementById('three').removeAttribute('id');"
                 "  document.title = 'changed';"
                 "}, 50));"
                 "</script>");
  ASSERT_FALSE(run({openPage(server_->url("/list"))}));
  for (int i = 0; i < 200 && evaluate("document.title") != "changed"; ++i)
    std::this_thread::sleep_for(milliseconds(10));

  Error err = run({[&](const Context& r) -> Error {
    auto tab = tabOf(r);
    // A search makes the browser report the matched nodes to the mirror.
    // The browser drops its searches whenever the mirror fetches the
    // document again, which it may just be doing: then search again.
    json::value results;
    for (int attempt = 1;; ++attempt) {
      json::value search;
      if (Error e = sendCommand(r, "DOM.performSearch", json::object{{"query", "//li"}}, &search)) return e;
      Error e = sendCommand(
          r, "DOM.getSearchResults",
          json::object{{"searchId", search.at("searchId")}, {"fromIndex", 0}, {"toIndex", search.at("resultCount")}},
          &results);
      if (!e) break;
      if (attempt == 5) return e;
      std::this_thread::sleep_for(milliseconds(50));
    }
    const auto& ids = results.at("nodeIds").as_array();
    EXPECT_EQ(ids.size(), 3u);
    // The events behind the reply are applied before it is handed over; the
    // pause leaves room for the mirror's own fetches.
    std::this_thread::sleep_for(milliseconds(200));
    auto top = tab->dom().topFrame();
    EXPECT_TRUE(top.frame);
    EXPECT_NE(top.contextId, 0);
    if (!top.frame) return Error();
    // What the mirror holds, read under its lock, which no command may wait under.
    bool hasRoot = false;
    std::map<std::int64_t, std::vector<std::string>> mirrored;
    std::vector<std::string> firstAttributes;
    bool listFound = false;
    tab->dom().read([&] {
      hasRoot = top.frame->root != nullptr;
      for (const auto& id : ids) {
        auto found = top.frame->nodeTable.find(id.as_int64());
        if (found != top.frame->nodeTable.end()) mirrored[id.as_int64()] = found->second->attributes;
      }
      // The list's children in the mirror are the browser's, in order.
      auto list = std::find_if(top.frame->nodeTable.begin(), top.frame->nodeTable.end(), [](const auto& entry) {
        return entry.second->attributes == std::vector<std::string>{"id", "list"};
      });
      listFound = list != top.frame->nodeTable.end();
      if (!listFound) return;
      for (const auto& child : list->second->children) {
        firstAttributes.push_back(child->attributes.empty() ? "" : child->attributes[1]);
      }
    });
    EXPECT_TRUE(hasRoot);
    for (const auto& id : ids) {
      auto found = mirrored.find(id.as_int64());
      EXPECT_NE(found, mirrored.end()) << id;
      if (found == mirrored.end()) continue;
      json::value described;
      if (Error e = sendCommand(r, "DOM.describeNode", json::object{{"nodeId", id}}, &described)) return e;
      std::vector<std::string> browserAttributes;
      for (const auto& a : described.at("node").at("attributes").as_array())
        browserAttributes.emplace_back(a.as_string());
      EXPECT_EQ(found->second, browserAttributes) << id;
    }
    EXPECT_TRUE(listFound);
    if (listFound) {
      EXPECT_EQ(firstAttributes, (std::vector<std::string>{"four", "one", ""}));
    }
    return Error();
  }});
  EXPECT_FALSE(err) << err.text();
}

}  // namespace
}  // namespace portal
