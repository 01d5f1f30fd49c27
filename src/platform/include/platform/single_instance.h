// One installer at a time: a second launch hands its arguments and working directory to the
// running one and leaves.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::platform {

using OtherLaunch =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// The socket's name for `id`: on Linux an abstract socket's (without its leading NUL; cut to
// the system's limit), on macOS a file's in the user's temporary folder.
std::string single_instance_name(std::string_view id);

// True when this process is the first of `id`; `hook` then runs (on a thread of its own) for
// every later launch. False when another process holds `id`: it has been told about this one.
Result<bool> claim_single_instance(std::string_view id, const std::vector<std::string>& args,
                                   OtherLaunch hook);

// The same with the socket a file, `folder`/`name` (the name cut to what a socket's address
// holds; a folder too deep to leave 32 characters of it is refused), and a lock file beside it
// that says which process is first, since a socket file a killed installer left looks like a live
// one's: macOS's way, which has no abstract sockets. Built on every system, so that it is tested
// where the tests run.
Result<bool> claim_single_instance_file(const std::filesystem::path& folder, std::string_view name,
                                        const std::vector<std::string>& args, OtherLaunch hook);

}  // namespace orbinet::platform
