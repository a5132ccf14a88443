/*
 * Checks how read_console_settings turns the variables held in a MemoryEnvironment into console
 * settings. It covers the defaults when nothing is set, values read through from the environment,
 * and refusals whose message starts with the name of the setting at fault. It also covers which
 * listen addresses pass and the host names the console answers to. Each case builds a fresh
 * environment and reads it once.
 */
#include "console/console_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace quilmor::console {
namespace {

using testing::MemoryEnvironment;

// With nothing set the read still succeeds, and TLS stays off because no certificate and key are
// given, so address_text uses the http scheme.
TEST(ConsoleSettings, DefaultsWithoutAnySetting) {
  MemoryEnvironment env;
  const auto settings = read_console_settings(env);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->listen_host, "127.0.0.1");
  EXPECT_EQ(settings->listen_port, 8443);
  EXPECT_FALSE(settings->tls());
  EXPECT_EQ(settings->session_idle, std::chrono::minutes(15));
  EXPECT_EQ(settings->session_max, std::chrono::hours(8));
  EXPECT_EQ(settings->silent_days, 7u);
  EXPECT_EQ(settings->address_text(), "http://127.0.0.1:8443/");
}

TEST(ConsoleSettings, ValuesGiven) {
  MemoryEnvironment env;
  // The certificate and key together turn TLS on. DB_HOST is passed through whole, with its comma
  // list and inner port. QUILMOR_WAIT_LIMIT_SECONDS ends up in the database connect timeout rather
  // than in a console field.
  env.values = {{"CONSOLE_LISTEN", "[::1]:9443"},
                {"CONSOLE_TLS_CERT", "/etc/quilmor/console.crt"},
                {"CONSOLE_TLS_KEY", "/etc/quilmor/console.key"},
                {"CONSOLE_SESSION_IDLE_MINUTES", "30"},
                {"CONSOLE_SESSION_MAX_HOURS", "12"},
                {"CONSOLE_SILENT_DAYS", "21"},
                {"DB_HOST", "db1.corp.local,db2.corp.local:3307"},
                {"DB_PORT", "3306"},
                {"DB_NAME", "parque"},
                {"DB_SSL_CA", "/etc/quilmor/ca.pem"},
                {"DB_USER", "no-se-usa"},
                {"DB_PASSWORD", "no-se-usa"},
                {"QUILMOR_WAIT_LIMIT_SECONDS", "4"}};
  const auto settings = read_console_settings(env);
  ASSERT_TRUE(settings) << settings.error().message;
  // The brackets of an IPv6 listen address are dropped from listen_host and put back by
  // address_text, which also switches to https once TLS is on.
  EXPECT_EQ(settings->listen_host, "::1");
  EXPECT_EQ(settings->listen_port, 9443);
  EXPECT_EQ(settings->address_text(), "https://[::1]:9443/");
  EXPECT_EQ(settings->session_idle, std::chrono::minutes(30));
  EXPECT_EQ(settings->session_max, std::chrono::hours(12));
  EXPECT_EQ(settings->silent_days, 21u);
  // The host list is not split or checked here; DB_PORT is read on its own as 3306.
  EXPECT_EQ(settings->db.host, "db1.corp.local,db2.corp.local:3307");
  EXPECT_EQ(settings->db.port, 3306);
  EXPECT_EQ(settings->db.database, "parque");
  EXPECT_EQ(settings->db.ssl_ca, "/etc/quilmor/ca.pem");
  EXPECT_EQ(settings->db.connect_timeout_seconds, 4u);
  // Each user brings their own account.
  EXPECT_EQ(settings->db.user, "");
  EXPECT_EQ(settings->db.password, "");
}

