// A main module without run_code: it exports another function only.
extern "C" __declspec(dllexport) int not_run_code() { return 1; }
