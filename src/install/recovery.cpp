#include "install/recovery.h"

#include "core/log.h"
#include "install/swap.h"
#include "util/atomic_file.h"

namespace orbinet::install {

void settle_killed_run(const InstallPaths& paths) {
  // An older installer's journal first: a newer run would have settled it before writing its own.
  for (const auto& journal : {paths.legacy_journal(), paths.journal()}) {
    const auto settled = Swap::recover_journal(
        journal, [&](const std::filesystem::path& p) { return paths.owns(p); });
    if (!settled) logger(target::kMain).error("{}", settled.error().message);
  }
  util::remove_abandoned_temporaries(paths.data_dir);
  // Old entries without a journal: whatever is in place stays.
  Swap::recover(paths.bundle);
  Swap::recover_all_in(paths.component_dir);
  Swap::recover(paths.manifest);
  Swap::recover(paths.file_record());
}

}  // namespace orbinet::install
