#include "storage_db/db_settings.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace quilmor {
namespace {

TEST(DbSettings, PortRule) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"3306", 3306},
      {"+3306", 3306},
      {"0", 0},
      {"65535", 65535},
      {"00080", 80},
      {"65536", std::nullopt},
      {"70000", std::nullopt},
      {"-1", std::nullopt},
      {"0x0CEA", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++3306", std::nullopt},
      {"3306 ", std::nullopt},
      {" 3306", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    EXPECT_EQ(parse_db_port(text), port) << text;
  }
}

TEST(DbSettings, DefaultsAndValues) {
  testing::MemoryEnvironment env;
  env.values = {
      {"DB_PASSWORD", ""}, {"DB_CUSTODY_KEY", "k"}, {"DB_PORT", "70000"}};
  const auto read = read_db_settings(env);
  ASSERT_TRUE(read.ok());
  const DbSettings& s = *read;
  EXPECT_EQ(s.host, QUILMOR_DEFAULT_DB_HOST);
  EXPECT_EQ(s.port, 44212);
  EXPECT_EQ(s.user, "root");
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.database, "infraestructura");
  EXPECT_EQ(s.custody_key, "k");

  env.values = {{"DB_HOST", "10.0.0.5"}, {"DB_PORT", "+3306"},
                {"DB_USER", "auditor"},  {"DB_NAME", "inv"},
                {"DB_PASSWORD", "pw"},   {"DB_CUSTODY_KEY", "k"}};
  const DbSettings set = read_db_settings(env).value();
  EXPECT_EQ(set.host, "10.0.0.5");
  EXPECT_EQ(set.port, 3306);
  EXPECT_EQ(set.user, "auditor");
  EXPECT_EQ(set.database, "inv");
  EXPECT_EQ(set.ssl_ca, std::nullopt);
}

// The login, statement and stage limits, and the one setting that lowers
// them all.
TEST(DbSettings, TimeLimitsFollowTheWaitLimitSetting) {
  struct Case {
    const char* setting;  // QUILMOR_WAIT_LIMIT_SECONDS, or none
    unsigned connect, read_write, stage;
  };
  const Case cases[] = {
      {nullptr, 30, 60, 120}, {"90", 30, 60, 90}, {"45", 30, 45, 45},
      {"2", 2, 2, 2},         {"0", 30, 60, 120}, {"x", 30, 60, 120},
  };
  for (const Case& c : cases) {
    testing::MemoryEnvironment env;
    if (c.setting != nullptr) {
      env.values = {{"QUILMOR_WAIT_LIMIT_SECONDS", c.setting}};
    }
    const DbSettings s = read_db_location(env);
    const char* name = c.setting != nullptr ? c.setting : "(none)";
    EXPECT_EQ(s.connect_timeout_seconds, c.connect) << name;
    EXPECT_EQ(s.read_write_timeout_seconds, c.read_write) << name;
    EXPECT_EQ(s.stage_limit_seconds, c.stage) << name;
  }
}

TEST(DbSettings, CertificateAuthorityOnlyWhenGiven) {
  testing::MemoryEnvironment env;
  env.values = {{"DB_PASSWORD", "pw"},
                {"DB_CUSTODY_KEY", "k"},
                {"DB_SSL_CA", "C:\\certs\\ca.pem"}};
  EXPECT_EQ(read_db_settings(env).value().ssl_ca, "C:\\certs\\ca.pem");
  env.values["DB_SSL_CA"] = "";
  EXPECT_EQ(read_db_settings(env).value().ssl_ca, std::nullopt);
}

TEST(DbSettings, MissingRequiredSettingsAreNamed) {
  testing::MemoryEnvironment env;
  EXPECT_EQ(read_db_settings(env).error().message,
            "faltan DB_PASSWORD y DB_CUSTODY_KEY");
  env.values = {{"DB_PASSWORD", "pw"}, {"DB_CUSTODY_KEY", ""}};
  EXPECT_EQ(read_db_settings(env).error().message, "falta DB_CUSTODY_KEY");
  env.values = {{"DB_CUSTODY_KEY", "k"}};
  EXPECT_EQ(read_db_settings(env).error().message, "falta DB_PASSWORD");
}

// Sealed custody needs no custody key; with both set, both are read (the
// sealed form is the one used).
TEST(DbSettings, PublicKeyReplacesTheCustodyKey) {
  testing::MemoryEnvironment env;
  env.values = {{"DB_PASSWORD", "pw"},
                {"DB_CUSTODY_PUBLIC_KEY", "C:\\ProgramData\\Quilmor\\pub.pem"}};
  const auto sealed = read_db_settings(env);
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  EXPECT_EQ(sealed->custody_public_key, "C:\\ProgramData\\Quilmor\\pub.pem");
  EXPECT_EQ(sealed->custody_key, "");
  env.values["DB_CUSTODY_KEY"] = "k";
  EXPECT_EQ(read_db_settings(env).value().custody_key, "k");
  // An empty value is a switched-off line: the custody key is needed again.
  env.values = {{"DB_PASSWORD", "pw"}, {"DB_CUSTODY_PUBLIC_KEY", ""}};
  EXPECT_EQ(read_db_settings(env).error().message, "falta DB_CUSTODY_KEY");
}

}  // namespace
}  // namespace quilmor
