// The implementations the library benchmark compares: blowpipe's, then one registration
// function per peer, each in its own source that is built only when its library is found.
#pragma once

#include "bench/harness.h"

namespace blowpipe::bench {

// blowpipe itself, once per kernel it can be made to use (see subject_blowpipe.cpp).
void RegisterBlowpipe(Registry& registry);

// OpenSSL's libcrypto: the Blowfish block function in CFB-8 loops, BF_set_key, BF_ecb_encrypt,
// BF_cbc_encrypt, SHA1 and the EVP block codec for Base64.
void RegisterOpenSsl(Registry& registry);
// Whether OpenSSL's SHA1 runs on the CPU's SHA extensions here: the CPU has them and the
// OPENSSL_ia32cap variable does not take them away.
bool OpenSslUsesShaExtensions();
// libgcrypt: Blowfish in its CFB8, ECB and CBC modes, its key setting, and SHA-1.
void RegisterLibgcrypt(Registry& registry);
// nettle: Blowfish with its cfb8 and cbc helpers and its key setting, and SHA-1.
void RegisterNettle(Registry& registry);
// coreutils' sha1sum as a process over a file.
void RegisterSha1sum(Registry& registry);

}  // namespace blowpipe::bench
