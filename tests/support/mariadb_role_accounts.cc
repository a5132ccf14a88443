/*
 * Makes accounts with one default role on the tests' server, or on the server a socket names, and
 * drops them again. make creates each account with a random name under the prefix and a random
 * password, then records it in made_. connect logs in as a new one, and the destructor drops every
 * recorded name through the same admin() choice.
 */
#include "support/mariadb_role_accounts.h"

#include <stdexcept>

namespace quilmor::testing {

void grant_default_role(const TestDatabase& db, const std::string& role) {
  const std::string user = "'" + db.name() + "'@'127.0.0.1'";
  // CREATE ROLE IF NOT EXISTS lets several databases share one role.
  AdminSql().run("CREATE ROLE IF NOT EXISTS " + role + "; GRANT " + role +
                 " TO " + user + "; SET DEFAULT ROLE " + role + " FOR " + user);
}

AdminSql RoleAccounts::admin() const {
  if (socket_.empty()) return AdminSql();
  return AdminSql(socket_, admin_, "");
}

RoleAccounts::~RoleAccounts() {
  try {
    AdminSql admin = this->admin();
    for (const std::string& name : made_) {
      admin.run("DROP USER IF EXISTS '" + name + "'@'127.0.0.1'");
    }
  } catch (const std::exception&) {
    // The server went away; the test has failed already.
  }
}

RoleAccount RoleAccounts::make(const std::string& role) {
  RoleAccount account{prefix_ + random_hex(10), random_hex(24)};
  const std::string user = "'" + account.name + "'@'127.0.0.1'";
  admin().run("CREATE USER " + user + " IDENTIFIED BY '" + account.password +
              "'; GRANT " + role + " TO " + user + "; SET DEFAULT ROLE " +
              role + " FOR " + user);
  // Recorded only once all three statements ran.
  made_.push_back(account.name);
  return account;
}

std::unique_ptr<DbConnection> RoleAccounts::connect(const TestDatabase& db,
                                                    const std::string& role,
                                                    std::string* name) {
  const RoleAccount account = make(role);
  if (name != nullptr) *name = account.name;
  DbSettings settings = db.settings();
  settings.user = account.name;
  settings.password = account.password;
  auto opened = DbConnection::open(settings, host_sockets());
  // A failed login throws, but the account is already recorded and is still dropped at the end.
  if (!opened.ok()) throw std::runtime_error(opened.error().message);
  return std::move(opened).value();
}

}  // namespace quilmor::testing
