#include "core/redact.h"

#include <gtest/gtest.h>

namespace orbinet {
namespace {

TEST(Redact, Addresses) {
  struct Case {
    std::string_view address;
    std::string_view shown;
  };
  for (const auto& [address, shown] : std::initializer_list<Case>{
           // Nothing to hide.
           {"http://example.com/latest-mac.yml", "http://example.com/latest-mac.yml"},
           {"https://cdn.example.com:8443/a/b.7z?t=1.0.0",
            "https://cdn.example.com:8443/a/b.7z?t=1.0.0"},
           {"http://example.com/pkg@1.0.7z", "http://example.com/pkg@1.0.7z"},
           {"http://example.com/a#top@x", "http://example.com/a#top@x"},
           {"127.0.0.1:3128", "127.0.0.1:3128"},
           {"", ""},
           // User info, whatever the password holds.
           {"http://user:pass@example.com/f.yml", "http://***@example.com/f.yml"},
           {"http://user@example.com/f.yml", "http://***@example.com/f.yml"},
           {"http://user:pa%23ss@127.0.0.1:8080/feed/", "http://***@127.0.0.1:8080/feed/"},
           {"http://us%40er:p%40ss@example.com/", "http://***@example.com/"},
           {"http://u:se#cret@proxy:3128", "http://***@proxy:3128"},
           {"http://u:se/cret@proxy:3128/", "http://***@proxy:3128/"},
           {"http://u:se?cret@proxy:3128", "http://***@proxy:3128"},
           {"http://u:se@cret@proxy:3128", "http://***@proxy:3128"},
           {"http://u:1#23@proxy:3128", "http://***@proxy:3128"},
           {"http://u:1/23@proxy:3128", "http://***@proxy:3128"},
           {"http://u:a/b?c#d@e@example.com/f?g=h", "http://***@example.com/f?g=h"},
           {"socks5h://u:p@[::1]:1080", "socks5h://***@[::1]:1080"},
           {"agent:s3cret@proxy.example:3128", "***@proxy.example:3128"},
           {"agent:se#cret@proxy.example:3128", "***@proxy.example:3128"},
           // Already hidden: the same again.
           {"http://***@example.com/f?sig=***", "http://***@example.com/f?sig=***"},
           // Presigned addresses keep their query but not its secrets.
           {"https://bucket.s3.amazonaws.com/app.7z?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIA%2F20240101%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host"
            "&X-Amz-Security-Token=IQoJb3JpZ2lu&X-Amz-Signature=0123abcd",
            "https://bucket.s3.amazonaws.com/app.7z?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=***&X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600"
            "&X-Amz-SignedHeaders=host&X-Amz-Security-Token=***&X-Amz-Signature=***"},
           {"https://storage.googleapis.com/b/o?X-Goog-Credential=sa%40p.iam&x-goog-signature=ff",
            "https://storage.googleapis.com/b/o?X-Goog-Credential=***&x-goog-signature=***"},
           {"https://acct.blob.core.windows.net/c/b.7z?sv=2022-11-02&se=2030-01-01&sr=b&sp=r"
            "&sig=abc%3D",
            "https://acct.blob.core.windows.net/c/b.7z?sv=2022-11-02&se=2030-01-01&sr=b&sp=r"
            "&sig=***"},
           {"https://d1.cloudfront.net/a.7z?Expires=1&Signature=abc~&Key-Pair-Id=K1",
            "https://d1.cloudfront.net/a.7z?Expires=1&Signature=***&Key-Pair-Id=K1"},
           {"https://h/x?access_token=t0k&TOKEN=t1&apiToken=t2&token&X%2DAmz%2DSignature=s#frag",
            "https://h/"
            "x?access_token=***&TOKEN=***&apiToken=***&token&X%2DAmz%2DSignature=***#frag"},
           {"https://h/x#sig=kept", "https://h/x#sig=kept"},
           {"http://u:p@h/x?token=a?b", "http://***@h/x?token=***"},
       }) {
    EXPECT_EQ(redact_address(address), shown) << address;
  }
}

TEST(Redact, UserInfo) {
  EXPECT_TRUE(has_user_info("http://agent:secret@127.0.0.1:3128"));
  EXPECT_TRUE(has_user_info("http://agent@127.0.0.1:3128"));
  EXPECT_TRUE(has_user_info("agent:se#cret@127.0.0.1:3128"));
  EXPECT_FALSE(has_user_info("http://127.0.0.1:3128"));
  EXPECT_FALSE(has_user_info("http://127.0.0.1:3128?token=x"));
}

// Error texts and log lines: every address in them, wherever it stands.
TEST(Redact, AddressesInText) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  for (const auto& [text, shown] : std::initializer_list<Case>{
           {"no address here: user:pass", "no address here: user:pass"},
           {"http://u:p@h/latest-mac.yml could not be read: 404 Not Found",
            "http://***@h/latest-mac.yml could not be read: 404 Not Found"},
           {"invalid address \"https://u:p@h/a b\"", "invalid address \"https://***@h/a b\""},
           {"1 / 2, get http://u:p@h/f error (x) and https://v:q@i/g?sig=s.",
            "1 / 2, get http://***@h/f error (x) and https://***@i/g?sig=***"},
           {"(see <http://u:p@h/>)", "(see <http://***@h/>)"},
           {"feed:http://u:p@h/x", "feed:http://***@h/x"},
           {"https://t/track?next=http://u:p@h/&sig=1",
            "https://t/track?next=http://***@h/&sig=***"},
           {"line one http://u:p@h/\nline two http://v:q@i/",
            "line one http://***@h/\nline two http://***@i/"},
       }) {
    EXPECT_EQ(redact_addresses_in(text), shown) << text;
  }
}

}  // namespace
}  // namespace orbinet
