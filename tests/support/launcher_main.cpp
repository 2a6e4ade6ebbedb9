// The launcher's own main under another name, so that a test can run the real
// start-up in a fresh process.
#define main launcher_main
#include "launcher/main.cpp"
