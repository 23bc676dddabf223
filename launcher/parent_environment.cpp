/*
 * Clears inherited expansion values and publishes this process's id for the child's role decision.
 */
#include "launcher/parent_environment.h"

#include <stdio.h>
#include <windows.h>

#include "launcher/env_vars.h"
#include "launcher/fatal_error.h"

namespace {

constexpr size_t PROCESS_ID_TEXT_CHARS = 128;

}  // namespace

void prepare_parent_environment() {
  unset_env_var(ENV_START);
  unset_env_var(ENV_TIME_US);
  unset_env_var(ENV_RANDOM);

  char text[PROCESS_ID_TEXT_CHARS];
  // Ids above 2147483647 print as negative: 4294967292 gives "-4", which parse_process_id casts
  // back to the same DWORD.
  int written = snprintf(text, sizeof text, "%ld", static_cast<long>(GetCurrentProcessId()));
  if (written < 0 || static_cast<size_t>(written) >= sizeof text) abort_launcher();
  wchar_t wide[PROCESS_ID_TEXT_CHARS];
  widen_text_bounded(text, wide, PROCESS_ID_TEXT_CHARS);
  set_env_var(ENV_PARENT, wide);
}
