// Which owners and DACLs make a folder the user's alone. Wine keeps every
// file's owner as the user and turns a NULL DACL into an Everyone entry,
// so the judgement is tested here on descriptors built in memory; the
// end-to-end tests show what Wine can hold on disk.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string.h>

#include <string>
#include <vector>

#include "base/owner_check.h"

namespace {

// USER and OTHER_USER differ only in the last number, so a comparison that ignored it would let
// the other user through.
constexpr wchar_t USER[] = L"S-1-5-21-1-2-3-1000";
constexpr wchar_t OTHER_USER[] = L"S-1-5-21-1-2-3-1001";
constexpr wchar_t EVERYONE[] = L"S-1-1-0";
constexpr wchar_t USERS[] = L"S-1-5-32-545";
constexpr wchar_t ADMINISTRATORS[] = L"S-1-5-32-544";
constexpr wchar_t SYSTEM[] = L"S-1-5-18";
// A placeholder that Windows replaces with the creator's SID when an entry is inherited. As it
// stands it equals neither the user nor a permitted account, so the check treats it as a stranger.
constexpr wchar_t CREATOR_OWNER[] = L"S-1-3-0";

// What Wine gives a folder made with default security: read and run.
constexpr ACCESS_MASK READ_AND_RUN = 0x1200a9;
constexpr BYTE INHERIT = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct entry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  const wchar_t *sid;
};

// Owns the SID that ConvertStringSidToSidW allocates, which must be freed with LocalFree. Keep it
// a local and do not copy it: two holders of one pointer would free it twice.
struct sid_holder {
  PSID sid = nullptr;
  explicit sid_holder(const wchar_t *text) { EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text; }
  ~sid_holder() { LocalFree(sid); }
};

// An ACL of the entries, each laid out as a plain entry of its type (the
// header, the mask, the SID), as the callback kinds are too when they
// carry no condition.
std::vector<unsigned char> make_acl(const std::vector<entry> &entries) {
  // Ample room for the rows below: the ACL header takes 8 bytes and an entry for USER 36 (4 of
  // header, 4 of mask, 28 of SID), and no row has more than three entries.
  std::vector<unsigned char> acl(1024);
  EXPECT_TRUE(InitializeAcl(reinterpret_cast<ACL *>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION));
  for (const entry &e : entries) {
    sid_holder sid(e.sid);
    DWORD sid_bytes = GetLengthSid(sid.sid);
    std::vector<unsigned char> ace(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sid_bytes);
    ACE_HEADER header{e.type, e.flags, static_cast<WORD>(ace.size())};
    memcpy(ace.data(), &header, sizeof header);
    memcpy(ace.data() + sizeof header, &e.mask, sizeof e.mask);
    memcpy(ace.data() + sizeof header + sizeof e.mask, sid.sid, sid_bytes);
    // MAXDWORD appends, so the ACL keeps the order of the row. The entry's kind comes from its own
    // header, which lets one path build allowing, denying and callback entries.
    EXPECT_TRUE(AddAce(reinterpret_cast<ACL *>(acl.data()), ACL_REVISION, MAXDWORD, ace.data(),
                       static_cast<DWORD>(ace.size())));
  }
  return acl;
}

