// A library that needs a function nobody defines: loading it must fail as a missing import.
extern "C" void wxmod_function_nobody_defines();

extern "C" __attribute__((visibility("default"))) void unresolved_call() { wxmod_function_nobody_defines(); }
