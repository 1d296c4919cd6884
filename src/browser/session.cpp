/*
 * Takes a browser session from creation to tear-down. Creating one only sets up its state; the
 * first runSteps launches the browser, dials it and attaches a tab, and later runs go on to their
 * steps. A context leads to the session through a SessionHandle and, inside a run, to the tab
 * through a RunTab; sendCommands reads both to decide where a command goes. Connection, tab and
 * attached flag are shared between threads under the session's mutex, which is not held while a
 * command is sent or a reply awaited.
 */
#include "browser/session.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <tuple>

#include <boost/json.hpp>

#include "browser/browser_connection.h"
#include "browser/json.h"
#include "browser/launch.h"
#include "browser/tab.h"
#include "core/format.h"
#include "core/sync.h"

namespace portal {

namespace json = boost::json;

namespace {

constexpr std::chrono::seconds kDialBudget{10};

// One browser and its tab, from the first runSteps on.
struct BrowserSession {
  // Null when the launcher's context carried none; runSteps then answers "invalid context" before
  // it touches anything else.
  std::shared_ptr<BrowserLauncher> launcher;
  // The session's own scope, which the cancel function ends; it carries
  // nothing of the session, so what the session owns may hold it.
  Context scope = Context::background();
  Context::CancelFunc end;
  // Fired by the launch's waiter, which may outlive the session.
  std::shared_ptr<Signal> browserGone = std::make_shared<Signal>();

