// The decoding step alone, over logs held in memory, by each decoding path this processor runs:
// how fast the scan turns text into bytes, without the cost of reading or writing files.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/decode/log_decode.h"
#include "log_text.h"

namespace {

// The size the file shell reads at a time.
constexpr size_t PIECE = size_t{256} * 1024;

// The log of a 4 MiB image, in the layout of a real read-out.
const std::string& read_out_log() {
  static const std::string log = [] {
    std::string text;
    std::string image;
    make_values_log(size_t{4} << 20, &text, &image);
    return text;
  }();
  return log;
}

// The same read-out in small letters: a damaged value on most lines, so that the blocks give way
// to the value-by-value rules.
const std::string& small_letter_log() {
  static const std::string log = [] {
    std::string text = read_out_log();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  return log;
}

// Decodes `log` by `path` in the pieces that the file shell reads.
void decode_read_out(benchmark::State& state, const decode_path& path, const std::string& log) {
  std::vector<unsigned char> image(PIECE);
  for (auto _ : state) {
    decode_state scan;
    start_decoding(&scan);
    for (size_t at = 0; at < log.size(); at += PIECE) {
      const size_t length = log.size() - at < PIECE ? log.size() - at : PIECE;
      benchmark::DoNotOptimize(
          decode_log_text_by(path, &scan, log.data() + at, length, image.data()));
    }
    benchmark::DoNotOptimize(scan.byte_count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.size()));
}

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

// The read-out of a 4 MiB image, in capitals and in small letters, by each decoding path this
// processor runs.
int main(int argc, char** argv) {
  for (const decode_path& path : all_decode_paths()) {
    if (!path.runs_here()) continue;
    benchmark::RegisterBenchmark(
        (std::string("decode_read_out/") + path.name).c_str(),
        [&path](benchmark::State& state) { decode_read_out(state, path, read_out_log()); });
    benchmark::RegisterBenchmark(
        (std::string("decode_read_out_small_letters/") + path.name).c_str(),
        [&path](benchmark::State& state) { decode_read_out(state, path, small_letter_log()); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
