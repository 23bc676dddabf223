// A DLL that the exec probe imports: it lies beside the probe in the tree.
extern "C" __declspec(dllexport) const char *exec_probe_text() { return "text from exec_probe_text.dll"; }
