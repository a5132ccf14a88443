// Accounts a test makes on the tests' server (or on another server, a
// cluster's node), each with one role as its default role, and dropped
// again when the test ends: how the console's tests and the retention
// job's log in as a role does.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage_db/db_connection.h"
#include "support/mariadb_server.h"

namespace quilmor::testing {

struct RoleAccount {
  std::string name;
  std::string password;
};

// Gives the account of `db` (which has its own grants on its database) the
// role `role` as its default role, making the role when the server has none
// yet: the console opens sessions only for accounts of its roles.
void grant_default_role(const TestDatabase& db, const std::string& role);

class RoleAccounts {
 public:
  // Account names start with `prefix`.
  explicit RoleAccounts(std::string prefix) : prefix_(std::move(prefix)) {}
  // The same on the server of `socket`, as its administrator `admin`.
  RoleAccounts(std::string prefix, std::string socket, std::string admin)
      : prefix_(std::move(prefix)),
        socket_(std::move(socket)),
        admin_(std::move(admin)) {}
  ~RoleAccounts();
  RoleAccounts(const RoleAccounts&) = delete;
  RoleAccounts& operator=(const RoleAccounts&) = delete;

  // A new account from 127.0.0.1 whose only role is `role`.
  RoleAccount make(const std::string& role);
  // A connection to `db` as a new account of `role`; its name in `name`
  // when given.
  std::unique_ptr<DbConnection> connect(const TestDatabase& db,
                                        const std::string& role,
                                        std::string* name = nullptr);

 private:
  AdminSql admin() const;

  std::string prefix_;
  std::string socket_;  // empty: the tests' server
  std::string admin_;
  std::vector<std::string> made_;
};

}  // namespace quilmor::testing
