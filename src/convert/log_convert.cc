#include "convert/log_convert.h"

#include <cstdlib>
#include <cstring>

#include "common/string_alloc.h"
#include "convert/decode/log_decode.h"
#include "convert/decode/log_encoding.h"
#include "convert/files/file_layer.h"

namespace {

// Log text taken per read, into a buffer that starts on a page boundary (a read into a buffer
// that does not can cost the kernel several times as much).
constexpr size_t READ_SIZE = size_t{256} * 1024;
// Image bytes gathered before a write: few, large writes.
constexpr size_t WRITE_SIZE = size_t{1024} * 1024;
constexpr size_t PAGE_SIZE = 4096;
// The text buffer and the image buffer in one block. The image buffer holds less than
// WRITE_SIZE between writes, and a read adds at most READ_SIZE bytes to it.
constexpr size_t BLOCK_SIZE = PAGE_SIZE + READ_SIZE + WRITE_SIZE + READ_SIZE;

// Whether every byte of an image, given a piece at a time, is the same, and which.
struct uniform_check {
  bool any = false;     // a piece with bytes has been seen
  bool uniform = true;  // every byte so far equals `byte`
  unsigned char byte = 0;

  void see(const unsigned char* bytes, size_t size) {
    if (size == 0 || !uniform) return;
    if (!any) {
      any = true;
      byte = bytes[0];
    }
    // Each byte equals the next, and the first equals the first of all.
    uniform = bytes[0] == byte && std::memcmp(bytes, bytes + 1, size - 1) == 0;
  }
};

// Reads the first bytes of `log` into `text`, which has room for READ_SIZE: at least
// ENCODING_SAMPLE_SIZE of them, across as many reads as that takes, unless the log ends first;
// `*ended` tells whether it did. Returns the number read, or -1 when reading failed.
ptrdiff_t read_first(platform_file* log, char* text, bool* ended) {
  size_t got = 0;
  *ended = false;
  while (got < ENCODING_SAMPLE_SIZE) {
    const ptrdiff_t more = read_some(log, text + got, READ_SIZE - got);
    if (more < 0) return -1;
    if (more == 0) {
      *ended = true;
      break;
    }
    got += static_cast<size_t>(more);
  }
  return static_cast<ptrdiff_t>(got);
}

// Decodes the whole log into `image`. `text` has room for READ_SIZE characters, `bytes` for
// WRITE_SIZE + READ_SIZE bytes. A log saved as UTF-16 or UTF-32 is turned into one byte a
// character in `text` itself before it is decoded.
status_code decode_file(platform_file* log, platform_file* image, char* text, unsigned char* bytes,
                        uint64_t* byte_count, conversion_findings* findings) {
  decode_state state;
  start_decoding(&state);
  uniform_check same;
  size_t pending = 0;
  bool ended = false;
  ptrdiff_t got = read_first(log, text, &ended);
  if (got < 0) return STATUS_INPUT_READ_FAILED;
  const auto* first = reinterpret_cast<const unsigned char*>(text);
  const auto first_length = static_cast<size_t>(got);
  wide_text_state wide;
  start_wide_text(&wide, judge_log_encoding(first, first_length), first, first_length);
  while (got > 0) {
    const size_t characters = take_wide_text(&wide, text, static_cast<size_t>(got));
    pending += decode_log_text(&state, text, characters, bytes + pending);
    if (pending >= WRITE_SIZE) {
      same.see(bytes, pending);
      if (!write_all(image, bytes, pending)) return STATUS_WRITE_FAILED;
      pending = 0;
    }
    if (ended) break;
    got = read_some(log, text, READ_SIZE);
    if (got < 0) return STATUS_INPUT_READ_FAILED;
  }
  pending += decode_log_text(&state, text, finish_wide_text(&wide, text), bytes + pending);
  finish_decoding(&state);
  same.see(bytes, pending);
  if (!write_all(image, bytes, pending)) return STATUS_WRITE_FAILED;
  *findings = conversion_findings{};
  findings->damaged_values = state.damaged_count;
  findings->first_damaged_line = state.first_damaged_line;
  findings->uniform = same.any && same.uniform;
  findings->uniform_byte = same.byte;
  *byte_count = state.byte_count;
  return STATUS_OK;
}

// Writes the image of the open `log` aside, with its buffers in `block`, then puts it in place.
status_code write_image(platform_file* log, image_place* place, char* block, uint64_t* byte_count,
                        conversion_findings* findings) {
  const auto start = reinterpret_cast<uintptr_t>(block);
  char* const text = block + (PAGE_SIZE - start % PAGE_SIZE) % PAGE_SIZE;
  auto* const bytes = reinterpret_cast<unsigned char*>(text + READ_SIZE);

  platform_file* const image = create_aside(place);
  if (image == nullptr) {
    // Made and then given up (POSIX: rights it could not take), it may have kept its name.
    remove_aside(place, findings);
    return STATUS_OUTPUT_OPEN_FAILED;
  }
  status_code status = decode_file(log, image, text, bytes, byte_count, findings);
  // The image goes in place only once it is on the disk, so that a crash of the system cannot
  // leave its name without its bytes; the system may report a failed write only then, or when
  // the file is closed.
  if (status == STATUS_OK && !flush_file(image)) status = STATUS_WRITE_FAILED;
  if (status == STATUS_OK && !put_in_place(place, findings)) status = STATUS_WRITE_FAILED;
  if (status != STATUS_OK) remove_aside(place, findings);
  return status;
}

// Converts the open `log`, read from `log_path`, into the image at `place`.
status_code convert_open_log(const char* log_path, platform_file* log, image_place* place,
                             uint64_t* byte_count, conversion_findings* findings) {
  // Whatever the image path reaches is replaced, so it must not be the log under another name.
  status_code status = image_is_log(place, log_path, log);
  if (status != STATUS_OK) return status;

  char* block = alloc_string(BLOCK_SIZE, allocation::BUFFERS);
  if (block == nullptr) return STATUS_OUT_OF_MEMORY;
  // Found now, before any work, rather than at the rename at the end.
  status = judge_image(place, log);
  if (status == STATUS_OK) status = write_image(log, place, block, byte_count, findings);
  std::free(block);
  return status;
}

// The status of a run whose image folder cannot be opened: that of the log, if it cannot be
// opened either, so that a missing log is told as such.
status_code without_image_folder(const char* log_path) {
  platform_file log;
  const status_code status = open_log(log_path, nullptr, &log);
  if (status != STATUS_OK) return status;
  close_file(&log);
  return STATUS_OUTPUT_OPEN_FAILED;
}

}  // namespace

status_code convert_log_to_image(const char* log_path, const char* image_path,
                                 uint64_t* byte_count_out, conversion_findings* findings_out) {
  // A run that ends before it makes a file aside has nothing to report but its status.
  if (findings_out != nullptr) *findings_out = conversion_findings{};
  image_place* place = nullptr;
  status_code status = open_image_place(image_path, &place);
  if (status == STATUS_OUTPUT_OPEN_FAILED) return without_image_folder(log_path);
  if (status != STATUS_OK) return status;
  uint64_t byte_count = 0;
  conversion_findings findings = {};
  platform_file log;
  status = open_log(log_path, place, &log);
  if (status == STATUS_OK) {
    status = convert_open_log(log_path, &log, place, &byte_count, &findings);
    close_file(&log);
  }
  close_image_place(place);
  if (status == STATUS_OK && byte_count_out != nullptr) *byte_count_out = byte_count;
  if (status != STATUS_OK) {
    // Of a failed run, only what it left is true: a file aside that kept its name.
    conversion_findings left = {};
    std::memcpy(left.aside_left, findings.aside_left, sizeof left.aside_left);
    findings = left;
  }
  if (findings_out != nullptr) *findings_out = findings;
  return status;
}
