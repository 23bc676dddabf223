// Whether the process runs with rights that its user's other processes
// lack.
#pragma once

// True when the process token is elevated (an administrator's full token,
// or an account such as SYSTEM), or runs at system integrity. Such a
// process must not load code from a folder that the same user's
// non-elevated processes can change. Wine gives every token high integrity
// whether elevated or not, so the integrity test starts at system level.
bool process_is_elevated();
