// The end of the process on a broken internal bound: no message, no exit
// handlers, no clean-up. It needs nothing of the run, so the base services
// (the bounded copies among them) can end the process without knowing the
// launcher's fatal error reporting.
#pragma once

// Ends the process at once, abnormally, without a message: no exit
// handlers, no clean-up of the target directory, an exit status other
// than 2. Uses the fast-fail mechanism (code 7, fatal application exit)
// where the processor and system offer it, else the C runtime's abort.
[[noreturn]] void abort_launcher();
