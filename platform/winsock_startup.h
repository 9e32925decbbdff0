// Whether WinSock has been started: socket creation and name lookups ask before they run.
#pragma once

namespace win32 {

// True between a successful WSAStartup and the WSACleanup that balances the last of them. When false,
// also sets the last error to WSANOTINITIALISED.
bool winsockReady();

}  // namespace win32
