// winsock.cpp: starts and stops WinSock for the module, at most once between two stops.
#include "gateway/winsock.h"

#include <string>

#include "gateway/module_state.h"
#include "platform/winsock2.h"

namespace vindar {

void startWinsock() {
    bool& winsockStarted = moduleState().winsockStarted;
    if (winsockStarted) return;
    win32::WSADATA data;
    if (win32::WSAStartup(0x0202, &data) != 0) {
        throw std::string("Communications requires WinSock version 2.2 or later");
    }
    winsockStarted = true;
}

void stopWinsock() {
    bool& winsockStarted = moduleState().winsockStarted;
    if (!winsockStarted) return;
    win32::WSACleanup();
    winsockStarted = false;
}

}  // namespace vindar
