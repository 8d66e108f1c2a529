// The implementations the library benchmark compares: blowpipe's, then one registration
// function per peer, each in its own source that is built only when its library is found.
#pragma once

#include <string>

#include "bench/harness.h"

namespace blowpipe::bench {

// blowpipe itself: the library's own pick of kernels ("blowpipe"), and each other kernel this
// CPU runs ("blowpipe-<kernel>"; see subject_blowpipe.cpp).
void RegisterBlowpipe(Registry& registry);
// The label under which SHA-1 by the kernel called `kernel` is measured.
std::string Sha1KernelLabel(const char* kernel);
// The label of the best SHA-1 kernel here that needs no SHA extensions: blowpipe's figure
// beside a peer kept off them.
std::string Sha1LabelWithoutShaExtensions();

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
