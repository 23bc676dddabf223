// A main module that imports cwd_only_dependency.dll at link time; its
// run_code returns that DLL's value (42), so a load shows in the exit code.
extern "C" __declspec(dllimport) int cwd_only_value();

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *) { return cwd_only_value(); }
