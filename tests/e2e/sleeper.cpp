// A helper that an application starts and that should outlive it: sleeps
// until it is ended.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  Sleep(INFINITE);
  return 0;
}
