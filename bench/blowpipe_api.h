// The library's public headers, as every benchmark source reaches them: the one place to
// change when the headers move.
#pragma once

#include <blowpipe/base64.h>
#include <blowpipe/blowfish.h>
#include <blowpipe/sha1.h>