  // Set by the first runSteps.
  std::mutex mutex;
  std::shared_ptr<BrowserConnection> connection;
  // The connection owns the tab.
  std::weak_ptr<BrowserTab> tab;
  bool attached = false;
};

// What the session's context carries: the session, until its cancel
// function lets it go. Any thread.
struct SessionHandle {
  std::mutex mutex;
  std::shared_ptr<BrowserSession> session;
};

// What a run context carries besides: its tab, which the connection owns.
struct RunTab {
  std::weak_ptr<BrowserTab> tab;
};

// Tells two failures apart: a context that never had a session is "invalid context", one whose
// session was let go is canceled. The pointer is copied under the lock, so the caller's session
// stays alive even if the cancel function empties the handle a moment later.
Result<std::shared_ptr<BrowserSession>> sessionOf(const Context& ctx) {
  auto handle = ctx.value<SessionHandle>();
  if (!handle) return Error::make("invalid context");
  std::lock_guard lock(handle->mutex);
  // Torn down by its cancel function.
  if (!handle->session) return Error::canceled();
  return handle->session;
}

// Null until connect has succeeded. The copy keeps the connection alive for the caller without
// holding the lock.
std::shared_ptr<BrowserConnection> connectionOf(BrowserSession& session) {
  std::lock_guard lock(session.mutex);
  return session.connection;
}

Error connect(BrowserSession& session) {
  auto launched = session.launcher->launch(session.scope, [gone = session.browserGone] { gone->fire(); });
  if (!launched.ok()) return launched.error();
  const std::string& address = launched.value().devToolsAddress;
  auto connection = BrowserConnection::dial(address, kDialBudget, session.scope, session.end, launched.value().browser);
  if (!connection.ok()) {
    return Error::wrap("could not dial " + quote(address) + ": " + connection.error().text(), connection.error());
  }
  // Started before it is published below, so connectionOf never hands out a connection that has
  // not been started. On either failure above, the field stays null.
  connection.value()->start();
  std::lock_guard lock(session.mutex);
  session.connection = std::move(connection.value());
  return Error();
}

// "*page.SetLifecycleEventsEnabledParams" for "Page.setLifecycleEventsEnabled".
std::string paramsLabel(const std::string& method) {
  // The whole domain is lowered but only the first letter of the name is raised: "DOM.enable"
  // gives "*dom.EnableParams". Without a dot, npos + 1 wraps to 0 and both halves are the whole
  // method.
  auto dot = method.find('.');
  std::string domain = method.substr(0, dot);
  std::string name = method.substr(dot + 1);
  for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return "*" + domain + "." + name + "Params";
}

// A reply's "result", or the error that came instead.
Result<json::value> resultOf(Result<ProtocolMessage> reply) {
  // A call can fail in two ways: no reply came at all, or the browser replied with an error
  // object. Callers get both as a plain Error.
  if (!reply.ok()) return reply.error();
  if (reply.value().error) return toError(*reply.value().error);
  return std::move(reply.value().result);
}

// Subscribes on the I/O thread, to the browser when `tab` is null.
void subscribe(BrowserSession& session, const std::shared_ptr<BrowserTab>& tab, Subscriber subscriber) {
  auto connection = connectionOf(session);
  if (!connection) return;
  // Copied first because the lambda below moves `subscriber` away, and the order in which a call's
  // arguments are evaluated is not fixed.
  const Context bound = subscriber.context;
  connection->perform(bound, [weak = std::weak_ptr(connection), tab, subscriber = std::move(subscriber)]() mutable {
    auto self = weak.lock();
    // A lost connection delivers nothing more.
    if (!self || self->lost()) return;
    (tab ? tab->subscribers() : self->subscribers()).add(std::move(subscriber));
  });
}

// The mirror's document fetch, through the connection that owns the tab.
DomTracker::DocumentFetch documentFetch(const std::shared_ptr<BrowserConnection>& connection,
                                        const std::string& sessionId) {
  // Held weakly: the tab keeps this function and the connection keeps the tab, so a strong pointer
  // would close a cycle and neither would be freed.
  return [weak = std::weak_ptr(connection), sessionId](std::function<void(Result<json::value>)> arrived) {
    auto self = weak.lock();
    if (!self) return arrived(Error::canceled());
    self->send(sessionId, {CommandCall{"DOM.getDocument", json::object{}}},
               [arrived = std::move(arrived)](std::size_t, Result<ProtocolMessage> reply) {
                 arrived(resultOf(std::move(reply)));
               });
  };
}

// Finds the first page target, attaches to it, registers the tab with the connection and then
// switches on the event domains. Commands sent with `sessionCtx` go to the browser; those sent
// with `tabCtx` go to the new tab.
Error attachTab(const Context& sessionCtx, BrowserSession& session) {
  auto connection = connectionOf(session);

  // The browser's initial tab is the first page target it reports.
  auto pageTarget = std::make_shared<Handover<std::string>>();
  auto [waitCtx, stopWaiting] = Context::withCancel(sessionCtx);
  // Subscribed before discovery is switched on, since the browser may report its targets straight
  // after that command. The first page ends `waitCtx` and with it this subscription; workers and
  // other kinds of target are passed over.
  subscribe(session, nullptr, Subscriber{waitCtx, [pageTarget, stop = stopWaiting](const Delivery& d) {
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
  // Waits on `sessionCtx`, not on `waitCtx`, because the subscriber itself ends the latter when it
  // succeeds.
  auto targetId = pageTarget->take(sessionCtx);
  stopWaiting();
  if (!targetId) return sessionCtx.err();

  json::value attached;
  if (Error err = sendCommand(sessionCtx, "Target.attachToTarget",
                              json::object{{"targetId", *targetId}, {"flatten", true}}, &attached)) {
    return err;
  }
  // Stays empty when the reply has no string under that key. It must be refused below, because an
  // empty session ID addresses a command to the browser instead of a tab.
  std::string sessionId;
  if (const json::value* v = memberOf(attached, "sessionId"); v && v->is_string()) sessionId = v->get_string();
  if (targetId->empty()) return Error::make("empty target ID");
  if (sessionId.empty()) return Error::make("empty session ID");

  auto tab = std::make_shared<BrowserTab>(*targetId, sessionId, documentFetch(connection, sessionId));
  // The connection gets the tab on its loop, where its state lives, and before any command goes to
  // that tab. The session keeps only a weak pointer.
  if (!connection->perform(sessionCtx, [weak = std::weak_ptr(connection), tab] {
        if (auto self = weak.lock()) self->addTab(tab);
      })) {
    return sessionCtx.err();
  }
  {
    std::lock_guard lock(session.mutex);
    session.tab = tab;
    session.attached = true;
  }
  // runSteps builds its run context only after attaching, so the commands below need a tab context
  // of their own.
  Context tabCtx = sessionCtx.withValue(std::make_shared<RunTab>(RunTab{tab}));

  if (Error err = sendCommand(tabCtx, "Runtime.enable")) return err;
  json::value self;
  // The class name of the global object tells a worker from a page: "DedicatedWorkerGlobalScope"
  // contains the text searched for, "Window" does not.
  if (Error err = sendCommand(tabCtx, "Runtime.evaluate", json::object{{"expression", "self"}}, &self)) return err;
  if (const json::value* result = memberOf(self, "result")) {
    if (const json::value* cls = memberOf(*result, "className"); cls && cls->is_string()) {
      tab->isWorker = std::string_view(cls->get_string()).find("WorkerGlobalScope") != std::string_view::npos;
    }
  }

  // A null `params` and an empty object differ on the wire: Page.enable goes out without the key,
  // Network.enable with "params":{}.
  struct Enable {
    const char* method;
    json::value params;
    bool forWorkers;
  };
  const Enable enables[] = {
      {"Log.enable", nullptr, true},
      {"Network.enable", json::object{}, true},
      {"Inspector.enable", nullptr, false},
      {"Page.enable", nullptr, false},
      {"DOM.enable", json::object{}, false},
      {"CSS.enable", nullptr, false},
      {"Target.setDiscoverTargets", json::object{{"discover", true}}, false},
      {"Target.setAutoAttach", json::object{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
       false},
      {"Page.setLifecycleEventsEnabled", json::object{{"enabled", true}}, false},
  };
  // In table order, one reply at a time. The first failure ends the attach, and its text names the
  // command by its label.
  for (const Enable& enable : enables) {
    if (tab->isWorker && !enable.forWorkers) continue;
    if (Error err = sendCommand(tabCtx, enable.method, enable.params)) {
      return Error::wrap("unable to execute " + paramsLabel(enable.method) + ": " + err.text(), err);
    }
  }
  return Error();
}

}  // namespace

std::pair<Context, Context::CancelFunc> newBrowserSession(const Context& launcherContext) {
  auto session = std::make_shared<BrowserSession>();
  session->launcher = launcherContext.value<BrowserLauncher>();
  std::tie(session->scope, session->end) = Context::withCancel(launcherContext);
  auto handle = std::make_shared<SessionHandle>();
  handle->session = session;
  // The returned context is the scope plus the handle, while the connection gets the bare scope.
  // The cancel function may be called again: it then finds the handle empty and returns.
  return {session->scope.withValue(handle), [end = session->end, handle] {
            // Ending the scope first wakes steps that still wait for replies.
            end();
            std::unique_lock lock(handle->mutex);
            const std::shared_ptr<BrowserSession> s = std::move(handle->session);
            // Released before the long wait, so that sessionOf on other threads can answer
            // "canceled" at once instead of blocking here.
            lock.unlock();
            if (!s) return;
            auto connection = connectionOf(*s);
            if (!connection) return;
            // The session's own scope has already ended and could not carry this wait, hence the
            // background context.
            s->browserGone->wait(Context::background());
            // Everything the I/O thread waits for has ended with the session.
            connection->end();
          }};
}

Error runSteps(const Context& sessionCtx, const std::vector<BrowserStep>& steps) {
  auto found = sessionOf(sessionCtx);
  if (!found.ok()) return found.error();
  // The reference is good for the whole call because `found` holds a share of the session.
  BrowserSession& session = *found.value();
  if (!session.launcher) return Error::make("invalid context");
  // A session whose connection is gone runs nothing more.
  if (Error err = sessionCtx.err()) return err;
  if (!connectionOf(session)) {
    if (Error err = connect(session)) return err;
  }
  // Taken before the attach, whose waits for replies already run the loop on this thread. It lasts
  // until runSteps returns, by whichever path.
  const BrowserConnection::Loan loan(connectionOf(session));
  std::unique_lock lock(session.mutex);
  const bool attached = session.attached;
  lock.unlock();
  if (!attached) {
    if (Error err = attachTab(sessionCtx, session)) return err;
  }
  lock.lock();
  const std::weak_ptr<BrowserTab> tab = session.tab;
  lock.unlock();
  // A run nested in a step keeps the tab its context already carries; otherwise the session's tab
  // is added.
  Context run = sessionCtx.value<RunTab>() ? sessionCtx : sessionCtx.withValue(std::make_shared<RunTab>(RunTab{tab}));
  for (const auto& step : steps) {
    if (Error err = step(run)) return err;
  }
  return Error();
}

std::shared_ptr<BrowserTab> tabOf(const Context& ctx) {
  auto run = ctx.value<RunTab>();
  return run ? run->tab.lock() : nullptr;
}

// The answer has one entry per call even when everything fails, which sendCommand relies on when
// it takes the front one.
std::vector<Result<json::value>> sendCommands(const Context& ctx, const std::vector<CommandCall>& calls) {
  auto failAll = [&calls](const Error& why) { return std::vector<Result<json::value>>(calls.size(), why); };
  auto session = sessionOf(ctx);
  if (!session.ok()) return failAll(session.error());
  auto connection = connectionOf(*session.value());
  if (!connection) return failAll(Error::make("invalid context"));
  // Left empty without a RunTab, which addresses the commands to the browser.
  std::string sessionId;
  if (auto run = ctx.value<RunTab>()) {
    auto tab = run->tab.lock();
    // Detached: nothing reaches it any more.
    if (!tab) return failAll(Error::canceled());
    sessionId = tab->sessionId();
  }
  if (calls.empty()) return {};

  // Shared with the connection's handler, which may still be returning when we do.
  struct Replies {
    std::mutex mutex;
    Condition arrived;
    // Indexed like `calls`, so replies may arrive in any order. A slot is empty until its reply is
    // in.
    std::vector<std::optional<Result<ProtocolMessage>>> slots;
    std::size_t missing = 0;
  };
  auto replies = std::make_shared<Replies>();
  replies->slots.resize(calls.size());
  // Set before sending, since the handler may run before send returns.
  replies->missing = calls.size();
  connection->send(sessionId, calls, [replies](std::size_t index, Result<ProtocolMessage> reply) {
    bool all = false;
    {
      std::lock_guard lock(replies->mutex);
      replies->slots[index] = std::move(reply);
      all = --replies->missing == 0;
    }
    // Outside the lock, which the woken caller takes at once.
    if (all) replies->arrived.notifyAll();
  });

  std::unique_lock lock(replies->mutex);
  // Ends when nothing is missing or when `ctx` ends. If two of three replies are in by then, those
  // two are returned and the third entry is the context's error.
  replies->arrived.wait(lock, ctx, [&replies] { return replies->missing == 0; });
  std::vector<Result<json::value>> results;
  results.reserve(calls.size());
  // The lock is still held, so a late reply cannot write to a slot while it is being moved out.
  for (auto& slot : replies->slots) {
    results.push_back(slot ? resultOf(std::move(*slot)) : Result<json::value>(ctx.err()));
  }
  return results;
}

Error sendCommand(const Context& ctx, const std::string& method, const json::value& params, json::value* result) {
  std::vector<Result<json::value>> reply = sendCommands(ctx, {CommandCall{method, params}});
  if (!reply.front().ok()) return reply.front().error();
  // Written on success only; after an error the caller's value is unchanged.
  if (result) *result = std::move(reply.front()).value();
  return Error();
}

void listenTab(const Context& ctx, std::function<void(const Delivery&)> callback) {
  auto session = sessionOf(ctx);
  if (!session.ok()) return;
  std::shared_ptr<BrowserTab> tab = tabOf(ctx);
  if (!tab) {
    // The lock must be gone before subscribe, which takes the same non-recursive mutex through
    // connectionOf.
    std::lock_guard lock(session.value()->mutex);
    tab = session.value()->tab.lock();
  }
  if (tab) subscribe(*session.value(), tab, Subscriber{ctx, std::move(callback)});
}

void listenBrowser(const Context& ctx, std::function<void(const Delivery&)> callback) {
  auto session = sessionOf(ctx);
  if (session.ok()) subscribe(*session.value(), nullptr, Subscriber{ctx, std::move(callback)});
}

}  // namespace portal
