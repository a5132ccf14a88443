// The bundled sample desktop has two local users.
#include <gtest/gtest.h>

#include <vector>

#include "collector/users/users.h"
#include "support/example_machine.h"
#include "support/machine_fixture.h"

namespace quilmor {
namespace {

TEST(ExampleDesktop, HasTwoUsers) {
  testing::MachineFixture m;
  testing::load_example_machine(m, testing::kOfficeDesktop);
  const std::vector<LocalUser> users = collect_users(m.platform(), m.cimv2());
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].username, "Administrador");
  EXPECT_TRUE(users[0].is_admin);
  EXPECT_FALSE(users[0].enabled);
  EXPECT_EQ(users[1].username, "ana.gomez");
  EXPECT_EQ(users[1].last_logon, "2024-04-12");
  // Three levels: the files under AppData\Local\Temp are a level deeper.
  EXPECT_EQ(users[1].profile_size_bytes, 262144u + 48213);
}

}  // namespace
}  // namespace quilmor
