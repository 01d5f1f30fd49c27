// orbinet-digest md5|sha512 FILE: prints a file's digest the way a release feed publishes it
// (MD5 in lower-case hex, SHA-512 in padded base64).
#include <iostream>
#include <string_view>

#include "util/digest.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc == 3 ? argv[1] : "";
  if (kind != "md5" && kind != "sha512") {
    std::cerr << "usage: orbinet-digest md5|sha512 FILE\n";
    return 2;
  }
  const auto digest = kind == "md5" ? orbinet::util::calc_md5(argv[2], false)
                                    : orbinet::util::calc_sha512(argv[2], true);
  if (!digest) {
    std::cerr << "orbinet-digest: " << argv[2] << ": " << digest.error().message << '\n';
    return 1;
  }
  std::cout << *digest << '\n';
  return 0;
}
