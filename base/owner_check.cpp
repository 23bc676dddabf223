#include "base/owner_check.h"

#include "base/owner_only_folder.h"

namespace {

// Room for an owner and a DACL of some dozens of entries.
constexpr DWORD SECURITY_DESCRIPTOR_BYTES = 4096;

// Every right that lets its holder change a folder's entries, a file's
// contents, or who may do so. The directory and file meanings share bits:
// FILE_ADD_FILE is FILE_WRITE_DATA, FILE_ADD_SUBDIRECTORY FILE_APPEND_DATA.
constexpr ACCESS_MASK WRITE_TYPE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                          FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                          WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool is_denying_entry(BYTE type) {
  return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// The user, and the accounts that can take ownership of any object anyway.
bool may_write(PSID sid, PSID user) {
  return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

bool entry_lets_others_write(const ACE_HEADER *header, PSID user) {
  if (is_denying_entry(header->AceType)) return false;
  // A conditional or object entry could allow anything: not ours.
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
  const auto *entry = reinterpret_cast<const ACCESS_ALLOWED_ACE *>(header);
  PSID sid = const_cast<DWORD *>(&entry->SidStart);
  return (entry->Mask & WRITE_TYPE_RIGHTS) != 0 && !may_write(sid, user);
}

}  // namespace

bool security_is_owner_only(PSID owner, const ACL *dacl, PSID user) {
  if (owner == nullptr || user == nullptr || !EqualSid(owner, user) || dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void *header = nullptr;
    if (!GetAce(const_cast<ACL *>(dacl), i, &header)) return false;
    if (entry_lets_others_write(static_cast<const ACE_HEADER *>(header), user)) return false;
  }
  return true;
}

bool object_is_owner_only(HANDLE object) {
  // A descriptor that does not fit is not one the launcher made.
  alignas(8) unsigned char descriptor[SECURITY_DESCRIPTOR_BYTES];
  DWORD needed = 0;
  PSID user = read_process_user();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  if (user == nullptr ||
      !GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor,
                               SECURITY_DESCRIPTOR_BYTES, &needed) ||
      !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return false;
  }
  return security_is_owner_only(owner, present ? dacl : nullptr, user);
}

HANDLE open_entry_to_check(const wchar_t *path) {
  return CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     /*security_attributes=*/nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /*template_file=*/nullptr);
}

bool folder_is_owner_only(HANDLE folder) {
  // FileBasicInfo rather than GetFileInformationByHandle, which also reads
  // the volume's serial number: milliseconds under Wine.
  FILE_BASIC_INFO information;
  if (!GetFileInformationByHandleEx(folder, FileBasicInfo, &information, sizeof information)) return false;
  DWORD attributes = information.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  return object_is_owner_only(folder);
}
