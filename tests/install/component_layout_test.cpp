/*
 * Checks, from a table of archive listings, which top-level layouts component_layout_fault accepts
 * for a role and how it words each refusal. A case passes its listing and role straight in, with
 * no archive on disk, and compares the whole returned text. The cases share no state, so their
 * order is free.
 */
#include "install/component_layout.h"

#include <gtest/gtest.h>

namespace orbinet::install {
namespace {

using util::ArchiveEntry;

TEST(ComponentLayout, OnlyTheRolesFolderAtTheTop) {
  struct Case {
    std::string role;
    std::vector<ArchiveEntry> entries;
    std::string fault;  // empty: accepted
  };
  // The name node_modules.asar_tmp passes only for the role node_modules, alone or beside that
  // role's folder, and only as a file. In the last case six names stand at the top: five are
  // quoted and the sixth becomes "and 1 more".
  const std::vector<Case> cases = {
      {"fonts", {{"fonts", true}, {"fonts/a.ttf", false}}, ""},
      {"fonts", {{"fonts/a.ttf", false}}, ""},  // the folder only implied by its files
      {"node_modules", {{"node_modules.asar_tmp", false}}, ""},
      {"node_modules", {{"node_modules/x.js", false}, {"node_modules.asar_tmp", false}}, ""},
      {"fonts", {}, "holds nothing; it must hold one folder named \"fonts\" (its role)"},
      {"fonts",
       {{"a.ttf", false}, {"fonts/b.ttf", false}},
       "holds \"a.ttf\" at its top level; it must hold one folder named \"fonts\" (its role) and "
       "nothing beside it"},
      {"fonts",
       {{"engine/run", false}},
       "holds \"engine\" at its top level; it must hold one folder named \"fonts\" (its role) and "
       "nothing beside it"},
      {"fonts",
       {{"fonts", false}},
       "holds \"fonts\" at its top level as a file; it must hold one "
       "folder named \"fonts\" (its role)"},
      {"fonts",
       {{"node_modules.asar_tmp", false}},
       "holds \"node_modules.asar_tmp\" at its top level; it must hold one folder named \"fonts\" "
       "(its role) and nothing beside it"},
      {"node_modules",
       {{"node_modules.asar_tmp/x", false}},
       "holds \"node_modules.asar_tmp\" as a folder; it must be the asar file"},
      {"fonts",
       {{"1", false}, {"2", false}, {"3", false}, {"4", false}, {"5", false}, {"6", false}},
       "holds \"1\", \"2\", \"3\", \"4\", \"5\" and 1 more at its top level; it must hold one "
       "folder named \"fonts\" (its role) and nothing beside it"},
  };
  for (const auto& c : cases) {
    const auto fault = component_layout_fault(c.entries, c.role);
    // No fault reads as an empty string here, so an accepted listing and an expected refusal go
    // through one comparison.
    EXPECT_EQ(fault.value_or(""), c.fault) << c.role << ", " << c.entries.size() << " entries";
  }
}

}  // namespace
}  // namespace orbinet::install
