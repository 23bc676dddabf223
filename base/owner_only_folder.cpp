/*
 * Builds one security descriptor at first use and passes it to each folder creation. The token's
 * user is read into a static buffer, the ACL entry is made from that SID, and the descriptor
 * points at the ACL, so the buffers must outlive every use. A flag marks each finished stage; a
 * failed one is tried again at the next call.
 */
#include "base/owner_only_folder.h"

#include <stdint.h>

namespace {

// The token's user (a TOKEN_USER record and its SID) and the one-entry ACL.
constexpr DWORD TOKEN_USER_BYTES = 256;
constexpr DWORD ACL_BYTES = 256;

alignas(8) unsigned char token_user_record[TOKEN_USER_BYTES];
alignas(8) unsigned char owner_only_acl[ACL_BYTES];
SECURITY_DESCRIPTOR owner_only_descriptor;
bool descriptor_built = false;

// The token's user, read once. GetLastError() tells why when false.
bool read_token_user(PSID *user) {
  static bool read = false;
  if (!read) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    BOOL got = GetTokenInformation(token, TokenUser, token_user_record, TOKEN_USER_BYTES, &needed);
    // Saved before CloseHandle, which may overwrite the error the caller is to read.
    DWORD error = GetLastError();
    CloseHandle(token);
    if (!got) {
      SetLastError(error);
      return false;
    }
    read = true;
  }
  *user = reinterpret_cast<TOKEN_USER *>(token_user_record)->User.Sid;
  return true;
}

bool build_descriptor() {
  if (descriptor_built) return true;
  PSID user = nullptr;
  if (!read_token_user(&user)) return false;
  auto *acl = reinterpret_cast<ACL *>(owner_only_acl);
  // The user's entry carries both inherit flags so that files and folders made below get it too;
  // SE_DACL_PROTECTED keeps out the inheritable entries of the folder above.
  if (!InitializeAcl(acl, ACL_BYTES, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&owner_only_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&owner_only_descriptor, /*present=*/TRUE, acl, /*defaulted=*/FALSE) ||
      !SetSecurityDescriptorControl(&owner_only_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  // Set only after the whole chain succeeds, so a half-built descriptor is never used.
  descriptor_built = true;
  return true;
}

}  // namespace

bool create_owner_only_directory(const wchar_t *path) {
  if (!build_descriptor()) return false;
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = &owner_only_descriptor;
  security.bInheritHandle = FALSE;
  return CreateDirectoryW(path, &security) != FALSE;
}

PSID read_process_user() {
  PSID user = nullptr;
  return read_token_user(&user) ? user : nullptr;
}
