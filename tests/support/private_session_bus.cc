#include "tests/support/private_session_bus.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace velmora::testing {
namespace {

// Every method call addressed to the owner is swallowed: no reply, no error.
GDBusMessage* DropMethodCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// Names the bus the variable above names when a PrivateSessionBus made it.
constexpr char kMarkerVariable[] = "VELMORA_TEST_PRIVATE_SESSION_BUS";

std::optional<std::string> Variable(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// The socket file of a "unix:path=<path>,guid=..." address; empty for any
// other kind.
std::string SocketPath(const std::string& address) {
  constexpr std::string_view kPrefix = "unix:path=";
  if (!address.starts_with(kPrefix)) return {};
  const std::string rest = address.substr(kPrefix.size());
  return rest.substr(0, rest.find(','));
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  // The end below connects from the test's main thread, and a worker a test
  // left behind (the password keeper's) may be making its first libsecret
  // connection meanwhile. GLib deadlocks when one thread registers the
  // connection type from g_bus_get_sync while another needs that type inside
  // a class initialisation; registered here, before the tests start any
  // thread, the type is never registered in that race.
  g_type_class_unref(g_type_class_ref(G_TYPE_DBUS_CONNECTION));
  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = "pipe failed";
    return;
  }
  const pid_t parent = ::getpid();
  daemon_ = ::fork();
  if (daemon_ == 0) {
    // A test that crashes must not leave its bus running, holding the test
    // runner's output pipe open until the runner's time-out.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--config-file=" VELMORA_TEST_BUS_CONFIG, "--nofork",
            "--print-address=1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char c = 0;
  pollfd wait{fds[0], POLLIN, 0};
  while (::poll(&wait, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
  ::close(fds[0]);
  if (address_.empty()) {
    failure_ = "dbus-daemon did not start (is /usr/bin/dbus-daemon installed?)";
    return;
  }
  old_address_ = Variable(kAddressVariable);
  old_marker_ = Variable(kMarkerVariable);
  ::setenv(kAddressVariable, address_.c_str(), 1);
  ::setenv(kMarkerVariable, address_.c_str(), 1);
}

bool PrivateSessionBus::Inherited() {
  const std::optional<std::string> address = Variable(kAddressVariable);
  return address && !address->empty() && address == Variable(kMarkerVariable);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_ > 0) {
    // GLib answers the loss of the process's shared bus connection (the one
    // libsecret uses) by raising SIGTERM, which would end the test process
    // while it is still on its way out.
    if (!address_.empty()) {
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
      }
    }
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
  if (address_.empty()) return;
  // A daemon stopped before it set up its signal handlers (a test of a few
  // milliseconds) leaves its socket behind.
  if (const std::string path = SocketPath(address_); !path.empty()) ::unlink(path.c_str());
  Restore(kAddressVariable, old_address_);
  Restore(kMarkerVariable, old_marker_);
}

SilentSecretService::SilentSecretService() {
  failure_ = bus_.failure();
  if (!failure_.empty()) return;
  GError* error = nullptr;
  owner_ = g_dbus_connection_new_for_address_sync(
      bus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (owner_ == nullptr) {
    failure_ = error != nullptr ? error->message : "cannot connect to the private bus";
    g_clear_error(&error);
    return;
  }
  g_dbus_connection_add_filter(owner_, DropMethodCalls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      owner_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  if (reply == nullptr) {
    failure_ = error != nullptr ? error->message : "RequestName failed";
    g_clear_error(&error);
    return;
  }
  g_variant_unref(reply);
}

SilentSecretService::~SilentSecretService() {
  if (owner_ == nullptr) return;
  g_dbus_connection_close_sync(owner_, nullptr, nullptr);
  g_object_unref(owner_);
}

}  // namespace velmora::testing
