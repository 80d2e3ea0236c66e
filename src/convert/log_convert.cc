#include "convert/log_convert.h"

#include <cstdio>

#include "convert/file_platform.h"
#include "convert/log_decode.h"

namespace {

// Text taken from the log stream per read; the decoded bytes never outnumber the characters.
constexpr size_t CHUNK_SIZE = size_t{64} * 1024;

// Decodes the whole log into the image, one chunk at a time.
status_code decode_stream(FILE* log, FILE* image, uint32_t* byte_count) {
  char text[CHUNK_SIZE];
  unsigned char bytes[CHUNK_SIZE];
  decode_state state;
  start_decoding(&state);
  for (;;) {
    const size_t got = std::fread(text, 1, sizeof text, log);
    const size_t stored = decode_log_text(&state, text, got, bytes);
    if (std::fwrite(bytes, 1, stored, image) != stored) return STATUS_WRITE_FAILED;
    if (std::feof(log) || std::ferror(log)) break;
  }
  if (std::ferror(log)) return STATUS_INPUT_READ_FAILED;
  *byte_count = state.byte_count;
  return STATUS_OK;
}

}  // namespace

status_code convert_log_to_image(const char* log_path, const char* image_path,
                                 uint32_t* byte_count_out) {
  FILE* log = std::fopen(log_path, "r");
  if (log == nullptr) return STATUS_INPUT_OPEN_FAILED;
  if (stream_is_directory(log)) {
    std::fclose(log);
    return STATUS_INPUT_OPEN_FAILED;
  }
  // Opening the image would empty it, so it must not be the log under another name.
  if (path_names_stream_file(image_path, log)) {
    std::fclose(log);
    return STATUS_SAME_FILE;
  }
  FILE* image = std::fopen(image_path, "wb");
  if (image == nullptr) {
    std::fclose(log);
    return STATUS_OUTPUT_OPEN_FAILED;
  }
  let_size_limit_fail_writes();

  uint32_t byte_count = 0;
  status_code status = decode_stream(log, image, &byte_count);
  std::fclose(log);
  // The stream holds the last bytes until the flush: a full disk may show only there.
  const bool flushed = std::fflush(image) == 0;
  const bool closed = std::fclose(image) == 0;
  if (status == STATUS_OK && !(flushed && closed)) status = STATUS_WRITE_FAILED;
  if (status == STATUS_OK && byte_count_out != nullptr) *byte_count_out = byte_count;
  return status;
}
