// What the systems' single-instance files share once each has its socket: the running
// installer's listening side and a later launch's hand-over. Private to the platform layer.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "platform/single_instance.h"

namespace orbinet::platform {

// Whether the process at the other end of the connected socket `fd` runs as this user: the
// system's own question, one per system.
bool peer_is_same_user(int fd);

// Neither side waits for ever on the other.
void limit_waits(int fd);

// Serves later launches on `listener` from a thread of its own: each message of a process of
// this user runs `hook`. `held` (a lock, where the system needs one) is closed with the listener.
void serve_launches(UniqueFd listener, OtherLaunch hook, UniqueFd held = {});

// Tells the installer at the other end of the connected `client` about this launch: false
// (this process is not the first), or a failure when that end is another user's.
Result<bool> hand_over(int client, const std::vector<std::string>& args);

}  // namespace orbinet::platform
