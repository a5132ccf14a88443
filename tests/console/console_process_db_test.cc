// The console as its users start it: build/quilmor-console, its settings
// from the environment and its .env, and its end on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/console_support.h"
#include "support/loopback_listener.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor::console {
namespace {

using testing::ConsoleProcess;
using testing::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the console prints its address (it then listens).
bool wait_for_start(const TempDir& folder) {
  for (int i = 0; i < 200; ++i) {
    if (read_text(folder.str() + "/out.txt").find("Consola en") !=
        std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(ConsoleProcess, SigtermLetsTheOpenRequestFinishAndExitsZero) {
  // A database that accepts and never greets: /salud stays open until the
  // connect limit (two seconds here) passes.
  testing::LoopbackListener silent;
  const std::uint16_t port = testing::closed_port();
  TempDir folder;
  // Settings from the .env file of its folder, as an administrator gives
  // them.
  folder.write(".env", "CONSOLE_LISTEN=127.0.0.1:" + std::to_string(port) +
                           "\nDB_HOST=127.0.0.1\nDB_PORT=" +
                           std::to_string(silent.port()) +
                           "\nQUILMOR_WAIT_LIMIT_SECONDS=2\n");
  ConsoleProcess console(QUILMOR_CONSOLE_PATH, {}, folder.str());
  ASSERT_TRUE(wait_for_start(folder)) << read_text(folder.str() + "/err.txt");
  EXPECT_EQ(read_text(folder.str() + "/out.txt"),
            "Consola en http://127.0.0.1:" + std::to_string(port) + "/\n");

  auto health = std::async(std::launch::async, [port] {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get("/salud");
    return res ? res->status : 0;
  });
  // The request is open once the probe has reached the silent server.
  ASSERT_TRUE(silent.hold_next_client());
  console.signal(SIGTERM);
  EXPECT_EQ(health.get(), 503);
  EXPECT_EQ(console.wait(), 0);
  const std::string log = read_text(folder.str() + "/quilmor-console.log");
  EXPECT_NE(log.find("- 127.0.0.1 GET /salud 503"), std::string::npos) << log;
  EXPECT_NE(log.find("Consola detenida."), std::string::npos) << log;
}

// A client that offers TLS up to `max`, down to TLS 1.0 at OpenSSL's
// lowest security level, so that only the server can refuse.
bool handshake(int port, int max) {
  httplib::SSLClient client("127.0.0.1", port);
  client.enable_server_certificate_verification(false);
  SSL_CTX* ctx = client.ssl_context();
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, max);
  const auto res = client.Get("/entrar");
  return res && res->status == 200 &&
         res->get_header_value("Strict-Transport-Security") ==
             "max-age=31536000";
}

// Under a system OpenSSL configuration that allows TLS 1.0 and 1.1, the
// console still speaks only 1.2 and 1.3.
TEST(ConsoleProcess, RefusesTls11AndServesTls12And13) {
  TempDir folder;
  const std::string made = "'" QUILMOR_SOURCE_DIR "/scripts/console-cert' '" +
                           folder.str() + "' >/dev/null";
  ASSERT_EQ(std::system(made.c_str()), 0);
  folder.write("openssl.cnf",
               "openssl_conf = init\n[init]\nssl_conf = ssl\n"
               "[ssl]\nsystem_default = lax\n"
               "[lax]\nMinProtocol = TLSv1\n"
               "CipherString = DEFAULT@SECLEVEL=0\n");
  const std::uint16_t port = testing::closed_port();
  ConsoleProcess console(
      QUILMOR_CONSOLE_PATH,
      {{"CONSOLE_LISTEN", "127.0.0.1:" + std::to_string(port)},
       {"CONSOLE_TLS_CERT", folder.str() + "/console.crt"},
       {"CONSOLE_TLS_KEY", folder.str() + "/console.key"},
       {"OPENSSL_CONF", folder.str() + "/openssl.cnf"}},
      folder.str());
  ASSERT_TRUE(wait_for_start(folder)) << read_text(folder.str() + "/err.txt");
  EXPECT_FALSE(handshake(port, TLS1_1_VERSION));
  EXPECT_TRUE(handshake(port, TLS1_2_VERSION));
  EXPECT_TRUE(handshake(port, TLS1_3_VERSION));
}

TEST(ConsoleProcess, RefusesToStartWithASettingItCannotUse) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string line;
  };
  const Case cases[] = {
      {{{"CONSOLE_LISTEN", "0.0.0.0:8443"}},
       "[X] CONSOLE_LISTEN fuera del bucle local (0.0.0.0) sin TLS: indique "
       "CONSOLE_TLS_CERT y CONSOLE_TLS_KEY, o escuche en 127.0.0.1 o [::1].\n"},
      {{{"CONSOLE_TLS_CERT", "/no/existe.crt"}},
       "[X] CONSOLE_TLS_CERT sin CONSOLE_TLS_KEY: indique el certificado y su "
       "clave, o ninguno de los dos.\n"},
      {{{"CONSOLE_SILENT_DAYS", "siete"}},
       "[X] CONSOLE_SILENT_DAYS no es válido: se espera un número entero de 1 "
       "a 3650.\n"},
      {{{"CONSOLE_HOSTS", "consola:8443"}},
       "[X] CONSOLE_HOSTS no es válido: se espera una lista de nombres o "
       "direcciones separados por comas, sin puerto ni corchetes, como "
       "consola.example.org,localhost,::1.\n"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    ConsoleProcess console(QUILMOR_CONSOLE_PATH, c.env, folder.str());
    EXPECT_EQ(console.wait(), 2);
    EXPECT_EQ(read_text(folder.str() + "/err.txt"), c.line);
    EXPECT_EQ(read_text(folder.str() + "/out.txt"), "");
  }
}

// Waits until the console ends its start one way or the other: it prints
// its address, or a line on standard error.
bool wait_for_start_or_refusal(const TempDir& folder) {
  for (int i = 0; i < 200; ++i) {
    if (read_text(folder.str() + "/out.txt").find("Consola en") !=
            std::string::npos ||
        !read_text(folder.str() + "/err.txt").empty()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(ConsoleProcess, ASecondConsoleOnTheSameAddressRefusesToStart) {
  const std::uint16_t port = testing::closed_port();
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  const std::map<std::string, std::string> env = {
      {"CONSOLE_LISTEN", listen},
      {"DB_HOST", "127.0.0.1"},
      {"DB_PORT", std::to_string(testing::closed_port())}};
  TempDir first_folder;
  ConsoleProcess first(QUILMOR_CONSOLE_PATH, env, first_folder.str());
  ASSERT_TRUE(wait_for_start(first_folder))
      << read_text(first_folder.str() + "/err.txt");

  TempDir second_folder;
  ConsoleProcess second(QUILMOR_CONSOLE_PATH, env, second_folder.str());
  ASSERT_TRUE(wait_for_start_or_refusal(second_folder));
  // A second console that listens would take a share of the connections.
  ASSERT_EQ(read_text(second_folder.str() + "/out.txt"), "");
  EXPECT_EQ(second.wait(), 3);
  EXPECT_EQ(read_text(second_folder.str() + "/err.txt"),
            "[X] No se pudo escuchar en http://" + listen +
                "/ (CONSOLE_LISTEN): otro proceso ya escucha en esa "
                "dirección. La consola no arranca.\n");

  // The first one still answers every connection.
  for (int i = 0; i < 8; ++i) {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get("/entrar");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
  }
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);

  // Once it has ended, a console started at once on the address binds.
  TempDir restart_folder;
  ConsoleProcess restart(QUILMOR_CONSOLE_PATH, env, restart_folder.str());
  EXPECT_TRUE(wait_for_start(restart_folder))
      << read_text(restart_folder.str() + "/err.txt");
}

}  // namespace
}  // namespace quilmor::console
