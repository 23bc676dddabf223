// The entry of every Windows test program: GoogleTest's own, after the
// program has put itself into the job that ends whatever it started when
// it ends (a launcher left running by a failed assertion, a helper an
// application started), so that nothing outlives the program and keeps
// its standard output open.
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/support/process_runner.h"

int main(int argc, char **argv) {
  end_started_processes_with_test();
  // scripts/wine-run lets Wine report a failure to start this program; the
  // programs it starts run quiet again, since their output is compared.
  SetEnvironmentVariableW(L"WINEDEBUG", L"-all");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
