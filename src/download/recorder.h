// Records how far the parts of a file have come, now and then, so that a kill or a lost
// connection costs at most what came in since. Private to the download module.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "core/unique_fd.h"
#include "download/part.h"
#include "download/resume.h"

namespace orbinet::download {

// Bytes are flushed before they are claimed. Every call blocks on the disk: the owner calls it
// through runtime::blocking.
class Recorder {
 public:
  Recorder(std::filesystem::path path, ResumeState state, std::shared_ptr<const UniqueFd> file,
           std::shared_ptr<PartsState> shared)
      : path_(std::move(path)),
        state_(std::move(state)),
        file_(std::move(file)),
        shared_(std::move(shared)) {}

  void record();
  // With `keep` the last progress stays for the next attempt; otherwise the state goes.
  void close(bool keep);
  bool closed();

 private:
  void save();

  std::mutex mutex_;
  std::filesystem::path path_;
  ResumeState state_;
  std::shared_ptr<const UniqueFd> file_;
  std::shared_ptr<PartsState> shared_;
  bool saved_ = false;
  bool closed_ = false;
};

// Records twice a second until its task is cancelled or the recorder closed.
boost::asio::awaitable<void> record_progress(std::shared_ptr<Recorder> recorder);

}  // namespace orbinet::download
