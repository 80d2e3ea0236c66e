// Runs the check of the decoding fuzzer (decode_fuzzer.cc) on pseudo-random logs, for builds
// that have no libFuzzer: the ARM cross builds run it under their emulator. Half of the logs are
// read-out lines of whole values with a few characters changed, added or taken away, so that the
// block decoders meet whole blocks, damaged ones and the text between them; the others are drawn
// from the characters that the decoding rules tell apart. Where the first byte of an input says
// the log is stored wide (decode_fuzzer.cc), its characters are stored as UTF-16 or UTF-32, with
// or without the byte order mark, with characters beyond one byte among them and a few bytes
// changed after. A mismatch aborts the run, which then names the round and the seed that give it
// again.
//
// halvek_decode_random [ROUNDS [SEED]]
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/decode/log_encoding.h"
#include "wide_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint32_t random_state = 1;

// xorshift32: the same logs from the same seed on every system.
uint32_t next_random() {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 17;
  random_state ^= random_state << 5;
  return random_state;
}

size_t random_below(size_t bound) {
  return next_random() % bound;
}

// The characters that the rules tell apart, digits and marks the most often.
const char CHARACTERS[] = "=0123456789ABCDEF=0123456789ABCDEF\r\n\r\n aFfgG:\xB0\xFF";

char random_character() {
  return CHARACTERS[random_below(sizeof CHARACTERS - 1)];
}

// Lines of a read-out: an address and sixteen whole values each, ended by LF, CR LF or CR.
std::string random_read_out() {
  const char* const hex = "0123456789ABCDEF";
  const char* const line_ends[] = {"\n", "\r\n", "\r"};
  std::string log;
  for (size_t line = random_below(8); line > 0; --line) {
    for (int i = 0; i < 8; ++i) log += hex[random_below(16)];
    log += ": ";
    for (int value = 0; value < 16; ++value) {
      log += '=';
      log += hex[random_below(16)];
      log += hex[random_below(16)];
    }
    log += line_ends[random_below(3)];
  }
  for (size_t change = random_below(5); change > 0 && !log.empty(); --change) {
    const size_t at = random_below(log.size());
    switch (random_below(3)) {
      case 0:
        log[at] = random_character();
        break;
      case 1:
        log.insert(at, 1, random_character());
        break;
      default:
        log.erase(at, 1);
        break;
    }
  }
  return log;
}

std::string random_text() {
  std::string log(random_below(300), '\0');
  for (char& ch : log) ch = random_character();
  return log;
}

// Characters that a one-byte log cannot hold: a letter, a pair in UTF-16, a lone surrogate, and
// units whose low byte is "=", CR or a digit.
const char32_t WIDE_CHARACTERS[] = {0x0418, 0x1F600, 0xD800, 0xDC00, 0x013D, 0x010D, 0x0131};

// `log` stored as the first byte `first` of an input says.
std::string stored(uint8_t first, const std::string& log) {
  const log_encoding wide_forms[] = {log_encoding::UTF16_LE, log_encoding::UTF16_BE,
                                     log_encoding::UTF32_LE, log_encoding::UTF32_BE};
  const uint8_t form = first >> 5;
  if (form < 3) return log;
  // Judged by the converter: any wide form, or one byte a character.
  if (form == 7 && random_below(3) == 0) return log;
  const log_encoding encoding = form == 7 ? wide_forms[random_below(4)] : wide_forms[form - 3];
  std::u32string text = widened(log);
  for (size_t added = random_below(4); added > 0; --added) {
    text.insert(random_below(text.size() + 1), 1,
                WIDE_CHARACTERS[random_below(sizeof WIDE_CHARACTERS / sizeof WIDE_CHARACTERS[0])]);
  }
  std::string bytes = encode_wide(text, encoding, random_below(2) == 0);
  for (size_t change = random_below(3); change > 0 && !bytes.empty(); --change) {
    const size_t at = random_below(bytes.size());
    switch (random_below(3)) {
      case 0:
        bytes[at] = static_cast<char>(next_random());
        break;
      case 1:
        bytes.insert(at, 1, static_cast<char>(next_random()));
        break;
      default:
        bytes.erase(at, 1);
        break;
    }
  }
  return bytes;
}

char failure_note[96];

extern "C" void name_the_round(int) {
  const ssize_t written = write(2, failure_note, std::strlen(failure_note));
  static_cast<void>(written);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20261222;
  random_state = static_cast<uint32_t>(seed) | 1;
  std::signal(SIGABRT, name_the_round);
  for (unsigned long round = 0; round < rounds; ++round) {
    std::snprintf(failure_note, sizeof failure_note,
                  "the decoding differs in round %lu of seed %lu\n", round, seed);
    // The first character chooses how the rest, the log, is stored and cut.
    const auto first = static_cast<uint8_t>(next_random());
    std::string input(1, static_cast<char>(first));
    input += stored(first, round % 2 == 0 ? random_read_out() : random_text());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::printf("%lu random logs decode alike by every path and by the plain second decoder\n",
              rounds);
  return 0;
}
