// The decoding step alone, over logs held in memory: how fast the scan turns text into bytes,
// without the cost of reading or writing files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/log_decode.h"

namespace {

// A log in the layout of a real read-out: address in front, 16 values a line, CR LF.
std::string sample_log(size_t image_size) {
  std::string log;
  log.reserve(image_size * 4);
  uint32_t x = 2463534242u;
  char line_start[32];
  for (size_t i = 0; i < image_size; ++i) {
    if (i % 16 == 0) {
      std::snprintf(line_start, sizeof line_start, "%08zX: ", i);
      log += line_start;
    }
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    static const char hex[] = "0123456789ABCDEF";
    log += '=';
    log += hex[(x >> 4) & 15];
    log += hex[x & 15];
    if (i % 16 == 15) log += "\r\n";
  }
  return log;
}

// Decodes a 4 MiB image's log in pieces of the size the file shell reads.
void decode_read_out(benchmark::State& state) {
  const std::string log = sample_log(4 << 20);
  const size_t piece = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> image(piece);
  for (auto _ : state) {
    decode_state scan;
    start_decoding(&scan);
    for (size_t at = 0; at < log.size(); at += piece) {
      const size_t length = log.size() - at < piece ? log.size() - at : piece;
      benchmark::DoNotOptimize(decode_log_text(&scan, log.data() + at, length, image.data()));
    }
    benchmark::DoNotOptimize(scan.byte_count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.size()));
}
BENCHMARK(decode_read_out)->Arg(4096)->Arg(64 * 1024)->Arg(256 * 1024);

// Text with few values: the scan spends its time looking for the next "=".
void skip_text(benchmark::State& state) {
  std::string log(8 << 20, 'x');
  for (size_t i = 0; i < log.size(); i += 4096) log[i] = '=';
  std::vector<unsigned char> image(log.size());
  for (auto _ : state) {
    decode_state scan;
    start_decoding(&scan);
    benchmark::DoNotOptimize(decode_log_text(&scan, log.data(), log.size(), image.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.size()));
}
BENCHMARK(skip_text);

}  // namespace

BENCHMARK_MAIN();
