// The install step's copy of the custody public key: only a file read as a
// settings file and checked as a custody key is copied, and a refused one
// writes nothing at all (status 2), not even the agent's folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "install_settings.h"
#include "support/custody_key_cases.h"
#include "support/custody_keys.h"
#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"
#include "support/unreadable_settings.h"

namespace quilmor {
namespace {

namespace fs = std::filesystem;

Platform with_sealing(const Platform& p, Sealing& sealing) {
  return Platform{p.env,       p.fs,       p.console,  p.clock,
                  p.elevation, p.counters, p.registry, p.wmi,
                  p.processes, p.volumes,  p.sockets,  sealing};
}

class InstallCustodyKey : public ::testing::Test {
 protected:
  InstallCustodyKey()
      : fs_(testing::make_sim_file_system(dir_.str())),
        platform_(
            with_sealing(ports_.platform(*fs_), testing::host_sealing())) {
    dir_.write("drive_c/share/.keep", "");
  }
  int install(const std::string& key) {
    return install_settings(
        platform_, {"quilmor-agent.exe", "--install-settings", "DB_HOST=h",
                    "DB_CUSTODY_PUBLIC_KEY=" + key});
  }
  std::string copy() const { return dir_.read(kCopy); }
  bool exists(const std::string& relative) const {
    return fs::exists(fs::symlink_status(dir_.path() / relative));
  }

  static constexpr const char* kCopy =
      "drive_c/ProgramData/Quilmor/custody.pub.pem";
  static constexpr const char* kEnv = "drive_c/ProgramData/Quilmor/.env";
  testing::TempDir dir_;
  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
};

TEST_F(InstallCustodyKey, TheCheckedKeyIsCopiedBesideTheEnv) {
  testing::make_rsa_key_pair(dir_.path() / "drive_c/share", "admin");
  const std::string first_pem = dir_.read("drive_c/share/admin.pub.pem");
  EXPECT_EQ(install("C:\\share\\admin.pub.pem"), 0)
      << ports_.console.stderr_text;
  EXPECT_EQ(copy(), first_pem);
  EXPECT_EQ(
      dir_.read(kEnv),
      "DB_HOST=h\n"
      "DB_CUSTODY_PUBLIC_KEY=C:\\ProgramData\\Quilmor\\custody.pub.pem\n");
  // A second install with a new key replaces the copy.
  testing::make_rsa_key_pair(dir_.path() / "drive_c/share", "next");
  const std::string next_pem = dir_.read("drive_c/share/next.pub.pem");
  EXPECT_EQ(install("C:\\share\\next.pub.pem"), 0);
  EXPECT_EQ(copy(), next_pem);
  // An upgrade given the copy's own name keeps it as it is.
  EXPECT_EQ(install("C:\\ProgramData\\Quilmor\\custody.pub.pem"), 0);
  EXPECT_EQ(copy(), next_pem);
  // A key file that cannot be read leaves everything alone.
  EXPECT_EQ(install("C:\\share\\missing.pem"), 4);
  EXPECT_EQ(copy(), next_pem);
}

TEST_F(InstallCustodyKey, ARefusedKeyWritesNothingAndIsNeverCopied) {
  const fs::path share = dir_.path() / "drive_c/share";
  testing::make_rsa_key_pair(share, "pair");
  testing::make_rsa_key_pair(share, "small", 1024);
  dir_.write("drive_c/share/e1.pem", testing::kCustodyKeyExponent1);
  dir_.write("drive_c/share/e3.pem", testing::kCustodyKeyExponent3);
  dir_.write("drive_c/share/e65538.pem", testing::kCustodyKeyExponent65538);
  // A private key, alone or with its public half after it.
  dir_.write("drive_c/share/both.pem",
             dir_.read("drive_c/share/pair.key") +
                 dir_.read("drive_c/share/pair.pub.pem"));
  struct Case {
    std::string file;  // under C:\share
    const char* reason;
  };
  std::vector<Case> cases = {
      {"e1.pem", "tiene exponente público 1; se necesita uno impar de 65537"},
      {"e3.pem", "tiene exponente público 3;"},
      {"e65538.pem", "tiene exponente público 65538;"},
      {"small.pub.pem", "tiene 1024 bits, menos de los 2048 necesarios"},
      {"pair.key", "contiene una clave privada"},
      {"both.pem", "contiene una clave privada"},
  };
  for (const auto& c : testing::unreadable_settings_files(
           share / "pair.pub.pem", "-----BEGIN PUBLIC KEY-----")) {
    const std::string name =
        std::string("unreadable-") + std::to_string(cases.size()) + ".pem";
    c.place(share / name);
    cases.push_back({name, c.reason});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ports_.console.stderr_text.clear();
    EXPECT_EQ(install("C:\\share\\" + c.file), kInstallSettingsRefused);
    const std::string& err = ports_.console.stderr_text;
    EXPECT_TRUE(err.starts_with("[X] La clave pública de custodia C:\\share\\" +
                                c.file + " "))
        << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
    EXPECT_FALSE(exists("drive_c/ProgramData/Quilmor"));
  }
}

}  // namespace
}  // namespace quilmor
