// Small building blocks that many tests use: recognisable bytes and a pause inside a coroutine.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <random>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orbinet::testing {

// `n` bytes that do not repeat with any short period, so a misplaced range shows up.
inline std::shared_ptr<const std::string> pattern(std::size_t n) {
  auto s = std::make_shared<std::string>(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    (*s)[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return s;
}

// `size` bytes that do not compress (the same ones every time).
inline std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(random());
  return bytes;
}

// Suspends the calling coroutine for `d` without blocking its thread.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace orbinet::testing
