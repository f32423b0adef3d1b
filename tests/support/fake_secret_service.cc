// A Secret Service for tests: enough of org.freedesktop.Secret.* for
// libsecret to store, look up and clear passwords in the default collection,
// which is always unlocked. Items live in memory only.
//
//   fake_secret_service [--hold-writes] [--release-delay-ms N] [--dump FILE]
//
// Connects to the bus in DBUS_SESSION_BUS_ADDRESS, owns org.freedesktop.secrets,
// prints "ready" on stdout once it does, and runs until SIGTERM or SIGINT.
//   --hold-writes         every CreateItem is held, unanswered and unstored, until
//                         SIGUSR1, as a write behind an open unlock prompt;
//                         stderr says "holding CreateItem from <unique name>"
//   --release-delay-ms N  held writes, and those that arrive meanwhile, are
//                         answered N ms (default 0) after SIGUSR1; later ones at
//                         once. A released write whose caller has left the bus
//                         stores nothing, as a prompt dismissed by its exit.
//   --dump FILE           at start and after every change FILE is replaced whole
//                         by one line per item: its attributes sorted by name,
//                         "name=value ... secret=<the secret>"
// A call it does not know is named on stderr.

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/glib_owners.h"
#include "tests/support/in_memory_secret_service.h"

namespace {

using velmora::testing::FreeWith;
using velmora::testing::InMemorySecretService;
using velmora::testing::SecretServiceOptions;
using velmora::testing::SourceId;
using ConnectionPtr = std::unique_ptr<GDBusConnection, FreeWith<g_object_unref>>;
using MainLoopPtr = std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>>;

constexpr char kBusName[] = "org.freedesktop.secrets";

std::optional<SecretServiceOptions> ParseOptions(int argc, char** argv) {
  SecretServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hold-writes") {
      options.hold_writes = true;
    } else if (arg == "--release-delay-ms" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long delay = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || delay > G_MAXUINT) return std::nullopt;
      options.release_delay_ms = static_cast<guint>(delay);
    } else if (arg == "--dump" && i + 1 < argc) {
      options.dump = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

struct Run {
  GMainLoop* loop;
  InMemorySecretService* service;
  int exit_code = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<SecretServiceOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--hold-writes] [--release-delay-ms N] [--dump FILE]\n",
                 argv[0]);
    return 2;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::fprintf(stderr, "DBUS_SESSION_BUS_ADDRESS is not set\n");
    return 1;
  }
  GError* error = nullptr;
  const ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!connection) {
    std::fprintf(stderr, "cannot connect to the bus: %s\n",
                 error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return 1;
  }
  std::string why;
  const std::unique_ptr<InMemorySecretService> service =
      InMemorySecretService::Create(connection.get(), *options, &why);
  if (!service) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }

  const MainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  Run run{loop.get(), service.get()};
  const auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<Run*>(data)->loop);
    return G_SOURCE_CONTINUE;
  };
  const SourceId on_term(g_unix_signal_add(SIGTERM, quit, &run));
  const SourceId on_int(g_unix_signal_add(SIGINT, quit, &run));
  const SourceId on_release(g_unix_signal_add(
      SIGUSR1,
      +[](gpointer data) -> gboolean {
        static_cast<Run*>(data)->service->Release();
        return G_SOURCE_CONTINUE;
      },
      &run));
  // The objects are in place before the name is owned, so "ready" means
  // every call is answered.
  const guint owner = g_bus_own_name_on_connection(
      connection.get(), kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      // Also when the bus goes away: then there is nothing left to serve.
      +[](GDBusConnection*, const gchar* name, gpointer data) {
        std::fprintf(stderr, "lost %s, or never owned it\n", name);
        auto* lost = static_cast<Run*>(data);
        lost->exit_code = 1;
        g_main_loop_quit(lost->loop);
      },
      &run, nullptr);
  g_main_loop_run(loop.get());
  g_bus_unown_name(owner);
  return run.exit_code;
}
