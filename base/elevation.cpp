/*
 * Asks the process token first whether it is elevated and, only if it is not, whether its
 * integrity label reaches system level.
 */
#include "base/elevation.h"

#include <windows.h>

bool process_is_elevated() {
  HANDLE token = nullptr;
  // A token that cannot be read counts as elevated: the safe answer.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated = !GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) ||
                  elevation.TokenIsElevated != 0;
  alignas(8) unsigned char label_record[128];
  if (!elevated && GetTokenInformation(token, TokenIntegrityLevel, label_record, sizeof label_record, &size)) {
    PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL *>(label_record)->Label.Sid;
    // The integrity level is the last sub-authority of the label's SID, hence the index of count
    // minus one.
    DWORD level = *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1u);
    elevated = level >= SECURITY_MANDATORY_SYSTEM_RID;
  }
  CloseHandle(token);
  return elevated;
}
