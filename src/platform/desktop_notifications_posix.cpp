#include "platform/desktop_notifications.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "core/utf8.h"
#include "platform/environment.h"

namespace portal {
namespace {

// GIO, and GLib beneath it, are loaded on the first open, so the program
// starts and runs where they are not installed. The few functions used are
// declared here rather than through their headers, which would bring
// GLib's into the build; these layouts and values are part of GLib's
// stable interface. A pointer argument that the function only reads is
// declared const, and a gpointer as void*.

constexpr const char* kLibraryFile = "libgio-2.0.so.0";

// How long the notification service, or the bus before it, has to answer
// one open or one notify.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);
const char* const kAnswerTimeoutText = "2 s";
// How long a connection given up on at the deadline has to say that it
// stopped; past that it is left to end by itself.
constexpr auto kCancelGrace = std::chrono::milliseconds(200);

const char* const kServiceName = "org.freedesktop.Notifications";
const char* const kServicePath = "/org/freedesktop/Notifications";
const char* const kServiceInterface = "org.freedesktop.Notifications";

struct GError {
  std::uint32_t domain;
  int code;
  char* message;
};

struct GMainContext;
struct GSource;
struct GCancellable;
struct GAsyncResult;
struct GObject;
struct GDBusConnection;
struct GVariant;
// A GVariantType is its type string, cast.
struct GVariantType;

using gboolean = int;
using GQuark = std::uint32_t;

// GDBusConnectionFlags: authenticate as a client, then say Hello to the bus.
constexpr int kConnectToBus = (1 << 0) | (1 << 3);
constexpr int kCallFlagsNone = 0;
constexpr int kSignalFlagsNone = 0;
constexpr gboolean kSourceRemove = 0;

// Codes of the error domains told apart below.
constexpr int kIoErrorClosed = 18;
constexpr int kIoErrorTimedOut = 24;
constexpr int kDBusErrorServiceUnknown = 2;
constexpr int kDBusErrorNameHasNoOwner = 3;
constexpr int kDBusErrorNoReply = 4;
constexpr int kDBusErrorTimeout = 12;
constexpr int kDBusErrorDisconnected = 15;
constexpr int kDBusErrorTimedOut = 20;

using Release = void (*)(void*);
using AsyncReady = void (*)(GObject* source, GAsyncResult* result, void* data);
using SourceFunction = gboolean (*)(void* data);
using SignalCallback = void (*)(GDBusConnection* connection, const char* sender, const char* path,
                                const char* interface, const char* signal, GVariant* parameters, void* data);

struct GioLibrary {
  GMainContext* (*g_main_context_new)();
  void (*g_main_context_push_thread_default)(GMainContext* context);
  void (*g_main_context_pop_thread_default)(GMainContext* context);
  gboolean (*g_main_context_iteration)(GMainContext* context, gboolean mayBlock);
  void (*g_main_context_wakeup)(GMainContext* context);
  Release g_main_context_unref;
  GSource* (*g_timeout_source_new)(unsigned milliseconds);
  void (*g_source_set_callback)(GSource* source, SourceFunction function, void* data, Release notify);
  unsigned (*g_source_attach)(GSource* source, GMainContext* context);
  void (*g_source_destroy)(GSource* source);
  Release g_source_unref;
  GCancellable* (*g_cancellable_new)();
  void (*g_cancellable_cancel)(GCancellable* cancellable);
  char* (*g_dbus_address_escape_value)(const char* text);
  void (*g_dbus_connection_new_for_address)(const char* address, int flags, void* observer, GCancellable* cancellable,
                                            AsyncReady ready, void* data);
  GDBusConnection* (*g_dbus_connection_new_for_address_finish)(GAsyncResult* result, GError** error);
  GVariant* (*g_dbus_connection_call_sync)(GDBusConnection* connection, const char* busName, const char* path,
                                           const char* interface, const char* method, GVariant* parameters,
                                           const GVariantType* replyType, int flags, int timeoutMilliseconds,
                                           GCancellable* cancellable, GError** error);
  unsigned (*g_dbus_connection_signal_subscribe)(GDBusConnection* connection, const char* sender, const char* interface,
                                                 const char* member, const char* path, const char* arg0, int flags,
                                                 SignalCallback callback, void* data, Release releaseData);
  void (*g_dbus_connection_signal_unsubscribe)(GDBusConnection* connection, unsigned subscription);
  GVariant* (*g_variant_new)(const char* format, ...);
  void (*g_variant_get)(GVariant* value, const char* format, ...);
  gboolean (*g_variant_check_format_string)(GVariant* value, const char* format, gboolean copyOnly);
  Release g_variant_unref;
  Release g_object_unref;
  Release g_error_free;
  Release g_free;
  GQuark (*g_io_error_quark)();
  GQuark (*g_dbus_error_quark)();
  gboolean (*g_dbus_error_strip_remote_error)(GError* error);
};

// A reference the library hands out, released through the library.
struct Releaser {
  Release release;
  void operator()(void* object) const { release(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser>;

template <class F>
bool bind(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(handle, name));
  return function != nullptr;
}

// The library, loaded once; nothing when it, or a function of it, is missing.
const GioLibrary* library() {
  static const std::optional<GioLibrary> loaded = []() -> std::optional<GioLibrary> {
    // Never closed: GLib cannot be unloaded once its threads run.
    void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    // dlsym searches the library's dependencies too, GLib and GObject.
    GioLibrary f{};
    bool complete = true;
    auto need = [&](const char* name, auto& function) { complete = complete && bind(handle, name, function); };
    need("g_main_context_new", f.g_main_context_new);
    need("g_main_context_push_thread_default", f.g_main_context_push_thread_default);
    need("g_main_context_pop_thread_default", f.g_main_context_pop_thread_default);
    need("g_main_context_iteration", f.g_main_context_iteration);
    need("g_main_context_wakeup", f.g_main_context_wakeup);
    need("g_main_context_unref", f.g_main_context_unref);
    need("g_timeout_source_new", f.g_timeout_source_new);
    need("g_source_set_callback", f.g_source_set_callback);
    need("g_source_attach", f.g_source_attach);
    need("g_source_destroy", f.g_source_destroy);
    need("g_source_unref", f.g_source_unref);
    need("g_cancellable_new", f.g_cancellable_new);
    need("g_cancellable_cancel", f.g_cancellable_cancel);
    need("g_dbus_address_escape_value", f.g_dbus_address_escape_value);
    need("g_dbus_connection_new_for_address", f.g_dbus_connection_new_for_address);
    need("g_dbus_connection_new_for_address_finish", f.g_dbus_connection_new_for_address_finish);
    need("g_dbus_connection_call_sync", f.g_dbus_connection_call_sync);
    need("g_dbus_connection_signal_subscribe", f.g_dbus_connection_signal_subscribe);
    need("g_dbus_connection_signal_unsubscribe", f.g_dbus_connection_signal_unsubscribe);
    need("g_variant_new", f.g_variant_new);
    need("g_variant_get", f.g_variant_get);
    need("g_variant_check_format_string", f.g_variant_check_format_string);
    need("g_variant_unref", f.g_variant_unref);
    need("g_object_unref", f.g_object_unref);
    need("g_error_free", f.g_error_free);
    need("g_free", f.g_free);
    need("g_io_error_quark", f.g_io_error_quark);
    need("g_dbus_error_quark", f.g_dbus_error_quark);
    need("g_dbus_error_strip_remote_error", f.g_dbus_error_strip_remote_error);
    if (!complete) return std::nullopt;
    return f;
  }();
  return loaded ? &*loaded : nullptr;
}

const GVariantType* variantType(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

using Clock = std::chrono::steady_clock;

// What is left until `deadline` as a D-Bus call's time-out: at least 1 ms,
// since 0 and below mean none or the default of 25 s.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, std::numeric_limits<int>::max()));
}

// The session bus's address: the one the session names, else the socket
// that systemd's user manager keeps in the runtime directory. GLib would
// go on to start a bus of its own through dbus-launch, which a program
// started at logon has no business doing (and which would have no
// notification service on it).
std::optional<std::string> sessionBusAddress(const GioLibrary& lib) {
  if (std::optional<std::string> named = environmentVariable("DBUS_SESSION_BUS_ADDRESS"); named && !named->empty()) {
    return named;
  }
  const std::optional<std::string> runtime = environmentVariable("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return std::nullopt;
  const std::string socket = *runtime + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  const Owned<char> escaped(lib.g_dbus_address_escape_value(socket.c_str()), Releaser{lib.g_free});
  return "unix:path=" + std::string(escaped.get());
}

// Makes `context` the thread's default for what is started while this
// lives: where GIO delivers the replies and signals asked for meanwhile.
class ThreadDefault {
 public:
  ThreadDefault(const GioLibrary& lib, GMainContext* context) : lib_(lib), context_(context) {
    lib_.g_main_context_push_thread_default(context_);
  }
  ~ThreadDefault() { lib_.g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  const GioLibrary& lib_;
  GMainContext* context_;
};

// A connection under way, on the heap: one given up on may still finish
// after the caller has gone.
struct PendingConnection {
  const GioLibrary& lib;
  GDBusConnection* connection = nullptr;
  bool done = false;

  static void finished(GObject* /*source*/, GAsyncResult* result, void* data) {
    auto* self = static_cast<PendingConnection*>(data);
    GError* error = nullptr;
    self->connection = self->lib.g_dbus_connection_new_for_address_finish(result, &error);
    if (error != nullptr) self->lib.g_error_free(error);
    self->done = true;
  }
};

// Runs `context` on this thread, which has it as its default, until
// `pending` is done or `until`.
void iterateUntil(const GioLibrary& lib, GMainContext* context, const PendingConnection& pending,
                  Clock::time_point until) {
  bool late = false;
  const Owned<GSource> timer(lib.g_timeout_source_new(static_cast<unsigned>(millisecondsUntil(until))),
                             Releaser{lib.g_source_unref});
  lib.g_source_set_callback(
      timer.get(),
      [](void* flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return kSourceRemove;
      },
      &late, nullptr);
  lib.g_source_attach(timer.get(), context);
  while (!pending.done && !late) lib.g_main_context_iteration(context, 1);
  lib.g_source_destroy(timer.get());
}

// A connection of its own to the bus at `address`, made by `deadline`;
// nothing when the bus is not there or does not answer in time. Its own
// rather than GLib's shared one, which ends the whole process when the bus
// goes away, and which stays with the process's first bus for good.
Owned<GDBusConnection> connect(const GioLibrary& lib, GMainContext* context, const std::string& address,
                               Clock::time_point deadline) {
  const Owned<GCancellable> cancellable(lib.g_cancellable_new(), Releaser{lib.g_object_unref});
  auto* pending = new PendingConnection{lib};
  lib.g_dbus_connection_new_for_address(address.c_str(), kConnectToBus, nullptr, cancellable.get(),
                                        &PendingConnection::finished, pending);
  iterateUntil(lib, context, *pending, deadline);
  if (!pending->done) {
    lib.g_cancellable_cancel(cancellable.get());
    iterateUntil(lib, context, *pending, Clock::now() + kCancelGrace);
  }
  // Still under way, it is left to the context, which no one runs any
  // more: it is never told, and `pending` stays.
  if (!pending->done) return Owned<GDBusConnection>(nullptr, Releaser{lib.g_object_unref});
  Owned<GDBusConnection> connection(pending->connection, Releaser{lib.g_object_unref});
  delete pending;
  return connection;
}

// A call to the notification service that answers by `deadline` or not at
// all; its reply, or its error.
struct Reply {
  Owned<GVariant> value;
  Owned<GError> error;
};

Reply callService(const GioLibrary& lib, GDBusConnection* connection, const char* method, GVariant* parameters,
                  const char* replyType, Clock::time_point deadline) {
  GError* error = nullptr;
  GVariant* value = lib.g_dbus_connection_call_sync(connection, kServiceName, kServicePath, kServiceInterface, method,
                                                    parameters, variantType(replyType), kCallFlagsNone,
                                                    millisecondsUntil(deadline), nullptr, &error);
  return Reply{Owned<GVariant>(value, Releaser{lib.g_variant_unref}), Owned<GError>(error, Releaser{lib.g_error_free})};
}

struct Capabilities {
  bool actions = false;
  bool bodyMarkup = false;
};

Capabilities capabilitiesIn(const GioLibrary& lib, GVariant* reply) {
  Capabilities capabilities;
  const char** names = nullptr;
  lib.g_variant_get(reply, "(^a&s)", &names);
  for (const char** name = names; name != nullptr && *name != nullptr; ++name) {
    const std::string_view capability(*name);
    if (capability == "actions") capabilities.actions = true;
    if (capability == "body-markup") capabilities.bodyMarkup = true;
  }
  lib.g_free(static_cast<void*>(names));
  return capabilities;
}

// A failed call's error in plain words.
Error describe(const GioLibrary& lib, GError& error) {
  const std::string cannot = "the desktop did not show the notification: ";
  if (error.domain == lib.g_io_error_quark()) {
    if (error.code == kIoErrorTimedOut) {
      return Error::make(cannot + "its notification service did not answer within " + kAnswerTimeoutText);
    }
    if (error.code == kIoErrorClosed) return Error::make(cannot + "the connection to the session bus was lost");
  }
  if (error.domain == lib.g_dbus_error_quark()) {
    switch (error.code) {
      case kDBusErrorNoReply:
      case kDBusErrorTimeout:
      case kDBusErrorTimedOut:
        return Error::make(cannot + "its notification service did not answer within " + kAnswerTimeoutText);
      case kDBusErrorServiceUnknown:
      case kDBusErrorNameHasNoOwner: return Error::make(cannot + "its notification service is no longer running");
      case kDBusErrorDisconnected: return Error::make(cannot + "the connection to the session bus was lost");
      default: break;
    }
  }
  // A D-Bus error's text starts with its programmatic name, which helps no user.
  lib.g_dbus_error_strip_remote_error(&error);
  return Error::make(cannot + error.message);
}

// `text` as D-Bus can carry it: bytes that are not UTF-8, and NUL, which
// would end the text early, become U+FFFD.
std::string displayable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    if (isDecodingError(decoded) || decoded.rune == 0) {
      appendUtf8(shown, kReplacementCharacter);
    } else {
      shown.append(text.substr(0, decoded.width));
    }
    text.remove_prefix(decoded.width);
  }
  return shown;
}

// Plain `text` for a body that the service reads as markup.
std::string escapeMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c; break;
    }
  }
  return escaped;
}

}  // namespace

