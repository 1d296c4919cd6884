#include "browser/session.h"

#include <cctype>
#include <mutex>

#include <boost/json.hpp>

#include "browser/browser_connection.h"
#include "browser/devtools_connection.h"
#include "browser/json.h"
#include "browser/launch.h"
#include "browser/tab.h"
#include "core/format.h"
#include "core/sync.h"

namespace portal {

namespace json = boost::json;

namespace {

constexpr std::chrono::seconds kDialBudget{10};

// The state behind a session's context. runSteps may be entered again by a
// step of its own, so the lock is never held while steps run.
struct BrowserSession {
  std::shared_ptr<BrowserLauncher> launcher;
  Context::CancelFunc end;
  Signal browserGone;

  std::mutex mutex;
  std::shared_ptr<BrowserConnection> browser;
  std::shared_ptr<BrowserTab> tab;
  std::vector<Subscriber> pendingBrowserSubscribers;
  std::vector<Subscriber> pendingTabSubscribers;
};

std::shared_ptr<BrowserSession> sessionOf(const Context& ctx) { return ctx.value<BrowserSession>(); }

std::shared_ptr<BrowserConnection> browserOf(const Context& ctx) {
  auto session = sessionOf(ctx);
  if (!session) return nullptr;
  std::lock_guard lock(session->mutex);
  return session->browser;
}

Error connect(const Context& sessionCtx, BrowserSession& session) {
  auto launched = session.launcher->launch(sessionCtx, [&session] { session.browserGone.fire(); });
  if (!launched.ok()) return launched.error();
  const std::string& address = launched.value().devToolsAddress;
  auto socket = DevToolsConnection::dial(address, kDialBudget);
  if (!socket.ok()) {
    return Error::wrap("could not dial " + quote(address) + ": " + socket.error().text(), socket.error());
  }
  auto browser =
      std::make_shared<BrowserConnection>(std::move(socket.value()), sessionCtx, session.end, launched.value().browser);
  browser->start();
  std::lock_guard lock(session.mutex);
  session.browser = browser;
  browser->subscribers().addAll(std::move(session.pendingBrowserSubscribers));
  session.pendingBrowserSubscribers.clear();
  return Error();
}

// "*page.SetLifecycleEventsEnabledParams" for "Page.setLifecycleEventsEnabled".
std::string paramsLabel(const std::string& method) {
  auto dot = method.find('.');
  std::string domain = method.substr(0, dot);
  std::string name = method.substr(dot + 1);
  for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return "*" + domain + "." + name + "Params";
}

Error attachTab(const Context& sessionCtx, BrowserSession& session) {
  auto browser = browserOf(sessionCtx);

  // The browser's initial tab is the first page target it reports.
  auto pageTarget = std::make_shared<Handover<std::string>>();
  auto [waitCtx, stopWaiting] = Context::withCancel(sessionCtx);
  browser->subscribers().add(Subscriber{waitCtx, [pageTarget, stop = stopWaiting](const Delivery& d) {
                                          if (!d.event) return;
                                          const TargetInfo* info = nullptr;
                                          if (const auto* e = d.event->as<TargetCreated>()) info = &e->targetInfo;
                                          if (const auto* e = d.event->as<TargetInfoChanged>()) info = &e->targetInfo;
                                          if (!info || info->type != "page") return;
                                          pageTarget->offer(info->targetId);
                                          stop();
                                        }});
  if (Error err = sendCommand(sessionCtx, "Target.setDiscoverTargets", json::object{{"discover", true}})) {
    stopWaiting();
    return err;
  }
  auto targetId = pageTarget->take(sessionCtx);
  stopWaiting();
  if (!targetId) return sessionCtx.err();

  json::value attached;
  if (Error err = sendCommand(sessionCtx, "Target.attachToTarget",
                              json::object{{"targetId", *targetId}, {"flatten", true}}, &attached)) {
    return err;
  }
  std::string sessionId;
  if (const json::value* v = memberOf(attached, "sessionId"); v && v->is_string()) sessionId = v->get_string();
  if (targetId->empty()) return Error::make("empty target ID");
  if (sessionId.empty()) return Error::make("empty session ID");

  // The mirror fetches documents through the tab itself.
  auto tabSlot = std::make_shared<std::weak_ptr<BrowserTab>>();
  auto tab = std::make_shared<BrowserTab>(
      *targetId, sessionId,
      [sessionCtx, tabSlot](const std::string& method, const json::value& params, json::value* result) {
        return sendCommand(sessionCtx.withValue(tabSlot->lock()), method, params, result);
      });
  *tabSlot = tab;
  Context tabCtx = sessionCtx.withValue(tab);
  browser->addTab(tab);
  {
    std::lock_guard lock(session.mutex);
    session.tab = tab;
    tab->subscribers().addAll(std::move(session.pendingTabSubscribers));
    session.pendingTabSubscribers.clear();
  }
  tab->start(sessionCtx);

  if (Error err = sendCommand(tabCtx, "Runtime.enable")) return err;
  json::value self;
  if (Error err = sendCommand(tabCtx, "Runtime.evaluate", json::object{{"expression", "self"}}, &self)) return err;
  if (const json::value* result = memberOf(self, "result")) {
    if (const json::value* cls = memberOf(*result, "className"); cls && cls->is_string()) {
      tab->isWorker = std::string_view(cls->get_string()).find("WorkerGlobalScope") != std::string_view::npos;
    }
  }

  struct Enable {
    const char* method;
    json::value params;
  };
  const Enable enables[] = {
      {"Log.enable", nullptr},
      {"Network.enable", json::object{}},
      {"Inspector.enable", nullptr},
      {"Page.enable", nullptr},
      {"DOM.enable", json::object{}},
      {"CSS.enable", nullptr},
      {"Target.setDiscoverTargets", json::object{{"discover", true}}},
      {"Target.setAutoAttach",
       json::object{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}},
      {"Page.setLifecycleEventsEnabled", json::object{{"enabled", true}}},
  };
  const std::size_t count = tab->isWorker ? 2 : std::size(enables);
  for (std::size_t i = 0; i < count; ++i) {
    if (Error err = sendCommand(tabCtx, enables[i].method, enables[i].params)) {
      return Error::wrap("unable to execute " + paramsLabel(enables[i].method) + ": " + err.text(), err);
    }
  }
  return Error();
}

}  // namespace

std::pair<Context, Context::CancelFunc> newBrowserSession(const Context& launcherContext) {
  auto session = std::make_shared<BrowserSession>();
  session->launcher = launcherContext.value<BrowserLauncher>();
  Context carrier = launcherContext.withValue(session);
  auto [ctx, end] = Context::withCancel(carrier);
  session->end = end;
  std::weak_ptr<BrowserSession> weak = session;
  return {ctx, [end = end, weak] {
            end();
            auto s = weak.lock();
            if (!s) return;
            std::shared_ptr<BrowserConnection> browser;
            std::shared_ptr<BrowserTab> tab;
            {
              std::lock_guard lock(s->mutex);
              browser = s->browser;
              tab = s->tab;
            }
            if (!browser) return;
            s->browserGone.wait(Context::background());
            // Everything these threads wait for has ended with the session.
            if (tab) tab->end();
            browser->end();
          }};
}

Error runSteps(const Context& sessionCtx, const std::vector<BrowserStep>& steps) {
  auto session = sessionOf(sessionCtx);
  if (!session || !session->launcher) return Error::make("invalid context");
  // A session whose connection is gone runs nothing more.
  if (Error err = sessionCtx.err()) return err;
  bool needsBrowser;
  bool needsTab;
  {
    std::lock_guard lock(session->mutex);
    needsBrowser = session->browser == nullptr;
    needsTab = session->tab == nullptr;
  }
  if (needsBrowser) {
    if (Error err = connect(sessionCtx, *session)) return err;
  }
  if (needsTab) {
    if (Error err = attachTab(sessionCtx, *session)) return err;
  }
  std::shared_ptr<BrowserTab> tab;
  {
    std::lock_guard lock(session->mutex);
    tab = session->tab;
  }
  Context run = tabOf(sessionCtx) ? sessionCtx : sessionCtx.withValue(tab);
  for (const auto& step : steps) {
    if (Error err = step(run)) return err;
  }
  return Error();
}

std::shared_ptr<BrowserTab> tabOf(const Context& ctx) { return ctx.value<BrowserTab>(); }

Error sendCommand(const Context& ctx, const std::string& method, const json::value& params, json::value* result) {
  auto browser = browserOf(ctx);
  if (!browser) return Error::make("invalid context");
  auto tab = tabOf(ctx);
  SubscriberList& addressee = tab ? tab->subscribers() : browser->subscribers();

  ProtocolMessage command;
  command.id = browser->nextId();
  if (tab) command.sessionId = tab->sessionId();
  command.method = method;
  command.params = params;

  // Shared with the subscriber, which may still be returning when we do.
  auto reply = std::make_shared<Handover<ProtocolMessage>>();
  auto [replyCtx, stopListening] = Context::withCancel(ctx);
  addressee.add(Subscriber{replyCtx, [reply, id = command.id, stop = stopListening](const Delivery& d) {
                             if (!d.reply || d.reply->id != id) return;
                             reply->offer(*d.reply);
                             stop();
                           }});
  if (Error err = browser->send(command, ctx)) {
    stopListening();
    return err;
  }
  auto answer = reply->take(ctx);
  stopListening();
  if (!answer) return ctx.err();
  if (answer->error) return toError(*answer->error);
  if (result) *result = std::move(answer->result);
  return Error();
}

void listenTab(const Context& ctx, std::function<void(const Delivery&)> callback) {
  auto session = sessionOf(ctx);
  if (!session) return;
  std::lock_guard lock(session->mutex);
  Subscriber subscriber{ctx, std::move(callback)};
  if (session->tab) {
    session->tab->subscribers().add(std::move(subscriber));
  } else {
    session->pendingTabSubscribers.push_back(std::move(subscriber));
  }
}

void listenBrowser(const Context& ctx, std::function<void(const Delivery&)> callback) {
  auto session = sessionOf(ctx);
  if (!session) return;
  std::lock_guard lock(session->mutex);
  Subscriber subscriber{ctx, std::move(callback)};
  if (session->browser) {
    session->browser->subscribers().add(std::move(subscriber));
  } else {
    session->pendingBrowserSubscribers.push_back(std::move(subscriber));
  }
}

}  // namespace portal
