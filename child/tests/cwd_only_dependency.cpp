// A DLL that the tests place only in the current directory, or only in the
// target directory, to see whether the main module that imports it loads.
extern "C" __declspec(dllexport) int cwd_only_value() { return 42; }
