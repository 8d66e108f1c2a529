// Throughput of the library beside OpenSSL's libcrypto, on the same data and the same clock:
// each Blowfish mode (OpenSSL's CFB-8 built on its block function) and SHA-1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/sha1.h>

#if BLOWPIPE_HAVE_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/sha.h>
#endif

namespace {

constexpr std::uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

std::vector<std::uint8_t> Data(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

using Mode = void (blowpipe::Blowfish::*)(const void*, void*, std::int32_t);

void RunMode(benchmark::State& state, Mode mode) {
  blowpipe::Blowfish cipher;
  cipher.Init(kKey, 8, nullptr);
  std::vector<std::uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    (cipher.*mode)(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_DecryptCFB8(benchmark::State& state) {
  RunMode(state, &blowpipe::Blowfish::DecryptCFB8);
}
void BM_EncryptCFB8(benchmark::State& state) {
  RunMode(state, &blowpipe::Blowfish::EncryptCFB8);
}
void BM_EncryptCBC(benchmark::State& state) {
  RunMode(state, &blowpipe::Blowfish::EncryptCBC);
}
void BM_DecryptCBC(benchmark::State& state) {
  RunMode(state, &blowpipe::Blowfish::DecryptCBC);
}

void BM_KeySchedule(benchmark::State& state) {
  blowpipe::Blowfish cipher;
  for (auto _ : state) {
    cipher.Init(kKey, 128, nullptr);
    benchmark::ClobberMemory();
  }
}

void BM_Sha1(benchmark::State& state) {
  std::vector<std::uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[20];
  blowpipe::Sha1 sha;
  for (auto _ : state) {
    sha.Init();
    sha.Update(data.data(), static_cast<std::int32_t>(data.size()));
    sha.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_DecryptCFB8)->Arg(1 << 20);
BENCHMARK(BM_EncryptCFB8)->Arg(1 << 20);
BENCHMARK(BM_EncryptCBC)->Arg(1 << 20);
BENCHMARK(BM_DecryptCBC)->Arg(1 << 20);
BENCHMARK(BM_KeySchedule);
BENCHMARK(BM_Sha1)->Arg(1 << 20);

#if BLOWPIPE_HAVE_OPENSSL
// CFB-8 decryption on OpenSSL's block function, one block encryption per byte.
void BM_OpenSslDecryptCFB8(benchmark::State& state) {
  BF_KEY key;
  BF_set_key(&key, 1, kKey);
  std::vector<std::uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint8_t reg[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint8_t stream[8];
    for (std::uint8_t& byte : data) {
      BF_ecb_encrypt(reg, stream, &key, BF_ENCRYPT);
      const std::uint8_t cipher_byte = byte;
      byte = cipher_byte ^ stream[0];
      std::memmove(reg, reg + 1, 7);
      reg[7] = cipher_byte;
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslEncryptCBC(benchmark::State& state) {
  BF_KEY key;
  BF_set_key(&key, 1, kKey);
  std::vector<std::uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint8_t iv[8] = {};
    BF_cbc_encrypt(data.data(), data.data(), static_cast<long>(data.size()), &key, iv, BF_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha1(benchmark::State& state) {
  std::vector<std::uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA1(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_OpenSslDecryptCFB8)->Arg(1 << 20);
BENCHMARK(BM_OpenSslEncryptCBC)->Arg(1 << 20);
BENCHMARK(BM_OpenSslSha1)->Arg(1 << 20);
#endif

}  // namespace

BENCHMARK_MAIN();
