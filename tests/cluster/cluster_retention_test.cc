// The retention job (scripts/retention) on the three-node Galera cluster:
// two copies at once, one through node 1 and one through node 2, in
// batches of one snapshot, end where one run through one node ends, each
// removed row counted once, and a further run removes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cluster/galera_cluster.h"
#include "support/mariadb_retention.h"
#include "support/mariadb_role_accounts.h"

namespace quilmor {
namespace {

using testing::GaleraCluster;
using testing::JobRun;
using testing::NodeSql;
using testing::RoleAccount;

// A database of the test's own on the cluster, made through node 1, with
// the schema and the scripts the job needs; dropped when the test ends.
class ClusterDatabase {
 public:
  ClusterDatabase() : name_("qt_ret_" + testing::random_hex(10)) {
    NodeSql(1, "").run("CREATE DATABASE `" + name_ +
                       "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    NodeSql one(1, name_);
    one.run(testing::db_script("schema.sql"));
    testing::load_job_scripts(one);
  }
  ~ClusterDatabase() {
    try {
      NodeSql(1, "").run("DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (const std::exception&) {
      // The cluster went away; the test has failed already.
    }
  }
  ClusterDatabase(const ClusterDatabase&) = delete;
  ClusterDatabase& operator=(const ClusterDatabase&) = delete;

  const std::string& name() const { return name_; }
  // The job through `node` alone (DB_HOST and DB_PORT of that node).
  JobRun job(int node, const RoleAccount& login,
             const std::string& env = "") const {
    return testing::run_job(GaleraCluster::get().node(node).port, name_, login,
                            "", env);
  }

 private:
  std::string name_;
};

// The job's account, made through node 1 (it logs in on every node) after
// a database of the test's own has loaded db/retention.sql, which makes
// the job's role; and the "now" of the fleets.
class ClusterRetention : public ::testing::Test {
 protected:
  ClusterRetention()
      : accounts_("ret_", GaleraCluster::get().node(1).socket,
                  GaleraCluster::get().admin),
        login_(accounts_.make("quilmor_retencion")),
        now_(*NodeSql(1, "").scalar("SELECT UTC_TIMESTAMP()")) {}

  const ClusterDatabase scripts_;
  testing::RoleAccounts accounts_;
  const RoleAccount login_;
  const std::string now_;
};

// Whether a transaction in `database` waits for a lock on node `node`,
// waiting for one up to a minute.
bool lock_wait_on(int node, const std::string& database) {
  NodeSql sql(node, "");
  for (int i = 0; i < 600; ++i) {
    if (sql.scalar("SELECT COUNT(*) FROM information_schema.innodb_trx t "
                   "JOIN information_schema.processlist p ON p.id = "
                   "t.trx_mysql_thread_id WHERE t.trx_state = 'LOCK WAIT' "
                   "AND p.db = '" +
                   database + "'") != "0") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

const char* const kRules[] = {"auditorias_snapshot",
                              "alertas_infraestructura (cerradas)",
                              "alertas_infraestructura (series)"};

// Which copy's batch of one snapshot wins a row is up to timing: several
// rounds, each on a fleet of its own.
TEST_F(ClusterRetention, TwoCopiesThroughTwoNodesEndWhereOneRunEnds) {
  // The fleet run once, through node 1.
  ClusterDatabase once;
  NodeSql once_one(1, once.name());
  testing::build_retention_fleet(once_one, now_);
  const JobRun single = once.job(1, login_);
  ASSERT_EQ(single.status, 0) << single.out;
  NodeSql once_three(3, once.name());
  const std::string whole = testing::retention_state(once_three);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ClusterDatabase twice;
    NodeSql one(1, twice.name());
    const std::vector<testing::SnapshotCase> cases =
        testing::build_retention_fleet(one, now_);
    auto a = std::async(std::launch::async, [&] {
      return twice.job(1, login_, "RETENCION_LOTE=1");
    });
    auto b = std::async(std::launch::async, [&] {
      return twice.job(2, login_, "RETENCION_LOTE=1");
    });
    const JobRun ra = a.get();
    const JobRun rb = b.get();
    ASSERT_EQ(ra.status, 0) << ra.out;
    ASSERT_EQ(rb.status, 0) << rb.out;
    // Each removed row was counted by one copy.
    for (const char* rule : kRules) {
      EXPECT_EQ(testing::removed_by(ra, rule) + testing::removed_by(rb, rule),
                testing::removed_by(single, rule))
          << rule << "\n"
          << ra.out << rb.out;
    }

    NodeSql three(3, twice.name());
    for (const testing::SnapshotCase& c : cases) {
      EXPECT_EQ(*three.scalar("SELECT COUNT(*) FROM auditorias_snapshot "
                              "WHERE id = " +
                              c.id),
                c.survives ? "1" : "0")
          << c.what;
    }
    EXPECT_EQ(testing::retention_alerts(three, now_),
              testing::alerts_a_whole_run_leaves());
    EXPECT_EQ(testing::retention_orphans(three), "");
    EXPECT_EQ(testing::retention_state(three), whole);

    const JobRun again = twice.job(3, login_);
    ASSERT_EQ(again.status, 0) << again.out;
    for (const char* rule : kRules) {
      EXPECT_EQ(testing::removed_by(again, rule), 0) << rule << again.out;
    }
    EXPECT_EQ(testing::retention_state(three), whole);
  }
}

// A batch that another node's commit overruns is tried again. Node 2 holds
// the job's series batch back (a locking read of the next alert it would
// remove) after the batch has counted an alert in its series' first; node
// 1 then changes that first alert, which the cluster applies on node 2 by
// aborting the waiting batch (a deadlock to the client). Node 2's lock
// ends a moment later.
TEST_F(ClusterRetention, ABatchOverrunByAnotherNodeIsTriedAgain) {
  ClusterDatabase db;
  NodeSql one(1, db.name());
  testing::build_retention_fleet(one, now_);
  // Firewall alerts of days 10, 9, 8, 6, 5, ...: the job counts day 9's in
  // day 10's, then day 5's in day 6's.
  const std::vector<testing::SqlRow> firewall = one.rows(
      "SELECT id FROM alertas_infraestructura WHERE tipo_alerta = "
      "'FIREWALL_DESACTIVADO' ORDER BY id");
  ASSERT_EQ(firewall.size(), 7u);
  NodeSql holder(2, db.name());
  holder.run("START TRANSACTION");
  holder.run("SELECT id FROM alertas_infraestructura WHERE id = " +
             *firewall[4][0] + " FOR UPDATE");

  auto job = std::async(std::launch::async, [&] { return db.job(2, login_); });
  ASSERT_TRUE(lock_wait_on(2, db.name()));
  one.run("UPDATE alertas_infraestructura SET severidad = 'MEDIA' WHERE id = " +
          *firewall[0][0]);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  holder.run("ROLLBACK");
  const JobRun run = job.get();
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(testing::removed_by(run, "alertas_infraestructura (series)"), 5)
      << run.out;
  NodeSql three(3, db.name());
  EXPECT_EQ(testing::retention_alerts(three, now_),
            testing::alerts_a_whole_run_leaves());
}

}  // namespace
}  // namespace quilmor
