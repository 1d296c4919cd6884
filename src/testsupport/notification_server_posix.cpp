#include "testsupport/notification_server.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace portal {
namespace {

const char* const kName = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";

const char* const kIntrospection =
    "<node>"
    "  <interface name='org.freedesktop.Notifications'>"
    "    <method name='GetCapabilities'>"
    "      <arg direction='out' type='as' name='capabilities'/>"
    "    </method>"
    "    <method name='Notify'>"
    "      <arg direction='in' type='s' name='app_name'/>"
    "      <arg direction='in' type='u' name='replaces_id'/>"
    "      <arg direction='in' type='s' name='app_icon'/>"
    "      <arg direction='in' type='s' name='summary'/>"
    "      <arg direction='in' type='s' name='body'/>"
    "      <arg direction='in' type='as' name='actions'/>"
    "      <arg direction='in' type='a{sv}' name='hints'/>"
    "      <arg direction='in' type='i' name='expire_timeout'/>"
    "      <arg direction='out' type='u' name='id'/>"
    "    </method>"
    "    <signal name='ActionInvoked'>"
    "      <arg type='u' name='id'/>"
    "      <arg type='s' name='action_key'/>"
    "    </signal>"
    "    <signal name='NotificationClosed'>"
    "      <arg type='u' name='id'/>"
    "      <arg type='u' name='reason'/>"
    "    </signal>"
    "  </interface>"
    "</node>";

// RequestName's flag and answer.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

std::string textOf(GError* error) {
  std::string text = error != nullptr ? error->message : "failed without a reason";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

struct RecordingNotificationServer::State {
  std::vector<std::string> capabilities;
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mutex;
  std::vector<Notification> notifications;
  bool answering = true;
  // Calls held unanswered, answered with an error when the service ends.
  std::vector<GDBusMethodInvocation*> held;
  guint32 lastId = 0;

  ~State() {
    if (thread.joinable()) {
      stopping = true;
      g_main_context_wakeup(context);
      thread.join();
    }
    g_main_context_unref(context);
  }

  // The service's thread: connects, takes the name, and answers calls
  // until stopped; `ready` says whether it got that far.
  void run(const std::string& busAddress, std::promise<Error>& ready) {
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    guint registration = 0;
    if (connection == nullptr) {
      ready.set_value(Error::make("the notification service cannot connect to the bus: " + textOf(error)));
    } else if (Error failed = serve(registration)) {
      ready.set_value(failed);
    } else {
      ready.set_value(Error());
      while (!stopping) g_main_context_iteration(context, TRUE);
    }
    {
      const std::lock_guard lock(mutex);
      for (GDBusMethodInvocation* invocation : held) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "ended");
      }
      held.clear();
    }
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (connection != nullptr) {
      // Given back first, so that once this returns, the name has no owner.
      GVariant* released = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", kName), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (released != nullptr) g_variant_unref(released);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
  }

  // Puts the object on the bus, then takes the service's name.
  Error serve(guint& registration) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return Error::make("the service's interface: " + textOf(error));
    static const GDBusInterfaceVTable vtable = {&State::onCall, nullptr, nullptr, {}};
    registration =
        g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (registration == 0) return Error::make("cannot put the service's object on the bus: " + textOf(error));
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return Error::make("cannot ask for the service's name: " + textOf(error));
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != kPrimaryOwner) return Error::make("another process owns " + std::string(kName));
    return Error();
  }

  static void onCall(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                     const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<State*>(data)->answer(method, parameters, invocation);
  }

  void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* reply = nullptr;
    const std::lock_guard lock(mutex);
    if (method == "Notify") {
      Notification received;
      const gchar *appName = nullptr, *appIcon = nullptr, *summary = nullptr, *body = nullptr;
      const gchar** actions = nullptr;
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &appName, &received.replacesId, &appIcon, &summary, &body,
                    &actions, &hints, &received.expireTimeout);
      received.appName = appName;
      received.appIcon = appIcon;
      received.summary = summary;
      received.body = body;
      for (const gchar** action = actions; *action != nullptr; ++action) received.actions.emplace_back(*action);
      g_free(static_cast<gpointer>(actions));
      gchar* hintsText = g_variant_print(hints, FALSE);
      received.hints = hintsText;
      g_free(hintsText);
      g_variant_unref(hints);
      received.id = received.replacesId != 0 ? received.replacesId : ++lastId;
      reply = g_variant_new("(u)", received.id);
      notifications.push_back(std::move(received));
    } else {
      // GetCapabilities, the only other method of its interface.
      std::vector<const gchar*> names;
      for (const std::string& capability : capabilities) names.push_back(capability.c_str());
      names.push_back(nullptr);
      reply = g_variant_new("(^as)", names.data());
    }
    if (!answering) {
      g_variant_unref(g_variant_ref_sink(reply));
      held.push_back(invocation);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, reply);
  }

  Error emit(const char* signal, GVariant* parameters) const {
    GError* error = nullptr;
    if (g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, signal, parameters, &error) == FALSE) {
      return Error::make(std::string("cannot send ") + signal + ": " + textOf(error));
    }
    return Error();
  }
};

RecordingNotificationServer::RecordingNotificationServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

RecordingNotificationServer::~RecordingNotificationServer() = default;

Result<std::unique_ptr<RecordingNotificationServer>> RecordingNotificationServer::start(
    const std::string& busAddress, std::vector<std::string> capabilities) {
  auto state = std::make_unique<State>();
  state->capabilities = std::move(capabilities);
  std::promise<Error> ready;
  std::future<Error> started = ready.get_future();
  state->thread = std::thread([self = state.get(), busAddress, &ready] { self->run(busAddress, ready); });
  if (Error failed = started.get()) return failed;
  return std::unique_ptr<RecordingNotificationServer>(new RecordingNotificationServer(std::move(state)));
}

std::vector<RecordingNotificationServer::Notification> RecordingNotificationServer::notifications() const {
  const std::lock_guard lock(state_->mutex);
  return state_->notifications;
}

void RecordingNotificationServer::stopAnswering() {
  const std::lock_guard lock(state_->mutex);
  state_->answering = false;
}

Error RecordingNotificationServer::invokeAction(std::uint32_t id, const std::string& key) {
  return state_->emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

Error RecordingNotificationServer::closeNotification(std::uint32_t id, std::uint32_t reason) {
  return state_->emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

}  // namespace portal