TEST(OwnerCheck, OnlyTheUsersOwnFolderPasses) {
  struct row {
    std::string name;
    const wchar_t *owner;
    bool null_dacl;
    std::vector<entry> entries;
    bool owner_only;
  };
  // The same ten rights that the checker's write mask combines, kept apart so that a bit dropped
  // from the mask fails a row of its own. A right added to the mask needs an entry here.
  const ACCESS_MASK rights_of_others[] = {FILE_ADD_FILE,   FILE_ADD_SUBDIRECTORY, FILE_WRITE_EA, FILE_WRITE_ATTRIBUTES,
                                          FILE_DELETE_CHILD, DELETE,              WRITE_DAC,     WRITE_OWNER,
                                          GENERIC_WRITE,   GENERIC_ALL};
  // An empty DACL grants nothing, so there is no entry to refuse and it passes, while a NULL DACL
  // grants everything and fails. The inherit-only rows fail because the checker does not look at
  // the entry flags. The callback row fails on its type alone, before its mask or SID is read,
  // although it gives the user no more than reading.
  std::vector<row> rows = {
      {"the launcher's own: the user alone", USER, false, {{ACCESS_ALLOWED_ACE_TYPE, INHERIT, FILE_ALL_ACCESS, USER}}, true},
      {"Wine's folder: SYSTEM, the user, Everyone may read", USER, false,
       {{ACCESS_ALLOWED_ACE_TYPE, INHERIT, FILE_ALL_ACCESS, SYSTEM},
        {ACCESS_ALLOWED_ACE_TYPE, INHERIT, FILE_ALL_ACCESS, USER},
        {ACCESS_ALLOWED_ACE_TYPE, INHERIT, READ_AND_RUN, EVERYONE}},
       true},
      {"a profile folder: SYSTEM, Administrators, the user", USER, false,
       {{ACCESS_ALLOWED_ACE_TYPE, INHERIT, FILE_ALL_ACCESS, SYSTEM},
        {ACCESS_ALLOWED_ACE_TYPE, INHERIT, FILE_ALL_ACCESS, ADMINISTRATORS},
        {ACCESS_ALLOWED_ACE_TYPE, INHERIT, FILE_ALL_ACCESS, USER}},
       true},
      {"Everyone may read, generically", USER, false, {{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ | GENERIC_EXECUTE, EVERYONE}}, true},
      {"an empty DACL", USER, false, {}, true},
      {"a denying entry for Everyone", USER, false,
       {{ACCESS_DENIED_ACE_TYPE, 0, FILE_ALL_ACCESS, EVERYONE}, {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, USER}},
       true},
      {"a NULL DACL", USER, true, {}, false},
      {"another user owns it", OTHER_USER, false, {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, USER}}, false},
      {"Administrators own it", ADMINISTRATORS, false, {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, USER}}, false},
      {"another user may do anything", USER, false,
       {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, USER}, {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, OTHER_USER}},
       false},
      {"Users may add files and folders (a shared data folder)", USER, false,
       {{ACCESS_ALLOWED_ACE_TYPE, INHERIT, FILE_ALL_ACCESS, USER},
        {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | SYNCHRONIZE, USERS}},
       false},
      {"Everyone may write, only on what is made inside", USER, false,
       {{ACCESS_ALLOWED_ACE_TYPE, INHERIT | INHERIT_ONLY_ACE, GENERIC_WRITE, EVERYONE}}, false},
      {"the creator of what is made inside may do anything", USER, false,
       {{ACCESS_ALLOWED_ACE_TYPE, INHERIT | INHERIT_ONLY_ACE, GENERIC_ALL, CREATOR_OWNER}}, false},
      {"an allowing callback entry for the user", USER, false,
       {{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_GENERIC_READ, USER}}, false},
  };
  // One row for each right. The user's own entry comes first and passes, so the loop must go on to
  // the second to refuse it. READ_AND_RUN shares no bit with the write rights, so the right under
  // test alone decides: FILE_ADD_FILE, 0x2, gives the mask 0x1200ab.
  for (ACCESS_MASK right : rights_of_others) {
    char name[64];
    snprintf(name, sizeof name, "Everyone has the right 0x%08lx", right);
    rows.push_back({name, USER, false,
                    {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, USER},
                     {ACCESS_ALLOWED_ACE_TYPE, 0, right | READ_AND_RUN, EVERYONE}},
                    false});
  }
  // Allocated apart from each row's owner, so the two are equal only by content, never by pointer.
  sid_holder user(USER);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    sid_holder owner(r.owner);
    std::vector<unsigned char> acl = make_acl(r.entries);
    // dacl points into acl, which must stay alive until the check returns. A NULL DACL row still
    // builds an ACL but passes nullptr in its place, since an ACL without entries would mean the
    // opposite.
    const ACL *dacl = r.null_dacl ? nullptr : reinterpret_cast<const ACL *>(acl.data());
    EXPECT_EQ(security_is_owner_only(owner.sid, dacl, user.sid), r.owner_only);
  }
}

}  // namespace
