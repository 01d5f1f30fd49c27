// An absolute address, its parts and references resolved against it (RFC 3986, as browsers
// do), over curl's URL parser: the modules above read addresses the way the transfers do.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::net {

// What an address may hold beyond what curl sends by itself.
struct UrlSyntax {
  bool any_scheme = false;  // a scheme curl does not transfer (a feed may name one)
  bool spaces = false;      // spaces as they are, encoded when the text is asked for encoded
};

enum class UrlPart { kScheme, kHost, kPort, kPath, kQuery, kFragment };

// How a part or the whole text is given back.
enum class UrlForm {
  kAsIs,
  kEncoded,  // what a browser would percent-encode, encoded
  kDecoded,  // percent-escapes decoded
};

class Url {
 public:
  // The absolute address `address`; a failure's message is curl's reason ("Bad scheme").
  static Result<Url> parse(std::string_view address, UrlSyntax syntax = {});

  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  // Resolves the reference `reference` (absolute or relative) against this address, which
  // then is the result.
  Result<void> resolve(std::string_view reference);

  // One part; nothing when the address has none. The port is the scheme's default when none is
  // written.
  [[nodiscard]] std::optional<std::string> part(UrlPart which, UrlForm form = UrlForm::kAsIs) const;
  // Sets one part, or removes it with nothing.
  Result<void> set(UrlPart which, std::optional<std::string_view> value);

  // The whole address.
  [[nodiscard]] Result<std::string> text(UrlForm form = UrlForm::kAsIs) const;

 private:
  struct Handle;
  Url(std::unique_ptr<Handle> handle, UrlSyntax syntax);

  std::unique_ptr<Handle> handle_;
  UrlSyntax syntax_;
};

// `value` as one value of an application/x-www-form-urlencoded form or a query: every byte but
// the unreserved ones percent-encoded.
Result<std::string> form_encoded(std::string_view value);

}  // namespace orbinet::net
