// FileSystem port: the agent's own entries. What each backend takes for
// "owned by the trusted accounts" and "granted to others" differs (owner
// and DACL on Windows; uid and mode bits on the simulated machine, see
// sim_file_system.h); what is_own_entry decides from them must not.
//
// Wine keeps a file's security descriptor as it was given, but nothing in
// it is enforced against another account (there is one user), a handle
// opened before a change keeps nothing from being moved, and a folder held
// open without sharing cannot be made: those parts are argued, not shown.
#include <gtest/gtest.h>

#include "contract/backend.h"

namespace quilmor::contract {
namespace {

using Kind = EntryOwnership::Kind;

class OwnEntryContract : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend({});
    root_ = backend_->scratch();
  }
  FileSystem& fs() { return backend_->platform().fs; }
  std::string at(const std::string& relative) {
    return root_ + "\\" + relative;
  }
  EntryOwnership examined(const std::string& path) {
    const auto entry = fs().examine_ownership(path);
    EXPECT_TRUE(entry.ok()) << path << ": " << entry.error().message;
    return entry.ok() ? *entry : EntryOwnership{};
  }

  std::unique_ptr<Backend> backend_;
  std::string root_;
};

// Made private, a folder and a file are the agent's own from the start,
// also where nothing above them is (the folder takes nothing from the
// scratch folder it was made in).
TEST_F(OwnEntryContract, PrivateEntriesAreOwnFromTheirCreation) {
  const Status made = fs().create_private_folder(at("own"));
  ASSERT_TRUE(made.ok()) << made.error().message;
  const EntryOwnership folder = examined(at("own"));
  EXPECT_EQ(folder.kind, Kind::kFolder);
  EXPECT_TRUE(folder.owner_trusted);
  EXPECT_FALSE(folder.others_granted);
  EXPECT_TRUE(is_own_entry(folder));

  ASSERT_TRUE(fs().write_new_private_file(at("own\\.env"), "A=1\n").ok());
  const EntryOwnership file = examined(at("own\\.env"));
  EXPECT_EQ(file.kind, Kind::kFile);
  EXPECT_TRUE(is_own_entry(file));
  EXPECT_EQ(*fs().read_own_file(at("own\\.env"), 100), "A=1\n");

  // Both only ever make something new.
  EXPECT_EQ(fs().create_private_folder(at("own")).error().kind,
            ErrorKind::kAlreadyExists);
  EXPECT_EQ(fs().write_new_private_file(at("own\\.env"), "B=2\n").error().kind,
            ErrorKind::kAlreadyExists);
  EXPECT_EQ(*fs().read_own_file(at("own\\.env"), 100), "A=1\n");
  EXPECT_EQ(fs().examine_ownership(at("own\\missing")).error().kind,
            ErrorKind::kNotFound);
}

// What a user made, or opened to users, is not the agent's own, whatever
// folder it sits in.
TEST_F(OwnEntryContract, EntriesOpenToUsersAreNotOwn) {
  ASSERT_TRUE(fs().create_private_folder(at("own")).ok());
  ASSERT_TRUE(fs().create_directories(at("own\\cache")).ok());
  ASSERT_TRUE(fs().write_new_file(at("own\\.env"), "A=1\n").ok());
  for (const std::string& path : {at("own\\cache"), at("own\\.env")}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(backend_->open_to_users(path)) << backend_->name();
    const EntryOwnership entry = examined(path);
    EXPECT_TRUE(entry.others_granted);
    EXPECT_FALSE(is_own_entry(entry));
  }
}

// A folder made private takes nothing from the folder it was made in: its
// DACL is protected from the start.
TEST_F(OwnEntryContract, PrivateFoldersCutTheirInheritance) {
  ASSERT_TRUE(fs().create_private_folder(at("own")).ok());
  EXPECT_FALSE(examined(at("own")).inherits);
}

// A link is reported as the link, never as what it names; nothing is made
// through one on the way.
TEST_F(OwnEntryContract, ALinkIsExaminedAsItselfAndNeverWalked) {
  ASSERT_TRUE(fs().create_private_folder(at("own")).ok());
  ASSERT_TRUE(backend_->make_directory_link(at("link"), at("own")))
      << backend_->name() << " cannot make a directory link";
  const EntryOwnership link = examined(at("link"));
  EXPECT_EQ(link.kind, Kind::kLink);
  EXPECT_FALSE(is_own_entry(link));
  EXPECT_EQ(fs().create_private_folder(at("link\\made")).error().kind,
            ErrorKind::kInvalid);
  EXPECT_EQ(fs().write_new_private_file(at("link\\.env"), "x").error().kind,
            ErrorKind::kInvalid);
  EXPECT_EQ(fs().examine_ownership(at("link\\anything")).error().kind,
            ErrorKind::kInvalid);
  EXPECT_EQ(fs().examine_ownership(at("own\\made")).error().kind,
            ErrorKind::kNotFound);
}

// Moving aside: a folder with what it holds goes to a new name in one
// step, and one made anew in its place is the agent's own.
TEST_F(OwnEntryContract, AFolderMovedAsideIsReplacedByAnOwnOne) {
  ASSERT_TRUE(fs().create_directories(at("theirs\\cache")).ok());
  ASSERT_TRUE(fs().write_new_file(at("theirs\\cache\\audit_1.json"), "{}").ok());
  ASSERT_TRUE(backend_->open_to_users(at("theirs")));
  ASSERT_FALSE(is_own_entry(examined(at("theirs"))));
  ASSERT_TRUE(fs().move_file(at("theirs"), at("theirs.aside")).ok());
  EXPECT_EQ(*fs().read_file(at("theirs.aside\\cache\\audit_1.json")), "{}");
  EXPECT_EQ(fs().examine_ownership(at("theirs")).error().kind,
            ErrorKind::kNotFound);
  ASSERT_TRUE(fs().create_private_folder(at("theirs")).ok());
  EXPECT_TRUE(is_own_entry(examined(at("theirs"))));
  const auto listed = fs().list_directory(at("theirs"));
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace quilmor::contract
