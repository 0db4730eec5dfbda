// Whom the program counts as able to write what it follows: the owner, and
// a group only when it is the owner's own and holds no one else, read from
// user and group databases the test makes.
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/faux_trust.h"

namespace {

struct FakeUser {
  std::string name;
  uid_t uid;
  gid_t primary;
};
struct FakeGroup {
  std::string name;
  gid_t gid;
  std::vector<std::string> members;
};

// A user and a group database, and whether reading through the users fails.
struct FakeDatabase {
  std::vector<FakeUser> users;
  std::vector<FakeGroup> groups;
  bool enumerationFails = false;

  faux_UserGroupLookup Lookup() const {
    return faux_UserGroupLookup{
        [this](uid_t uid, std::string* name, gid_t* primary) {
          for (const FakeUser& u : users) {
            if (u.uid != uid) continue;
            *name = u.name;
            *primary = u.primary;
            return true;
          }
          return false;
        },
        [this](gid_t gid, std::string* name, std::vector<std::string>* members) {
          for (const FakeGroup& g : groups) {
            if (g.gid != gid) continue;
            *name = g.name;
            *members = g.members;
            return true;
          }
          return false;
        },
        [this](const std::function<void(uid_t, gid_t)>& each) {
          for (const FakeUser& u : users) each(u.uid, u.primary);
          return !enumerationFails;
        }};
  }
};

// Users with groups of their own, and users who share "users" as theirs.
FakeDatabase Usual() {
  return FakeDatabase{{{"root", 0, 0}, {"alice", 1000, 1000}, {"bob", 1001, 1001}, {"erin", 1005, 100}},
                      {{"root", 0, {}},
                       {"alice", 1000, {}},
                       {"bob", 1001, {}},
                       {"users", 100, {}},
                       {"staff", 50, {}}}};
}

struct TrustCase {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool acl;                                 // the file carries an access ACL
  std::function<void(FakeDatabase&)> edit;  // how the databases differ from Usual()
  bool writableByOthers;
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class WritableByOthers : public ::testing::TestWithParam<TrustCase> {};

TEST_P(WritableByOthers, CountsAGroupOfTheOwnersOwnAsTheOwner) {
  const TrustCase& c = GetParam();
  FakeDatabase db = Usual();
  if (c.edit) c.edit(db);
  struct stat st {};
  st.st_mode = S_IFREG | c.mode;
  st.st_uid = c.owner;
  st.st_gid = c.group;
  EXPECT_EQ(c.writableByOthers, faux_WritableByOthers(st, [&] { return c.acl; }, db.Lookup()));
}

const auto kSame = [](FakeDatabase&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, WritableByOthers,
    ::testing::Values(
        TrustCase{"OwnerOnly", 1000, 1000, 0755, false, kSame, false},
        TrustCase{"OwnerOnlyInASharedGroup", 1005, 100, 0755, false, kSame, false},
        TrustCase{"GroupWritableByTheOwnersPrivateGroup", 1000, 1000, 0775, false, kSame, false},
        TrustCase{"RootsOwnGroup", 0, 0, 0775, false, kSame, false},
        TrustCase{"PrivateGroupListingItsOwner", 1000, 1000, 0770, false,
                  [](FakeDatabase& db) { db.groups[1].members = {"alice"}; }, false},
        TrustCase{"PrivateGroupOfTheOwnerUnderASecondName", 1000, 1000, 0775, false,
                  [](FakeDatabase& db) { db.users.push_back({"alice-admin", 1000, 1000}); }, false},
        TrustCase{"GroupListingAnotherUser", 1000, 1000, 0775, false,
                  [](FakeDatabase& db) { db.groups[1].members = {"alice", "bob"}; }, true},
        TrustCase{"GroupThatIsAnotherUsersPrimary", 1000, 1000, 0775, false,
                  [](FakeDatabase& db) { db.users.push_back({"mallory", 1007, 1000}); }, true},
        TrustCase{"AnotherUsersPrivateGroup", 1000, 1001, 0775, false, kSame, true},
        TrustCase{"GroupOfNoOneThatIsNotTheOwners", 1000, 50, 0775, false, kSame, true},
        // Others may have it as primary group without the database listing them.
        TrustCase{"SharedPrimaryGroup", 1005, 100, 0775, false, kSame, true},
        TrustCase{"WritableByAll", 1000, 1000, 0757, false, kSame, true},
        TrustCase{"WritableByAllAndTheGroup", 0, 0, 0777, false, kSame, true},
        TrustCase{"PrivateGroupWithAnAccessAcl", 1000, 1000, 0775, true, kSame, true},
        TrustCase{"AnAccessAclWhoseMaskWritesNothing", 1000, 1000, 0755, true, kSame, false},
        TrustCase{"OwnerUnknown", 2000, 1000, 0775, false, kSame, true},
        TrustCase{"GroupUnknown", 1000, 1000, 0775, false,
                  [](FakeDatabase& db) { db.groups.erase(db.groups.begin() + 1); }, true},
        TrustCase{"UsersCannotBeReadThrough", 1000, 1000, 0775, false,
                  [](FakeDatabase& db) { db.enumerationFails = true; }, true},
        TrustCase{"OwnerOnlyWhenUsersCannotBeRead", 1000, 1000, 0700, false,
                  [](FakeDatabase& db) { db.enumerationFails = true; }, false}),
    [](const ::testing::TestParamInfo<TrustCase>& i) { return std::string(i.param.name); });

// The system's databases are read: root by its id, its primary group by
// its id, and root among all the users.
TEST(SystemUserGroups, FindRoot) {
  const faux_UserGroupLookup& system = faux_SystemUserGroups();
  std::string name;
  gid_t primary = 1;
  ASSERT_TRUE(system.user(0, &name, &primary));
  EXPECT_EQ("root", name);
  std::vector<std::string> members;
  std::string groupName;
  ASSERT_TRUE(system.group(primary, &groupName, &members));
  bool rootSeen = false;
  EXPECT_TRUE(system.eachUser([&](uid_t uid, gid_t) { rootSeen = rootSeen || uid == 0; }));
  EXPECT_TRUE(rootSeen);
}

}  // namespace
