// Cost of enciphering control and directory messages and of making keys.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "net/crypto/AesContext.h"
#include "net/crypto/KeyDerivation.h"

namespace kestrel {
namespace {

void BM_AesEncryptMessage(benchmark::State& state) {
    AesContext enc, dec;
    DeriveKey("Harbour Link", enc, dec);
    const size_t len = static_cast<size_t>(state.range(0));
    // The buffer is sized by AesPaddedLength so the padded message fits. Encryption happens in
    // place, so each iteration enciphers the previous iteration's output.
    std::vector<uint8_t> buf(AesPaddedLength(len), 0x11);
    for (auto _ : state) {
        size_t sent = AesEncryptMessage(buf.data(), len, buf.size(), enc);
        benchmark::DoNotOptimize(sent);
        benchmark::DoNotOptimize(buf.data());
    }
    // Throughput counts only the len message bytes, not the padding.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_AesEncryptMessage)->Arg(16)->Arg(92)->Arg(1024);

void BM_DeriveKey(benchmark::State& state) {
    for (auto _ : state) {
        // New contexts each iteration make every derivation start from scratch.
        AesContext enc, dec;
        benchmark::DoNotOptimize(DeriveKey("Harbour Link", enc, dec));
    }
}
BENCHMARK(BM_DeriveKey);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
