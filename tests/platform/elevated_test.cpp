#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/scoped.h"
#include "util/privileged.h"

namespace orbinet::platform {
namespace {

namespace fs = std::filesystem;

// pkexec's ends, from a stand-in named by its path: 126 for a dismissed dialog, 127 for a
// refused password; any other is the command's own.
TEST(Elevated, PkexecsRefusalsAreTheUsers) {
  const testing::TempDir dir;
  const auto prompt = dir / "pkexec";
  testing::write_file(prompt,
                      "#!/bin/sh\necho 'Request dismissed' >&2\nexit \"$(cat \"$0.end\")\"\n");
  fs::permissions(prompt, fs::perms::owner_all);
  const std::vector<std::pair<int, bool>> cases = {{0, false},   {1, false},  {2, false},
                                                   {125, false}, {126, true}, {127, true}};
  for (const auto& [end, refused] : cases) {
    testing::write_file(dir / "pkexec.end", std::to_string(end));
    const auto ran = run_elevated(prompt, "true");
    ASSERT_TRUE(ran) << end;
    EXPECT_EQ(ran->exit_code, end);
    EXPECT_EQ(ran->refusal == ErrorKind::kRefusedByUser, refused) << end;
    EXPECT_EQ(ran->refusal.has_value(), refused) << end;
    if (end == 0) continue;
    const auto sudo = util::execute_command_with_gui_sudo("rm", {"x"}, prompt);
    ASSERT_FALSE(sudo) << end;
    EXPECT_EQ(sudo.error().kind, refused ? ErrorKind::kRefusedByUser : ErrorKind::kDiskIo) << end;
    EXPECT_EQ(sudo.error().message, "Request dismissed\n");
  }
}

}  // namespace
}  // namespace orbinet::platform
