// Typing and clicking against a real Chromium.
#include <cmath>
#include <cstddef>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "browser/input.h"
#include "browser/navigation.h"
#include "browser/session.h"
#include "testsupport/browser_environment.h"
#include "testsupport/browser_session.h"
#include "testsupport/local_http_server.h"

namespace portal {
namespace {

namespace json = boost::json;

// A form that counts its submissions instead of leaving the page.
constexpr const char* kFormPage = R"(<!doctype html><meta charset="utf-8">
<form onsubmit="window.submits = (window.submits || 0) + 1; return false">
  <input class="field" id="first"> <input class="field" id="second">
  <button>Send</button>
</form>
<textarea id="notes"></textarea>
<input type="file" id="upload">
)";

// Every click the document sees, with its point and target. The targets
// have odd sizes so that their centres fall on half pixels.
constexpr const char* kClickPage = R"(<!doctype html><meta charset="utf-8">
<style>
  body { margin: 0 }
  button { position: absolute; width: 121px; height: 33px; padding: 0; border: 0 }
</style>
<button id="near" style="left: 37px; top: 51px">near</button>
<button id="far" style="left: 301px; top: 4000px">far</button>
<button id="late" style="left: 211px; top: 97px; display: none">late</button>
<script>
  window.clicks = [];
  document.addEventListener("click", (e) => {
    const box = e.target.getBoundingClientRect();
    window.clicks.push({id: e.target.id, x: e.clientX, y: e.clientY,
                        centreX: box.left + box.width / 2, centreY: box.top + box.height / 2,
                        scrollY: window.scrollY});
  });
  // Shown only a while after the far one was clicked, so that its lookup
  // has to wait for it.
  document.getElementById("far").addEventListener("click", () => {
    setTimeout(() => { document.getElementById("late").style.display = "block"; }, 300);
  });
</script>
)";

class InputBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    auto server = LocalHttpServer::start();
    ASSERT_TRUE(server.ok()) << server.error().text();
    server_ = std::move(server.value());
    server_->serve("/form", "text/html; charset=utf-8", kFormPage);
    server_->serve("/clicks", "text/html; charset=utf-8", kClickPage);
    browser_.emplace();
    session_ = browser_->session();
  }

  Error run(const std::vector<BrowserStep>& steps) { return runSteps(session_, steps); }

  // The value of `expression` in the page, as JSON.
  json::value evaluate(const std::string& expression) { return evaluateInPage(session_, expression); }

  std::unique_ptr<LocalHttpServer> server_;
  std::optional<VisibleBrowserSession> browser_;
  Context session_ = Context::background();
};

// The browser drops input events that reach a page before it has drawn its
// first frame, and a fresh window may draw well after the load event. Two
// animation frames in, the first one has been drawn.
Error awaitFirstFrame(const Context& run) {
  json::object params{{"expression", "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))"},
                      {"awaitPromise", true}};
  return sendCommand(run, "Runtime.evaluate", params);
}

std::string textOf(const Error& err) { return err ? err.text() : "success"; }

TEST_F(InputBrowserTest, TypesEveryKindOfCharacterIntoTheFirstMatch) {
  // Shifted symbols, letters without a key of their own, a character beyond
  // the Basic Multilingual Plane, and a line break.
  const std::string text = "Ab1 !@#$%^&*()_+{}|:\"<>?~ é ß 😀\nend";
  ASSERT_EQ(textOf(run({openPage(server_->url("/form")), awaitFirstFrame, typeInto(".field", text),
                        typeInto("#notes", text)})),
            "success");

  // A text area keeps the line break.
  EXPECT_EQ(evaluate("document.getElementById('notes').value"), json::value(text));
  // A one-line field drops it, but its Enter submits the form once.
  EXPECT_EQ(evaluate("document.getElementById('first').value"), json::value("Ab1 !@#$%^&*()_+{}|:\"<>?~ é ß 😀end"));
  EXPECT_EQ(evaluate("window.submits"), json::value(1));
  // Only the first of the two matching fields was typed into.
  EXPECT_EQ(evaluate("document.getElementById('second').value"), json::value(""));
}

TEST_F(InputBrowserTest, AFileInputReceivesThePath) {
  const std::string path = browserEnvironment().folder() + "/report 2024.txt";
  std::ofstream(path) << "contents";
  ASSERT_EQ(textOf(run({openPage(server_->url("/form")), typeInto("#upload", path)})), "success");
  EXPECT_EQ(evaluate("document.getElementById('upload').files.length"), json::value(1));
  EXPECT_EQ(evaluate("document.getElementById('upload').files[0].name"), json::value("report 2024.txt"));
}

TEST_F(InputBrowserTest, ClicksLandAtTheCentreOfTheElement) {
  ASSERT_EQ(textOf(run({openPage(server_->url("/clicks")), awaitFirstFrame, clickOn("#near"), clickOn("#far"),
                        clickOn("#late")})),
            "success");
  json::value clicks = evaluate("window.clicks");
  ASSERT_TRUE(clicks.is_array()) << clicks;
  ASSERT_EQ(clicks.as_array().size(), 3u) << clicks;
  const char* order[] = {"near", "far", "late"};
  for (std::size_t i = 0; i < 3; ++i) {
    const json::object& click = clicks.as_array()[i].as_object();
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(click.at("id"), json::value(order[i]));
    EXPECT_LE(std::abs(click.at("x").to_number<double>() - click.at("centreX").to_number<double>()), 1.0) << click;
    EXPECT_LE(std::abs(click.at("y").to_number<double>() - click.at("centreY").to_number<double>()), 1.0) << click;
  }
  // The far one could only be hit after scrolling down to it.
  EXPECT_GT(clicks.as_array()[1].at("scrollY").to_number<double>(), 3000.0) << clicks;
}

}  // namespace
}  // namespace portal
