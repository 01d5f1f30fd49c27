// Sockets for the transfers.
#pragma once

namespace orbinet::platform {

// A new socket (socket(2)'s arguments) that exec closes, so no program the installer runs holds
// a connection; -1 when the system refuses one.
int open_socket_closed_on_exec(int family, int type, int protocol);

}  // namespace orbinet::platform
