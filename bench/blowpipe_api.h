// The library's public headers, as every benchmark source reaches them: the one place to
// change when the headers move.
#pragma once

#include "crypto/base64.h"
#include "crypto/blowfish.h"
#include "crypto/sha1.h"