struct DesktopNotifier::Impl {
  const GioLibrary& lib;
  std::string appName;
  ActionHandler onAction;
  Owned<GMainContext> context{nullptr, Releaser{lib.g_main_context_unref}};
  Owned<GDBusConnection> connection{nullptr, Releaser{lib.g_object_unref}};
  unsigned subscription = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // One notify at a time, so that a topic's notifications replace one
  // another in the order they were asked for.
  std::mutex notifyMutex;
  // The service's id of each topic's notification on screen.
  std::mutex idsMutex;
  std::map<std::string, std::uint32_t> idsByTopic;

  Impl(const GioLibrary& library, std::string name, ActionHandler handler)
      : lib(library), appName(std::move(name)), onAction(std::move(handler)) {}

  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      lib.g_main_context_wakeup(context.get());
      thread.join();
    }
    // Nothing runs the context any more, so no signal is delivered.
    if (subscription != 0) lib.g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The notifier's thread: delivers the service's signals.
  void run() {
    const ThreadDefault asDefault(lib, context.get());
    while (!stopping) lib.g_main_context_iteration(context.get(), 1);
  }

  static void onSignal(GDBusConnection* /*connection*/, const char* /*sender*/, const char* /*path*/,
                       const char* /*interface*/, const char* signal, GVariant* parameters, void* data) {
    static_cast<Impl*>(data)->signalled(signal, parameters);
  }

  // The service's signals are sent to every client: those of other
  // programs' notifications name ids that are not this one's.
  void signalled(std::string_view signal, GVariant* parameters) {
    std::uint32_t id = 0;
    if (signal == "ActionInvoked" && lib.g_variant_check_format_string(parameters, "(u&s)", 0) != 0) {
      const char* key = nullptr;
      lib.g_variant_get(parameters, "(u&s)", &id, &key);
      if (const std::optional<std::string> topic = topicOf(id); topic && onAction) onAction(*topic, key);
    } else if (signal == "NotificationClosed" && lib.g_variant_check_format_string(parameters, "(uu)", 0) != 0) {
      std::uint32_t reason = 0;
      lib.g_variant_get(parameters, "(uu)", &id, &reason);
      // The topic's next notification is a new one.
      const std::lock_guard lock(idsMutex);
      std::erase_if(idsByTopic, [id](const auto& entry) { return entry.second == id; });
    }
  }

  std::optional<std::string> topicOf(std::uint32_t id) {
    const std::lock_guard lock(idsMutex);
    for (const auto& [topic, shown] : idsByTopic) {
      if (shown == id) return topic;
    }
    return std::nullopt;
  }

  std::uint32_t shownFor(const std::string& topic) {
    const std::lock_guard lock(idsMutex);
    const auto found = idsByTopic.find(topic);
    return found != idsByTopic.end() ? found->second : 0;
  }

  Error notify(const std::string& topic, const std::string& summary, const std::string& body,
               const std::vector<Action>& actions) {
    const std::lock_guard lock(notifyMutex);
    const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
    // Asked every time: the desktop may have started another service since.
    Reply asked = callService(lib, connection.get(), "GetCapabilities", nullptr, "(as)", deadline);
    if (asked.error) return describe(lib, *asked.error);
    const Capabilities capabilities = capabilitiesIn(lib, asked.value.get());

    const std::string shownSummary = displayable(summary);
    const std::string shownBody = capabilities.bodyMarkup ? escapeMarkup(displayable(body)) : displayable(body);
    // The actions' keys and labels in turn, then the end of the list.
    std::vector<std::string> actionTexts;
    if (capabilities.actions) {
      for (const Action& action : actions) {
        actionTexts.push_back(displayable(action.key));
        actionTexts.push_back(displayable(action.label));
      }
    }
    std::vector<const char*> actionList;
    actionList.reserve(actionTexts.size() + 1);
    for (const std::string& text : actionTexts) actionList.push_back(text.c_str());
    actionList.push_back(nullptr);

    // No icon, no hints, and shown for as long as the desktop shows its
    // notifications (-1).
    GVariant* parameters = lib.g_variant_new("(susss^asa{sv}i)", appName.c_str(), shownFor(topic), "",
                                             shownSummary.c_str(), shownBody.c_str(), actionList.data(), nullptr, -1);
    Reply shown = callService(lib, connection.get(), "Notify", parameters, "(u)", deadline);
    if (shown.error) return describe(lib, *shown.error);
    std::uint32_t id = 0;
    lib.g_variant_get(shown.value.get(), "(u)", &id);
    const std::lock_guard idsLock(idsMutex);
    idsByTopic[topic] = id;
    return Error();
  }
};

