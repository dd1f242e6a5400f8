// Owners for Winsock: the library's start-up, sockets and their event objects.
#pragma once

#include <winsock2.h>

#include "handles.h"

namespace kestrova {

using unique_socket = UniqueHandle<ClosedBy<SOCKET, &closesocket, kAllBitsHandle>>;
using unique_wsaevent = UniqueHandle<ClosedBy<WSAEVENT, &WSACloseEvent>>;

// Winsock for as long as it lives; Started() says whether it could start.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (started_) WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

}  // namespace kestrova
