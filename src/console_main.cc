// Entry point of the administrator's console (Linux): its settings from the
// environment and the .env, the host's sockets, clock and environment from
// the simulated machine's backend (the ports the agent's Linux build uses
// too), and the signals that stop it.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "console/console_env.h"
#include "console/console_server.h"
#include "console/console_settings.h"
#include "console/notifier.h"
#include "console/notifier_settings.h"
#include "console/page.h"
#include "platform/sim/posix_ports.h"
#include "platform/sim/sim_file_system.h"
#include "platform/sim/posix_sockets.h"
#include "platform/sim/tcp_first_bytes.h"
#include "quilmor/version.h"
#include "storage_db/db_probe.h"

namespace {

constexpr int kUsageError = 2;
// The certificate or the listen address could not be used.
constexpr int kStartFailed = 1;
// Another process (a console left running, a second copy of the service)
// already listens on the console's address.
constexpr int kAddressInUse = 3;

constexpr std::string_view kUsage =
    "Uso: quilmor-console [--help | --version]\n"
    "\n"
    "La consola web del administrador: el parque de equipos en el navegador.\n"
    "Se configura con variables de entorno o un archivo .env (carpeta actual\n"
    "o la superior):\n"
    "  CONSOLE_LISTEN                dirección:puerto (127.0.0.1:8443)\n"
    "  CONSOLE_TLS_CERT, _TLS_KEY    certificado y clave PEM (sin ellos, solo\n"
    "                                HTTP en el bucle local)\n"
    "  CONSOLE_SESSION_IDLE_MINUTES  inactividad de una sesión (15)\n"
    "  CONSOLE_SESSION_MAX_HOURS     duración máxima de una sesión (8)\n"
    "  CONSOLE_SILENT_DAYS           días sin informar de un equipo (7)\n"
    "  CONSOLE_HOSTS                 nombres a los que atiende, separados por\n"
    "                                comas (el de CONSOLE_LISTEN y localhost)\n"
    "  DB_HOST, DB_PORT, DB_NAME, DB_SSL_CA  dónde está la base de datos\n"
    "  CONSOLE_AVISOS_FILE           archivo de los avisos por correo y "
    "webhook\n"
    "                                (avisos.env junto al .env; solo legible\n"
    "                                por la cuenta de la consola)\n"
    "Cada usuario entra con su propia cuenta de la base de datos.";

}  // namespace

int main(int argc, char** argv) {
  // One malloc arena per pool thread would each keep the peak of the
  // largest reply it built (the fleet's CSV) long after it was sent; two
  // arenas hold the console's resident memory near what one request needs.
  mallopt(M_ARENA_MAX, 2);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 &&
      (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << kUsage << "\n";
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::cout << "quilmor-console " QUILMOR_VERSION "\n";
    return 0;
  }
  if (!arguments.empty()) {
    std::cerr << "[X] Argumento no reconocido: " << arguments[0]
              << ". Use --help.\n";
    return kUsageError;
  }

  // Every thread started from here on leaves SIGTERM and SIGINT to the one
  // that waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-reply is no reason to end.
  signal(SIGPIPE, SIG_IGN);

  quilmor::sim::PosixEnvironment env;
  // Only host paths are read through it: the profile names no drives.
  const quilmor::sim::MachineProfile no_profile;
  quilmor::sim::SimFileSystem files(no_profile);
  const auto loaded = quilmor::console::load_console_env(env, files);
  if (loaded.warning) std::cerr << *loaded.warning << "\n";
  const std::string folder = loaded.folder;
  auto settings = quilmor::console::read_console_settings(env);
  if (!settings) {
    std::cerr << "[X] " << settings.error().message << "\n";
    return kUsageError;
  }
  quilmor::sim::PosixSockets sockets;
  quilmor::sim::PosixClock clock;
  const quilmor::DbSettings location = settings->db;
  auto answers = [location] {
    return quilmor::db_server_answers(
        location, [](const quilmor::DbEndpoint& endpoint, std::size_t want,
                     std::chrono::milliseconds limit) {
          return quilmor::sim::tcp_first_bytes(endpoint.host, endpoint.port,
                                               want, limit);
        });
  };
  // The notifier: off unless its settings file turns it on. A file others
  // may read, or a setting at fault, leaves the pages running without it.
  std::unique_ptr<quilmor::console::Notifier> notifier;
  const std::string notifier_file =
      env.get("CONSOLE_AVISOS_FILE")
          .value_or((std::filesystem::path(folder) /
                     quilmor::console::kNotifierFileName)
                        .string());
  if (auto avisos = quilmor::console::read_notifier_file(notifier_file);
      !avisos) {
    std::cerr << "[!] " << avisos.error().message << "\n";
  } else if (avisos->enabled) {
    notifier = std::make_unique<quilmor::console::Notifier>(
        std::move(avisos).value(), settings->db, sockets, std::cerr);
  }
  quilmor::console::ConsoleServer server(
      *settings,
      {sockets, clock, answers, folder, std::cerr,
       quilmor::console::console_pages(), quilmor::console::console_actions()});
  if (const quilmor::Status bound = server.bind(); !bound) {
    std::cerr << "[X] " << bound.error().message << "\n";
    return bound.error().kind == quilmor::ErrorKind::kAlreadyExists
               ? kAddressInUse
               : kStartFailed;
  }
  std::cout << "Consola en " << settings->address_text() << std::endl;
  if (notifier) notifier->start();

  std::thread waiter([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  });
  server.run();
  // Stopped by a signal, or by the server failing: either way the waiter
  // has nothing left to wait for.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (notifier) notifier->stop();
  return 0;
}
