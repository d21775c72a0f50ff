// A stand-in desktop notification service for the end-to-end tests: owns
// org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS) and writes each
// notification it is sent as one JSON line {"app","summary","body"} to the file given.
//
//   e2e_fake_notifications LOG_FILE     # prints "ready" once it owns the name
#include <gio/gio.h>

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// GDBus checks incoming calls against this description before on_call runs, so the argument types
// of Notify must stay in step with the format string that unpacks them there.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

const char* log_path = nullptr;
// Ids start at 1 because the notification protocol reserves 0. A call that replaces an earlier
// notification gets a new id too.
guint32 next_id = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name(method);
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The & strings are borrowed from parameters and must not be freed. The actions, hints and
    // timeout are skipped by passing null.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                  nullptr, nullptr);
    const nlohmann::json line{{"app", app}, {"summary", summary}, {"body", body}};
    // Opening and closing the log for each notification puts the line in the file before the reply
    // goes out, so a caller that has its id can already read it.
    if (FILE* log = std::fopen(log_path, "a")) {
      std::fprintf(log, "%s\n", line.dump().c_str());
      std::fclose(log);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (name == "GetCapabilities") {
    // Holds one capability; the null ends the list, as ^as requires.
    const gchar* none[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "zelvan", "1", "1.2"));
  } else {
    // CloseNotification ends here with an empty reply, since a caller left unanswered would wait
    // for its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Runs before the name is requested, so the object is in place by the time clients can find the
// service.
void on_bus(GDBusConnection* bus, const gchar*, gpointer info) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                    static_cast<GDBusNodeInfo*>(info)->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");
  // Output to a pipe is buffered and this process keeps running, so without the flush a waiting
  // test would not see the line.
  std::fflush(stdout);
}

// GDBus also calls this when the bus cannot be reached or the name already has an owner; the
// program then exits without printing "ready".
void on_lost(GDBusConnection*, const gchar*, gpointer) { std::exit(1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_fake_notifications LOG_FILE\n");
    return 1;
  }
  log_path = argv[1];
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  // Returns at once; the three callbacks run from the main loop below, which nothing here quits.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                 on_name, on_lost, info, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
