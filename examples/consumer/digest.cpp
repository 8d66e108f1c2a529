// Digests a text with SHA-1, shows the digest in Base64 and reads it back; a Base64 text of the
// wrong length is refused with blowpipe::Exception.
#include <cstdio>
#include <string>

#include <blowpipe/base64.h>
#include <blowpipe/exception.h>
#include <blowpipe/sha1.h>
#include <blowpipe/version.h>

int main() {
  blowpipe::Sha1 sha;
  sha.Init();
  sha.UpdateString("abc");   // any number of Update and UpdateString calls
  unsigned char digest[20];  // HashSize() / 8 bytes
  sha.Final(digest);         // writes the digest, then wipes the object

  const std::string bytes(reinterpret_cast<const char*>(digest), sizeof digest);
  const std::string text = blowpipe::Base64Encode(bytes);
  std::printf("SHA-1 of \"abc\": %s\n", text.c_str());
  std::printf("read back: %s\n", blowpipe::Base64Decode(text) == bytes ? "same" : "different");

  try {
    blowpipe::Base64Decode("abc");  // not a multiple of 4 characters
  } catch (const blowpipe::Exception& failure) {
    std::printf("refused: %s\n", failure.what());
  }
  std::printf("blowpipe %s\n", blowpipe::Version());
  return 0;
}