// Listen values are refused without a port, with port 0 or above 65535, with an unbracketed IPv6
// host or a blank, and off loopback without TLS; 127.0.0.1.evil is not taken as loopback. A
// certificate alone or a key alone is refused. So are zero or negative durations, a unit after the
// number, 100000 hours, and host entries with a port, brackets, an empty item, a scheme, a blank
// or a path.
TEST(ConsoleSettings, AValueItCannotUseIsRefusedNamingTheSetting) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* setting;  // named first in the message
  };
  const Case cases[] = {
      {{{"CONSOLE_LISTEN", "8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "127.0.0.1"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "127.0.0.1:0"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "127.0.0.1:70000"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "::1:8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "[::1]8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "host name:8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "0.0.0.0:8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "192.168.1.5:8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "[::]:8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_LISTEN", "127.0.0.1.evil:8443"}}, "CONSOLE_LISTEN"},
      {{{"CONSOLE_TLS_CERT", "c.pem"}}, "CONSOLE_TLS_CERT"},
      {{{"CONSOLE_TLS_KEY", "k.pem"}}, "CONSOLE_TLS_KEY"},
      {{{"CONSOLE_SESSION_IDLE_MINUTES", "0"}}, "CONSOLE_SESSION_IDLE_MINUTES"},
      {{{"CONSOLE_SESSION_IDLE_MINUTES", "15m"}},
       "CONSOLE_SESSION_IDLE_MINUTES"},
      {{{"CONSOLE_SESSION_MAX_HOURS", "-1"}}, "CONSOLE_SESSION_MAX_HOURS"},
      {{{"CONSOLE_SESSION_MAX_HOURS", "100000"}}, "CONSOLE_SESSION_MAX_HOURS"},
      {{{"CONSOLE_SILENT_DAYS", "siete"}}, "CONSOLE_SILENT_DAYS"},
      {{{"CONSOLE_HOSTS", "consola.example.org:8443"}}, "CONSOLE_HOSTS"},
      {{{"CONSOLE_HOSTS", "[::1]"}}, "CONSOLE_HOSTS"},
      {{{"CONSOLE_HOSTS", "consola,,localhost"}}, "CONSOLE_HOSTS"},
      {{{"CONSOLE_HOSTS", "consola,"}}, "CONSOLE_HOSTS"},
      {{{"CONSOLE_HOSTS", "http://consola"}}, "CONSOLE_HOSTS"},
      {{{"CONSOLE_HOSTS", "con sola"}}, "CONSOLE_HOSTS"},
      {{{"CONSOLE_HOSTS", "consola/panel"}}, "CONSOLE_HOSTS"},
  };
  for (const Case& c : cases) {
    MemoryEnvironment env;
    env.values = c.env;
    const auto settings = read_console_settings(env);
    // The note shows the value of the map's first key, the map being ordered, which here is each
    // case's only entry.
    ASSERT_FALSE(settings) << c.env.begin()->second;
    // rfind from position 0 can only match at the very start, so a result of 0 means the message
    // begins with the setting's name.
    EXPECT_EQ(settings.error().message.rfind(c.setting, 0), 0u)
        << settings.error().message;
    EXPECT_EQ(settings.error().message.find('\n'), std::string::npos);
  }
}

TEST(ConsoleSettings, ListenAddressesAccepted) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {{{"CONSOLE_LISTEN", "127.0.0.1:8080"}}, "127.0.0.1", 8080},
      {{{"CONSOLE_LISTEN", "127.1.2.3:8443"}}, "127.1.2.3", 8443},
      {{{"CONSOLE_LISTEN", "localhost:8443"}}, "localhost", 8443},
      {{{"CONSOLE_LISTEN", "[::1]:8443"}}, "::1", 8443},
      // Off the loopback interface only with TLS.
      {{{"CONSOLE_LISTEN", "0.0.0.0:443"},
        {"CONSOLE_TLS_CERT", "c.pem"},
        {"CONSOLE_TLS_KEY", "k.pem"}},
       "0.0.0.0",
       443},
      {{{"CONSOLE_LISTEN", "[::]:443"},
        {"CONSOLE_TLS_CERT", "c.pem"},
        {"CONSOLE_TLS_KEY", "k.pem"}},
       "::",
       443},
      // An empty value is as good as none.
      {{{"CONSOLE_LISTEN", ""}, {"CONSOLE_TLS_CERT", ""}}, "127.0.0.1", 8443},
  };
  for (const Case& c : cases) {
    MemoryEnvironment env;
    env.values = c.env;
    const auto settings = read_console_settings(env);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->listen_host, c.host);
    EXPECT_EQ(settings->listen_port, c.port);
  }
}

TEST(ConsoleSettings, TheNamesTheConsoleAnswersTo) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{}, {"127.0.0.1", "localhost"}},
      {{{"CONSOLE_LISTEN", "[::1]:8443"}}, {"::1", "localhost", "127.0.0.1"}},
      {{{"CONSOLE_LISTEN", "localhost:8443"}}, {"localhost", "127.0.0.1"}},
      {{{"CONSOLE_LISTEN", "0.0.0.0:443"},
        {"CONSOLE_TLS_CERT", "c.pem"},
        {"CONSOLE_TLS_KEY", "k.pem"}},
       {"0.0.0.0", "localhost"}},
      {{{"CONSOLE_HOSTS", "consola.example.org, inventario ,::1"}},
       {"consola.example.org", "inventario", "::1"}},
      {{{"CONSOLE_HOSTS", ""}}, {"127.0.0.1", "localhost"}},
  };
  for (const Case& c : cases) {
    MemoryEnvironment env;
    env.values = c.env;
    const auto settings = read_console_settings(env);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->host_names(), c.names);
  }
  // answers_to compares whole names and ignores letter case. A name that merely begins with a
  // listed one is refused, as are a loopback address left out of CONSOLE_HOSTS and the empty name.
  MemoryEnvironment env;
  env.values = {{"CONSOLE_HOSTS", "Consola.Example.org"}};
  const auto settings = read_console_settings(env);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->answers_to("consola.example.ORG"));
  EXPECT_FALSE(settings->answers_to("consola.example.org.attacker.example"));
  EXPECT_FALSE(settings->answers_to("127.0.0.1"));
  EXPECT_FALSE(settings->answers_to(""));
}

}  // namespace
}  // namespace quilmor::console