DesktopNotifier::DesktopNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopNotifier::DesktopNotifier(DesktopNotifier&&) noexcept = default;
DesktopNotifier& DesktopNotifier::operator=(DesktopNotifier&&) noexcept = default;
DesktopNotifier::~DesktopNotifier() = default;

std::optional<DesktopNotifier> DesktopNotifier::open(const std::string& appName, ActionHandler onAction) {
  const GioLibrary* lib = library();
  if (lib == nullptr) return std::nullopt;
  const std::optional<std::string> address = sessionBusAddress(*lib);
  if (!address) return std::nullopt;
  auto impl = std::make_unique<Impl>(*lib, displayable(appName), std::move(onAction));
  impl->context.reset(lib->g_main_context_new());
  const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
  {
    // The connection's replies, and the signals subscribed to here, come
    // to the notifier's context; this thread runs it until the thread of
    // its own takes over.
    const ThreadDefault asDefault(*lib, impl->context.get());
    impl->connection = connect(*lib, impl->context.get(), *address, deadline);
    if (!impl->connection) return std::nullopt;
    // Whether a notification service is there, started by the bus if need be.
    if (callService(*lib, impl->connection.get(), "GetCapabilities", nullptr, "(as)", deadline).error) {
      return std::nullopt;
    }
    impl->subscription = lib->g_dbus_connection_signal_subscribe(
        impl->connection.get(), kServiceName, kServiceInterface, nullptr, kServicePath, nullptr, kSignalFlagsNone,
        &Impl::onSignal, impl.get(), nullptr);
  }
  impl->thread = std::thread([state = impl.get()] { state->run(); });
  return DesktopNotifier(std::move(impl));
}

Error DesktopNotifier::notify(const std::string& topic, const std::string& summary, const std::string& body,
                              const std::vector<Action>& actions) {
  return impl_->notify(topic, summary, body, actions);
}

}  // namespace portal
