// The program itself: names the image beside the log, runs the conversion, tells the user how
// it went and waits for a key, so that a console window opened by dropping a log onto the
// program stays open to be read. Every run ends with exit status 0.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/status_code.h"
#include "console/console.h"
#include "console/path_naming.h"
#include "convert/log_convert.h"

namespace {

// Images of at most this many bytes are reported without a KiB figure.
constexpr uint64_t SMALL_IMAGE_LIMIT = 1024;
// The size of a complete serial-flash image (64 KiB).
constexpr uint64_t FULL_IMAGE_SIZE = 65536;

constexpr const char* BANNER =
    "\n"
    "KORVEN log to Seagate serial flash image (binary) converter v" HALVEK_SHORT_VERSION
    ".\n"
    "Input: KORVEN log from script 'P_K_dovrin.cmd'.\n"
    "Output: binary ROM image.\n"
    "\n";

constexpr const char* INCOMPLETE_IMAGE = "WARNING: Seems like this is not a complete ROM image.\n";
constexpr const char* NO_MEMORY = "ERROR: not enough memory!\n";

// The line that reports a failed conversion, or null for a status that is no failure. Every
// status has its case, so that the compiler points out a new one that has none.
const char* failure_message(status_code status) {
  switch (status) {
    case STATUS_OK:
    case STATUS_DIR_FOUND:  // the two outcomes of the path naming tell where the log is
    case STATUS_NO_DIR:
      return nullptr;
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
    case STATUS_OUT_OF_MEMORY:
      return NO_MEMORY;
  }
  std::abort();  // a status_code holds one of the values above
}

// Prints the image size with the verdict on whether it looks like a complete image.
void report_image_size(uint64_t byte_count) {
  char line[96];
  std::snprintf(line, sizeof line, "\nOutput file size: %" PRIu64 " (0x%" PRIx64 ") bytes ",
                byte_count, byte_count);
  console_write(line);
  if (byte_count <= SMALL_IMAGE_LIMIT) {
    console_write(".\n");
    console_write(INCOMPLETE_IMAGE);
    if (byte_count == 0) console_write("WARNING: Not compatible log file, empty result.\n");
    return;
  }
  std::snprintf(line, sizeof line, "(%" PRIu64 " KiB).\n", byte_count / 1024);
  console_write(line);
  if (byte_count != FULL_IMAGE_SIZE) console_write(INCOMPLETE_IMAGE);
}

// Tells the user of a file written aside that the run could not remove, after a success or a
// failure alike: it is still there, and it is theirs to delete.
void report_aside_left(const conversion_findings& findings) {
  if (findings.aside_left[0] == '\0') return;
  char line[64 + ASIDE_NAME_ROOM];
  std::snprintf(line, sizeof line, "WARNING: A file written aside could not be removed: %s\n",
                findings.aside_left);
  console_write(line);
}

// Tells the user what makes an image doubtful although every byte of it was written: bytes all
// the same, as a flash that was not read gives, and values that came through damaged; and what
// the run left that it should not have: an image that another program replaced meanwhile, a
// file written aside that is still there.
void report_findings(uint64_t byte_count, const conversion_findings& findings) {
  char line[128];
  if (byte_count > SMALL_IMAGE_LIMIT && findings.uniform) {
    std::snprintf(line, sizeof line,
                  "WARNING: Every byte of the image is %02X: the flash looks blank or unread.\n",
                  unsigned{findings.uniform_byte});
    console_write(line);
  }
  if (findings.image_replaced) {
    console_write(
        "WARNING: Another program replaced the image while it was copied: sf_image.bin is not "
        "this image.\n");
  }
  report_aside_left(findings);
  if (findings.damaged_values == 1) {
    std::snprintf(line, sizeof line, "WARNING: 1 damaged value in the log, on line %" PRIu64 ".\n",
                  findings.first_damaged_line);
    console_write(line);
  } else if (findings.damaged_values > 1) {
    std::snprintf(line, sizeof line,
                  "WARNING: %" PRIu64 " damaged values in the log, the first on line %" PRIu64
                  ".\n",
                  findings.damaged_values, findings.first_damaged_line);
    console_write(line);
  }
}

// Converts the log at `log_path` into the image beside it and prints the outcome.
void convert_beside(const char* log_path) {
  char* directory = nullptr;
  const status_code found = split_directory(log_path, &directory);
  char* image_path = directory == nullptr ? nullptr : make_image_path(found, directory);
  if (image_path == nullptr) {
    console_write(NO_MEMORY);
    std::free(directory);
    return;
  }
  console_write("Working with file:\n");
  console_write_path(log_path);
  console_write("\n\nWriting to file:\n");
  console_write_path(image_path);
  console_write("\n\n");
  // What the user has read so far stays on screen even if the conversion takes a while.
  console_flush();

  uint64_t byte_count = 0;
  conversion_findings findings = {};
  const status_code status = convert_log_to_image(log_path, image_path, &byte_count, &findings);
  const char* failure = failure_message(status);
  if (failure != nullptr) {
    console_write(failure);
    report_aside_left(findings);
  } else {
    console_write("OK: Conversion ended fine.");
    report_image_size(byte_count);
    report_findings(byte_count, findings);
  }
  std::free(image_path);
  std::free(directory);
}

}  // namespace

int halvek_main(int argc, char** argv) {
  console_write(BANNER);
  if (argc < 2) {
    console_write("ERROR: no input filename.\nUsage: Halvek.exe dump.log\n");
  } else {
    if (argv[1] == nullptr) {
      console_write(NO_MEMORY);
    } else {
      convert_beside(argv[1]);
    }
    console_write("\n");
  }
  console_write("Press any key to exit.");
  console_flush();
  wait_for_key();
  return 0;
}
