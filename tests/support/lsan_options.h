// The leak checker's options for the test programs that run simulators, in one place, so that a test
// may include more than one of the headers that need them.
#pragma once

#ifdef __SANITIZE_ADDRESS__
// Under a loaded machine the leak checker's own tracer dies (signal 11) while it scans the
// thread-local storage of these test programs at exit, which hold the module and host a simulator's
// connection; the server's pipe tests show it too. Leaks are still checked, from every other root.
extern "C" __attribute__((used)) inline const char* __lsan_default_options() { return "use_tls=0"; }
#endif
