// A library the loader must refuse: it needs a function nothing defines.
extern "C" int ox_function_that_does_not_exist();
extern "C" __attribute__((visibility("default"))) int OxBrokenEntry() { return ox_function_that_does_not_exist(); }
