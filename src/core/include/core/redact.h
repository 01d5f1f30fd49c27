// The one rule for addresses that are logged, shown, stored or uploaded: no credentials in them.
// Requests always go to the address as given; only what people and files see is redacted.
#pragma once

#include <string>
#include <string_view>

namespace orbinet {

// `address` with its user info (user name and password) replaced by "***", and the value of each
// query parameter whose name says it is a secret replaced by "***".
//
// The user info ends at the last '@' before the host, as a URL parser finds it: in the part after
// "scheme://" (or the whole address, a proxy's "user:password@host" form) up to the first '/',
// '?' or '#'. When that part holds no '@' but one comes later, a password (or name) held an
// unescaped '/', '?' or '#' and the user info runs to the address's last '@'; only a plain host
// name followed by '/' keeps a later '@' in its path. So no password shows, whatever it holds,
// at the price of hiding the host of an address such as "http://host:8080/pkg@1.0".
//
// Secret query parameters: those whose name, percent-decoded and compared without regard to
// case, ends in "sig", "signature", "token", "credential", "credentials", "secret" or
// "password": the presigned addresses of S3 (X-Amz-Signature, X-Amz-Credential,
// X-Amz-Security-Token), Google Cloud Storage (X-Goog-Signature, X-Goog-Credential), Azure
// (sig), CloudFront (Signature) and OAuth (access_token). Other parameters, an expiry or a
// version among them, stay as they are.
std::string redact_address(std::string_view address);

// Whether `address` holds a user info by the rule above.
bool has_user_info(std::string_view address);

// `text` with every address in it ("scheme://" up to the next space, quote, angle bracket or
// control character) redacted by `redact_address`; an address inside another one's query too.
std::string redact_addresses_in(std::string_view text);

}  // namespace orbinet
