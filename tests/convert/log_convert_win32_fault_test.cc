// What Windows, and Wine, will not do on demand: a failed write, flush or rename, an image that
// another program holds for good or for a moment, a share without file indexes, and the console
// events that end the program. The file layer's system calls are faked (fake_windows_files.h).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "convert/log_convert.h"
#include "fake_windows_files.h"
#include "scratch.h"
#include "short_memory.h"

namespace {

const char OLDER_IMAGE[] = "an older image, which a failed run must leave whole";

// The pauses before each try again at a file that another program holds: none at first, then
// growing, about a second in all.
const std::vector<DWORD> EVERY_WAIT = {0, 1, 10, 20, 40, 80, 160, 320, 400};
const std::vector<DWORD> FIRST_TWO_WAITS(EVERY_WAIT.begin(), EVERY_WAIT.begin() + 2);
const std::vector<DWORD> FIRST_THREE_WAITS(EVERY_WAIT.begin(), EVERY_WAIT.begin() + 3);

class WindowsFaults : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    reset_fake();
    write_file(path("dump.log"), "=12=34\r\n");
  }
  void TearDown() override {
    reset_fake();
    ScratchTest::TearDown();
  }

  status_code convert(uint64_t* count) {
    return convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), count);
  }
};

// Every failure keeps the older image and leaves nothing aside; an image held for a moment is
// replaced once it is free, one held for good after about a second of tries.
TEST_F(WindowsFaults, FailuresKeepTheOlderImage) {
  struct fault_case {
    const char* what;
    bool write_fails;
    bool flush_fails;
    DWORD move_error;
    int move_error_tries;
    int held_tries;
    status_code status;
    int tries;
    std::vector<DWORD> waits;
  } cases[] = {
      {"every call goes through", false, false, 0, 0, 0, STATUS_OK, 1, {}},
      {"WriteFile fails", true, false, 0, 0, 0, STATUS_WRITE_FAILED, 0, {}},
      {"FlushFileBuffers fails", false, true, 0, 0, 0, STATUS_WRITE_FAILED, 0, {}},
      {"MoveFileExW fails", false, false, ERROR_WRITE_FAULT, 0, 0, STATUS_WRITE_FAILED, 1, {}},
      {"MoveFileExW is refused every time", false, false, ERROR_ACCESS_DENIED, 0, 0,
       STATUS_WRITE_FAILED, 10, EVERY_WAIT},
      {"MoveFileExW meets a sharing violation twice", false, false, ERROR_SHARING_VIOLATION, 2, 0,
       STATUS_OK, 3, FIRST_TWO_WAITS},
      {"the image is held on every try", false, false, 0, 0, -1, STATUS_WRITE_FAILED, 10,
       EVERY_WAIT},
      {"the image is held for three tries", false, false, 0, 0, 3, STATUS_OK, 4, FIRST_THREE_WAITS},
  };
  for (const fault_case& row : cases) {
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    reset_fake();
    fake.write_fails = row.write_fails;
    fake.flush_fails = row.flush_fails;
    fake.move_error = row.move_error;
    fake.move_error_tries = row.move_error_tries;
    fake.held_tries = row.held_tries;
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert(&count), row.status) << row.what;
    const bool ok = row.status == STATUS_OK;
    EXPECT_EQ(count, ok ? 2 : UNTOUCHED) << row.what;
    EXPECT_EQ(read_file(path("sf_image.bin")), ok ? "\x12\x34" : OLDER_IMAGE) << row.what;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
    EXPECT_EQ(fake.tries, row.tries) << row.what;
    EXPECT_EQ(fake.waits, row.waits) << row.what;
    if (row.tries > 0 && row.held_tries == 0) {
      // The rename is on the disk when the call returns.
      EXPECT_EQ(fake.move_flags, DWORD{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH})
          << row.what;
    }
    EXPECT_EQ(fake.handler, nullptr) << row.what << ": the console handler stays behind";
  }
}

// A virus scanner that holds the file written aside after a failed rename: it is removed once
// it is free, after the waits of a held rename, and the older image stays; one that holds it for
// good leaves it, and the run names it.
TEST_F(WindowsFaults, FileAsideHeldForAMomentIsStillRemoved) {
  struct held_case {
    int delete_held_tries;
    std::vector<DWORD> waits;
    bool removed;
  } cases[] = {
      {3, FIRST_THREE_WAITS, true},
      {-1, EVERY_WAIT, false},
  };
  for (const held_case& row : cases) {
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    reset_fake();
    fake.move_error = ERROR_WRITE_FAULT;
    fake.delete_held_tries = row.delete_held_tries;
    conversion_findings findings = {};
    EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr,
                                   &findings),
              STATUS_WRITE_FAILED)
        << row.delete_held_tries;
    EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE) << row.delete_held_tries;
    EXPECT_EQ(fake.waits, row.waits) << row.delete_held_tries;
    const std::string names = names_in_folder();
    EXPECT_EQ(names == "dump.log sf_image.bin", row.removed) << names;
    // One held for good is named to the user, as it stands in the folder.
    EXPECT_EQ(names, row.removed ? "dump.log sf_image.bin"
                                 : "dump.log sf_image.bin " + std::string(findings.aside_left))
        << names;
  }
}

