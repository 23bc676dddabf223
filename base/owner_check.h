// Whether a folder or file that the launcher finds already made is the
// user's alone: owned by the user the process runs as, and writable by
// nobody else. The launcher's own folders are made that way (see
// owner_only_folder.h); one that another user made, or that others may
// write, could hold code planted for this user to load.
#pragma once

#include <windows.h>

// True when owner is user and dacl grants no write-type right (writing or
// appending data, adding files or folders, writing extended or plain
// attributes, deleting the object or a child, changing its DACL or owner,
// generic write or all) to any SID but user, SYSTEM and Administrators (who
// can take any object anyway). A dacl of nullptr (a NULL DACL) lets
// everyone in. Entries that only pass down to children count as well, and
// so does any allowing entry of a kind other than the plain one, whatever
// its rights. Denying entries are not looked at.
bool security_is_owner_only(PSID owner, const ACL *dacl, PSID user);

// True when the object behind handle (opened with READ_CONTROL) is the
// process user's alone by security_is_owner_only; false as well when its
// security or the process's user cannot be read, or its owner and DACL
// take more than 4 KiB.
bool object_is_owner_only(HANDLE object);

// Opens the folder or file at path itself (a link or junction is opened,
// not followed) for reading its attributes and security, sharing reading
// and writing but not deleting: while the handle is open, the entry can
// be neither deleted nor renamed, nor can any folder above it be renamed
// (Windows refuses to rename a folder with an open handle below it; Wine
// allows both). INVALID_HANDLE_VALUE when it cannot be opened, with
// GetLastError() telling why. The caller closes the handle.
HANDLE open_entry_to_check(const wchar_t *path);

// True when the entry behind handle (from open_entry_to_check) is a folder,
// not a link or junction, and object_is_owner_only.
bool folder_is_owner_only(HANDLE folder);
