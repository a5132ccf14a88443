// One login over TCP to the tests' server as an account of a test, for the
// checks of what a role may and may not do.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>

#include <optional>
#include <string>

#include "support/mariadb_server.h"

namespace quilmor::testing {

class Login {
 public:
  Login(const std::string& user, const std::string& password,
        const std::string& database) {
    mysql_ = mysql_init(nullptr);
    const MariaDbServer& server = MariaDbServer::get();
    if (mysql_real_connect(mysql_, "127.0.0.1", user.c_str(), password.c_str(),
                           database.c_str(), server.port, nullptr,
                           0) == nullptr) {
      ADD_FAILURE() << "login of " << user << ": " << mysql_error(mysql_);
    }
  }
  ~Login() { mysql_close(mysql_); }
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  // The server's error number for the statement; 0 when it ran.
  unsigned run(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
      return mysql_errno(mysql_);
    }
    if (MYSQL_RES* result = mysql_store_result(mysql_)) {
      mysql_free_result(result);
    }
    return 0;
  }
  // The first column of the first row; absent for NULL, no row or an error.
  std::optional<std::string> scalar(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
      return std::nullopt;
    }
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (result == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) {
      value = std::string(row[0], mysql_fetch_lengths(result)[0]);
    }
    mysql_free_result(result);
    return value;
  }
  std::string error() { return mysql_error(mysql_); }

 private:
  MYSQL* mysql_;
};

}  // namespace quilmor::testing
