// The program's entry: names the image beside the log, runs the conversion, tells the user how
// it went and waits for a key, so that a console window opened by dropping a log onto the
// program stays open to be read. Every run ends with exit status 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/key_wait.h"
#include "console/path_naming.h"
#include "convert/log_convert.h"
#include "status_code.h"

namespace {

// Images of at most this many bytes are reported without a KiB figure.
constexpr uint32_t SMALL_IMAGE_LIMIT = 1024;
// The size of a complete serial-flash image (64 KiB).
constexpr uint32_t FULL_IMAGE_SIZE = 65536;

constexpr const char* BANNER =
    "\n"
    "KORVEN log to Seagate serial flash image (binary) converter v1.2.\n"
    "Input: KORVEN log from script 'P_K_dovrin.cmd'.\n"
    "Output: binary ROM image.\n"
    "\n";

constexpr const char* INCOMPLETE_IMAGE = "WARNING: Seems like this is not a complete ROM image.\n";

// The line that reports a failed conversion, or null for STATUS_OK.
const char* failure_message(status_code status) {
  switch (status) {
    case STATUS_INPUT_OPEN_FAILED:
      return "ERROR: unable to open input file!\n";
    case STATUS_OUTPUT_OPEN_FAILED:
      return "ERROR: unable to open output file!\n";
    case STATUS_WRITE_FAILED:
      return "ERROR: unable to write to output file!\n";
    case STATUS_INPUT_READ_FAILED:
      return "ERROR: unable to read input file!\n";
    case STATUS_SAME_FILE:
      return "ERROR: input and output are the same file!\n";
    default:
      return nullptr;
  }
}

// Prints the image size with the verdict on whether it looks like a complete image.
void report_image_size(uint32_t byte_count) {
  std::printf("\nOutput file size: %u (0x%x) bytes ", static_cast<unsigned>(byte_count),
              static_cast<unsigned>(byte_count));
  if (byte_count <= SMALL_IMAGE_LIMIT) {
    std::fputs(".\n", stdout);
    std::fputs(INCOMPLETE_IMAGE, stdout);
    if (byte_count == 0) std::fputs("WARNING: Not compatible log file, empty result.\n", stdout);
    return;
  }
  std::printf("(%u KiB).\n", static_cast<unsigned>(byte_count / 1024));
  if (byte_count != FULL_IMAGE_SIZE) std::fputs(INCOMPLETE_IMAGE, stdout);
}

// Converts the log at `log_path` into the image beside it and prints the outcome.
void convert_beside(const char* log_path) {
  char* directory = nullptr;
  const status_code found = split_directory(log_path, &directory);
  char* image_path = directory == nullptr ? nullptr : make_image_path(found, directory);
  if (image_path == nullptr) {
    std::fputs("ERROR: not enough memory!\n", stdout);
    std::free(directory);
    return;
  }
  std::printf("Working with file:\n%s\n\n", log_path);
  std::printf("Writing to file:\n%s\n\n", image_path);
  // What the user has read so far stays on screen even if the conversion takes a while.
  std::fflush(stdout);

  uint32_t byte_count = 0;
  const status_code status = convert_log_to_image(log_path, image_path, &byte_count);
  const char* failure = failure_message(status);
  if (failure != nullptr) {
    std::fputs(failure, stdout);
  } else {
    std::fputs("OK: Conversion ended fine.", stdout);
    report_image_size(byte_count);
  }
  std::free(image_path);
  std::free(directory);
}

}  // namespace

int main(int argc, char** argv) {
  std::fputs(BANNER, stdout);
  if (argc < 2) {
    std::fputs("ERROR: no input filename.\nUsage: Halvek.exe dump.log\n", stdout);
  } else {
    convert_beside(argv[1]);
    std::fputs("\n", stdout);
  }
  std::fputs("Press any key to exit.", stdout);
  std::fflush(stdout);
  wait_for_key();
  return 0;
}
