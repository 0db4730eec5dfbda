// Who besides its owner may write a file or directory: the rule by which the
// program decides whether to follow the emulator's run directory, the file
// there that names the stand-in host tools and the stand-ins themselves, and
// by which the emulator decides whether to use a run directory it finds.
// Defined here, in a header, so that both share it without sharing a library.
#pragma once

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the rule reads of the user and group databases. Each lookup is false
// when the entry is missing or could not be read.
struct faux_UserGroupLookup {
  // A user's name and primary group.
  std::function<bool(uid_t uid, std::string* name, gid_t* primary)> user;
  // A group's name and the names in its member list.
  std::function<bool(gid_t gid, std::string* name, std::vector<std::string>* members)> group;
  // Calls `each` with every user's id and primary group; false when the
  // database could not be read to its end.
  std::function<bool(const std::function<void(uid_t uid, gid_t primary)>& each)> eachUser;
};

namespace faux_trust_detail {

constexpr size_t kFirstBuffer = 1024;
constexpr size_t kLargestBuffer = 1 << 20;

// Runs a reentrant database call (0 or an errno), with a buffer that grows
// while the call finds it too small; true when the call answered 0.
template <typename Call>
bool WithBuffer(Call call) {
  std::vector<char> buffer(kFirstBuffer);
  for (;;) {
    const int err = call(buffer.data(), buffer.size());
    if (err != ERANGE || buffer.size() >= kLargestBuffer) return err == 0;
    buffer.resize(buffer.size() * 2);
  }
}

// Whether an answer of getxattr for the access ACL says there may be one:
// the attribute is there, or whether it is cannot be told.
inline bool MayHaveAcl(ssize_t answer) { return answer >= 0 || (errno != ENODATA && errno != ENOTSUP); }

constexpr const char* kAccessAcl = "system.posix_acl_access";

}  // namespace faux_trust_detail

// The system's user and group databases, as the C library reads them.
inline const faux_UserGroupLookup& faux_SystemUserGroups() {
  using faux_trust_detail::WithBuffer;
  static const faux_UserGroupLookup lookup{
      [](uid_t uid, std::string* name, gid_t* primary) {
        return WithBuffer([&](char* buffer, size_t size) {
          passwd entry;
          passwd* found = nullptr;
          const int err = ::getpwuid_r(uid, &entry, buffer, size, &found);
          if (err != 0) return err;
          if (found == nullptr) return ENOENT;
          *name = found->pw_name;
          *primary = found->pw_gid;
          return 0;
        });
      },
      [](gid_t gid, std::string* name, std::vector<std::string>* members) {
        return WithBuffer([&](char* buffer, size_t size) {
          group entry;
          group* found = nullptr;
          const int err = ::getgrgid_r(gid, &entry, buffer, size, &found);
          if (err != 0) return err;
          if (found == nullptr) return ENOENT;
          *name = found->gr_name;
          members->clear();
          for (char** m = found->gr_mem; m != nullptr && *m != nullptr; ++m) members->emplace_back(*m);
          return 0;
        });
      },
      [](const std::function<void(uid_t, gid_t)>& each) {
        // The enumeration's place in the database is one for the whole process.
        static std::mutex enumerating;
        std::lock_guard<std::mutex> lock(enumerating);
        ::setpwent();
        std::vector<char> buffer(faux_trust_detail::kFirstBuffer);
        bool whole = true;
        for (;;) {
          passwd entry;
          passwd* found = nullptr;
          const int err = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
          if (err == ERANGE && buffer.size() < faux_trust_detail::kLargestBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
          }
          if (err == ENOENT || (err == 0 && found == nullptr)) break;  // the end
          if (err != 0) {
            whole = false;
            break;
          }
          each(found->pw_uid, found->pw_gid);
        }
        ::endpwent();
        return whole;
      }};
  return lookup;
}

// Whether the group `gid` is `owner`'s own and holds no one else: it is the
// owner's primary group and bears the owner's name (a group of its own, not
// one shared by many), its member list names no one but the owner, and no
// other user has it as primary group. False when any of it cannot be read:
// a group that cannot be looked at is not taken as private.
inline bool faux_GroupHoldsOwnerAlone(uid_t owner, gid_t gid, const faux_UserGroupLookup& users) {
  std::string ownerName, groupName;
  gid_t primary = 0;
  std::vector<std::string> members;
  if (!users.user(owner, &ownerName, &primary) || primary != gid) return false;
  if (!users.group(gid, &groupName, &members) || groupName != ownerName) return false;
  for (const std::string& member : members)
    if (member != ownerName) return false;
  bool alone = true;
  const bool read = users.eachUser([&](uid_t uid, gid_t theirs) {
    if (theirs == gid && uid != owner) alone = false;
  });
  return read && alone;
}

// Whether an access ACL may let others write the file at `path` (or open
// on `fd`) beyond what its mode shows: true when it has one, or when that
// cannot be told.
inline bool faux_HasAccessAcl(const std::string& path) {
  return faux_trust_detail::MayHaveAcl(::getxattr(path.c_str(), faux_trust_detail::kAccessAcl, nullptr, 0));
}
inline bool faux_HasAccessAclFd(int fd) {
  return faux_trust_detail::MayHaveAcl(::fgetxattr(fd, faux_trust_detail::kAccessAcl, nullptr, 0));
}

// Whether anyone but the owner of what `st` describes may write it (root
// can write anything, and is not counted): it is writable by all, or by its
// group when that group holds anyone else or an access ACL may name others
// (`hasAccessAcl`, asked only then; with an ACL the group bits are its mask).
// A group that is the owner's alone (faux_GroupHoldsOwnerAlone) is the
// owner's: under umask 002 a user's files are writable by their own group.
inline bool faux_WritableByOthers(const struct stat& st, const std::function<bool()>& hasAccessAcl,
                                  const faux_UserGroupLookup& users = faux_SystemUserGroups()) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  if ((st.st_mode & S_IWGRP) == 0) return false;
  return hasAccessAcl() || !faux_GroupHoldsOwnerAlone(st.st_uid, st.st_gid, users);
}