// A file aside that someone else deleted first is gone all the same: the run names nothing and
// does not wait for it.
TEST_F(WindowsFaults, FileAsideDeletedByAnotherFirstIsNotNamed) {
  write_file(path("sf_image.bin"), OLDER_IMAGE);
  fake.move_error = ERROR_WRITE_FAULT;
  fake.deleted_first = true;
  conversion_findings findings = {};
  EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr,
                                 &findings),
            STATUS_WRITE_FAILED);
  EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE);
  EXPECT_STREQ(findings.aside_left, "");
  EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
  EXPECT_TRUE(fake.waits.empty());
}

// A share that gives every file the index 0: the full paths tell whether the image is the log,
// regardless of case, and a run on such a share is not refused for that alone.
TEST_F(WindowsFaults, ShareWithoutFileIndexesComparesThePaths) {
  write_file(path("sf_image.bin"), OLDER_IMAGE);
  struct share_case {
    const char* what;
    std::string log;
    std::string image;
    status_code status;
  } cases[] = {
      {"two files", "dump.log", "sf_image.bin", STATUS_OK},
      {"the log itself", "sf_image.bin", "sf_image.bin", STATUS_SAME_FILE},
      {"the log itself, in other letters", "sf_image.bin", "SF_Image.BIN", STATUS_SAME_FILE},
      {"the log itself, by another way", "sf_image.bin",
       "..\\" + dir_.filename().string() + "\\sf_image.bin", STATUS_SAME_FILE},
  };
  for (const share_case& row : cases) {
    const std::string log = read_file(path(row.log));
    reset_fake();
    fake.no_index = true;
    EXPECT_EQ(convert_log_to_image(path(row.log).c_str(), path(row.image).c_str(), nullptr),
              row.status)
        << row.what;
    EXPECT_EQ(read_file(path(row.log)), log) << row.what;
  }
}

// Each allocation of a run on such a share, where the paths are compared in full, failed alone
// and with every one after it: the run says it is out of memory, with the older image whole and
// nothing left aside, and every free is checked (checked_free_win32.cc).
TEST_F(WindowsFaults, EveryAllocationFailedOnAShareWithoutFileIndexes) {
  for (const bool for_good : {false, true}) {
    for (unsigned long number = 1;; ++number) {
      write_file(path("sf_image.bin"), OLDER_IMAGE);
      reset_fake();
      fake.no_index = true;
      const unsigned long before = allocations_made();
      fail_allocations_from(before + number, for_good);
      uint64_t count = UNTOUCHED;
      const status_code status = convert(&count);
      fail_allocations_from(0, false);
      if (allocations_made() < before + number) {
        // Past the run's last allocation: an ordinary run.
        EXPECT_EQ(status, STATUS_OK) << number;
        EXPECT_EQ(read_file(path("sf_image.bin")), "\x12\x34");
        EXPECT_GT(number, 1u) << "the run allocates nothing";
        break;
      }
      EXPECT_EQ(status, STATUS_OUT_OF_MEMORY) << number << (for_good ? " on" : " alone");
      EXPECT_EQ(count, UNTOUCHED) << number;
      EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE) << number;
      EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << number;
      EXPECT_EQ(fake.handler, nullptr) << number;
    }
  }
}

// Ctrl+C, Ctrl+Break and closing the console window during the conversion: the file aside is
// removed, and the event is left to the system, which ends the program.
int event_now = 0;
BOOL handler_said = TRUE;

void console_event() {
  ASSERT_NE(fake.handler, nullptr) << "no console handler during the conversion";
  handler_said = fake.handler(static_cast<DWORD>(event_now));
}

TEST_F(WindowsFaults, ConsoleEventRemovesTheFileAside) {
  for (const int event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    reset_fake();
    event_now = event;
    handler_said = TRUE;
    fake.first_write = console_event;
    uint64_t count = UNTOUCHED;
    // The program would end with the event; here the run goes on and finds its file gone.
    EXPECT_EQ(convert(&count), STATUS_WRITE_FAILED) << event;
    EXPECT_EQ(handler_said, FALSE) << event;
    const std::wstring aside = fake.deleted.substr(fake.deleted.rfind(L'\\') + 1);
    EXPECT_EQ(aside.substr(0, 13), L"sf_image.bin.") << event;
    EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE) << event;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << event;
    EXPECT_EQ(fake.handler, nullptr) << event;
  }
}

}  // namespace
