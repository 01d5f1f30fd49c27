#include "download/lead.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "download/encoding.h"
#include "net/retry.h"

namespace orbinet::download {
namespace {

constexpr int kLeadAttempts = 3;

spdlog::logger& log() {
  return logger(target::kDownload);
}

// A whole number that is all of `text`.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The size a 200 announces: a missing or unreadable length is 0 (unknown), a negative one is an
// error.
Result<std::uint64_t> announced_size(const net::Response& response) {
  const auto header = response.header("content-length");
  if (!header) return std::uint64_t{0};
  if (header->starts_with('-') && whole_number(std::string_view(*header).substr(1))) {
    return make_error(ErrorKind::kServerAnswer, "download error");
  }
  return whole_number(*header).value_or(0);
}

// The complete length after the "/" of a Content-Range ("bytes 0-9/100", "bytes */100"); 0 for
// "*" or none.
std::uint64_t range_total(const net::Response& response) {
  const auto range = response.header("content-range").value_or("");
  const auto slash = range.rfind('/');
  if (slash == std::string::npos) return 0;
  return whole_number(std::string_view(range).substr(slash + 1)).value_or(0);
}

// What the server says identifies this copy of the file, good for If-Range: a strong ETag, else
// the Last-Modified date. A weak ETag may not be used there.
std::string validator_of(const net::Response& response) {
  if (auto etag = response.header("etag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return *etag;
  }
  return response.header("last-modified").value_or("");
}

}  // namespace

boost::asio::awaitable<Result<Lead>> request_lead(const net::HttpClient& client,
                                                  const std::string& name, const std::string& url,
                                                  const net::Headers& extra, LeadRequest request,
                                                  std::uint64_t expected) {
  net::Headers headers;
  if (request.range) {
    headers.emplace_back("Range", range_header(request.range->first, request.range->last));
  }
  if (!request.if_range.empty()) headers.emplace_back("If-Range", request.if_range);
  headers.insert(headers.end(), extra.begin(), extra.end());
  for (int failures = 0;;) {
    auto answer = co_await client.get(url, headers);
    if (!answer && answer.error().kind == ErrorKind::kCancelled) co_return answer.error();
    std::optional<Error> failed;
    if (!answer) {
      log().debug("get total size error {}, retries: {}", url, failures + 1);
      failed = answer.error();
    } else if (answer->status() != 200 && answer->status() != 206 && answer->status() != 416) {
      failed = net::answer_error(*answer);
      log().info("{} answered {}", url, net::describe_answer(*answer));
    }
    if (failed) {
      const auto retry = net::decide_retry(*failed, ++failures);
      if (failures >= kLeadAttempts || retry.kind == net::RetryKind::kFinal ||
          retry.kind == net::RetryKind::kEndRun) {
        co_return *failed;
      }
      co_await net::wait_as_asked(retry, url, log());
      continue;
    }
    const long status = answer->status();
    if (auto plain = status == 200 || status == 206 ? check_identity(*answer, name, status == 200)
                                                    : Result<void>();
        !plain) {
      log().error("{}: {}", url, plain.error().message);
      co_return plain.error();
    }
    const bool encoded = content_encoding(*answer).has_value();
    std::uint64_t total = 0;
    if (status == 200 && !encoded) {
      auto size = announced_size(*answer);
      if (!size) co_return size.error();
      total = *size;
    } else if (status == 206 || status == 416) {
      total = range_total(*answer);
    }
    if (expected > 0 && total > 0 && total != expected) {
      log().error("{} announces {} bytes, expected {}", url, total, expected);
      co_return make_error(
          ErrorKind::kServerAnswer,
          fmt::format("the server announces {} bytes for {}, expected {}", total, name, expected));
    }
    if (status != 200 && status != 206) co_return net::answer_error(*answer);
    auto validator = validator_of(*answer);
    co_return Lead{.response = std::move(*answer),
                   .total = total,
                   .validator = std::move(validator),
                   .whole = status == 200};
  }
}

}  // namespace orbinet::download
