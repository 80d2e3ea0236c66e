// The decoding step alone, over logs held in memory, by each decoding path this processor runs:
// how fast the scan turns text into bytes, without the cost of reading or writing files.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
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

// The same read-out with a damaged value on its last line: the line ends are counted up to it.
const std::string& damaged_end_log() {
  static const std::string log = [] {
    std::string text = read_out_log();
    text[text.rfind('=') + 2] = 'G';
    return text;
  }();
  return log;
}

// The same read-out in small letters: a damaged value on most lines, which the block decoders
// take as they take whole lines.
const std::string& small_letter_log() {
  static const std::string log = [] {
    std::string text = read_out_log();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  return log;
}

// Decodes `log` by `path` in the pieces that the file shell reads. A log meant to be clean must
// decode with no damaged value, so that the scan counts its line ends throughout.
void decode_log(benchmark::State& state, const decode_path& path, const std::string& log,
                bool clean) {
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
    if (clean && scan.damaged_count != 0) {
      state.SkipWithError("the log has damaged values");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.size()));
}

// Appends `line` to `log` padded with blanks to 70 characters, and a CR LF.
void append_text_line(std::string* log, const char* line) {
  std::string padded(line);
  padded.resize(70, ' ');
  *log += padded;
  *log += "\r\n";
}

// Lines of a read-out, 64 at a time, with what a dump script prints between them: a banner
// before each group, a prompt and the script's progress after it; no value is damaged, so the
// line ends of that text are counted all the way.
const std::string& dump_script_log() {
  static const std::string log = [] {
    std::string text;
    std::string lines;
    std::string ignored;
    make_values_log(64 * 16, &lines, &ignored);
    char line[96];
    for (int group = 0; text.size() < (size_t{4} << 20); ++group) {
      append_text_line(&text, "---- KORVEN dump script 2.4: serial flash read-out ----");
      std::snprintf(line, sizeof line, "Reading pages %04d to %04d, 256 bytes each, retries 3",
                    4 * group, 4 * group + 3);
      append_text_line(&text, line);
      text += lines;
      append_text_line(&text, "Checksum of the pages: ok. Verifying against a second read...");
      append_text_line(&text, "second read matches the first, no page read again");
      append_text_line(&text, "korven> dump --next --quiet");
    }
    return text;
  }();
  return log;
}

// Long lines of text with few values: 70 characters and CR LF a line, a value on every 50th,
// as a terminal capture with a value now and then.
const std::string& long_text_log() {
  static const std::string log = [] {
    std::string text;
    char line[96];
    for (int n = 0; text.size() < (size_t{4} << 20); ++n) {
      if (n % 50 == 49) {
        std::snprintf(line, sizeof line, "status register after command %d: =%02X", n,
                      static_cast<unsigned>(n % 256));
      } else {
        std::snprintf(line, sizeof line,
                      "[%8d] korven: waiting for the drive, %d tries left, state %s", n, n % 7,
                      n % 3 == 0 ? "busy" : "ready");
      }
      append_text_line(&text, line);
    }
    return text;
  }();
  return log;
}

}  // namespace

// The read-out of a 4 MiB image, in capitals, with a damaged value at its end and in small
// letters, and 4 MiB logs of text with values, by each decoding path this processor runs.
int main(int argc, char** argv) {
  // Each log, and whether it holds no damaged value.
  static const struct {
    const char* name;
    const std::string& (*log)();
    bool clean;
  } CASES[] = {
      {"decode_read_out", read_out_log, true},
      {"decode_read_out_damaged_end", damaged_end_log, false},
      {"decode_read_out_small_letters", small_letter_log, false},
      {"decode_dump_script_text", dump_script_log, true},
      {"decode_long_text", long_text_log, true},
  };
  for (const decode_path& path : all_decode_paths()) {
    if (!path.runs_here()) continue;
    for (const auto& entry : CASES) {
      benchmark::RegisterBenchmark((std::string(entry.name) + "/" + path.name).c_str(),
                                   [&path, &entry](benchmark::State& state) {
                                     decode_log(state, path, entry.log(), entry.clean);
                                   });
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
