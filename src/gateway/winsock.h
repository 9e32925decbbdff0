// winsock.h: starts and stops WinSock for the module, at most once between two stops.
#ifndef VINDAR_GATEWAY_WINSOCK_H
#define VINDAR_GATEWAY_WINSOCK_H

namespace vindar {

// Asks for WinSock 2.2 unless it is started already (moduleStateC::winsockStarted); fails with a text
// message when refused.
void startWinsock();

// Releases WinSock if this module started it; the gateway does this when its server stops.
void stopWinsock();

}  // namespace vindar

#endif
