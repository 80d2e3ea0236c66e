// Every call that the Linux file layer makes on files, failed in turn with each error it can
// give: for each way a run goes, the run is made once to list its calls, then once more for each
// call and each of its errors, that call alone failing (through the fake of linux_files.h). Each
// outcome must be one that the README promises: OK with the new image whole and nothing left;
// an error with the older image (or none) byte for byte and nothing left; an error or OK that
// names what it left; after the rename, or after a copy in place is flushed, an error with the
// whole new image; and a copy in place that fails part-way, with the older image's start
// overwritten. Never OK with another image, never a file left unsaid. The counts are printed.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert/log_convert.h"
#include "fake_linux_files.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// A way a run goes, and the scene that makes it go so.
struct way {
  const char* what;
  bool older;          // an older image is there
  bool copy_in_place;  // in a sticky folder, the user owning neither it nor the image
  bool no_tmpfile;
  bool no_fallocate;
  bool unlisted;  // a folder that the user may write but not list
  // The folder gives every new file an ACL (u:nobody:r), which the older image has not.
  bool default_acl;
  bool older_acl;  // the older image has an ACL of its own (u:nobody:r)
};

const way WAYS[] = {
    {"a new image", false, false, false, false, false, false, false},
    {"a rename over an older image", true, false, false, false, false, false, false},
    {"a rename in a folder with a default ACL", true, false, false, false, false, true, false},
    {"a rename over an older image with an ACL", true, false, false, false, false, false, true},
    {"a copy in place", true, true, false, false, false, false, false},
    {"a copy in place without O_TMPFILE or fallocate", true, true, true, true, false, false, false},
    {"a folder the user may not list", true, false, false, false, true, false, false},
};

// The errors that `call` can give in the scene of `how`, EIO first, which every call is failed
// with. A file system that gave a file an ACL has ACLs: it never says it has none.
std::vector<int> errors_of(const std::string& call, const way& how) {
  std::vector<int> errors = {EIO};
  if (call == "write" || call == "pwrite") errors.insert(errors.end(), {ENOSPC, EDQUOT, EINTR});
  if (call == "read" || call == "pread" || call == "lock") errors.push_back(EINTR);
  if (call == "openat") errors.insert(errors.end(), {ENOSPC, EDQUOT, EOPNOTSUPP});
  if (call == "fallocate") errors.insert(errors.end(), {ENOSPC, EDQUOT, EOPNOTSUPP});
  if (call.find("xattr") != std::string::npos) errors.push_back(ERANGE);
  if (call.find("xattr") != std::string::npos && !how.default_acl && !how.older_acl) {
    errors.push_back(EOPNOTSUPP);
  }
  return errors;
}

// What a run left, in the words of the counts.
enum class outcome {
  CONVERTED,           // OK, the new image whole, nothing left
  CONVERTED_NAMED,     // OK, and a file left aside that it named
  FAILED_OLDER,        // an error, the older image (or none) as it was
  FAILED_NAMED,        // ... and a file left aside that it named
  FAILED_NEW,          // an error after the image was in place: the whole new image
  FAILED_PART_COPIED,  // a copy in place that failed part-way
  BROKEN,              // none of these: a promise broken
};

const char* const OUTCOME_NAMES[] = {
    "OK",
    "OK naming a file left",
    "ERROR, the older image whole",
    "ERROR naming a file left",
    "ERROR, the whole new image in place",
    "ERROR, a copy in place cut part-way",
    "BROKEN",
};

// The access ACL of the file at `path`, as the system keeps it; empty for none.
std::string acl_of(const std::string& path) {
  char acl[4096];
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
  return size > 0 ? std::string(acl, static_cast<size_t>(size)) : "";
}

class Sweep : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    make_values_log(40000, &log_, &image_);
    older_ = std::string(20000, 'o');
    mask_ = umask(022);  // the older image 0644, as write_file makes it
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    reset_linux_fake();
    umask(mask_);
    ScratchTest::TearDown();
  }

  // Runs the conversion in a fresh folder in the scene of `how`, with the fault that linux_fake
  // holds; what it left.
  outcome run(const way& how, const std::string& fault) {
    const std::string folder = path("run" + std::to_string(runs_++));
    fs::create_directory(folder);
    write_file(folder + "/dump.log", log_);
    if (how.older) write_file(folder + "/sf_image.bin", older_);
    if (how.default_acl || how.older_acl) {
      const std::string command = std::string("setfacl ") + (how.default_acl ? "-d " : "") +
                                  "-m u:nobody:r '" + folder +
                                  (how.default_acl ? "" : "/sf_image.bin") + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "no setfacl, or no ACLs here";
    }
    older_acl_ = acl_of(folder + "/sf_image.bin");
    if (how.copy_in_place) fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    linux_fake.user = how.copy_in_place ? 4242 : 0;
    linux_fake.no_tmpfile = how.no_tmpfile;
    linux_fake.no_fallocate = how.no_fallocate;
    linux_fake.unlisted = how.unlisted;
    linux_fake.calls.clear();
    linux_fake.failed = false;
    conversion_findings findings = {};
    const status_code status = convert_log_to_image(
        (folder + "/dump.log").c_str(), (folder + "/sf_image.bin").c_str(), nullptr, &findings);
    const outcome left = judge(how, folder, status, findings);
    EXPECT_TRUE(left != outcome::BROKEN)
        << how.what << ", " << fault << ": a broken promise, status " << status;
    fs::permissions(folder, fs::perms::owner_all);
    return left;
  }

  outcome judge(const way& how, const std::string& folder, status_code status,
                const conversion_findings& findings) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    const std::string named = findings.aside_left;
    if (!named.empty() && names.erase(named) == 0) return outcome::BROKEN;
    const bool has_image = names.erase("sf_image.bin") == 1;
    names.erase("dump.log");
    if (!names.empty()) return outcome::BROKEN;  // a file left unsaid
    const std::string now = has_image ? read_file(folder + "/sf_image.bin") : "";
    if (status == STATUS_OK) {
      if (!has_image || now != image_) return outcome::BROKEN;
      // No wider than the older image: no right beyond its mode (a mode that could not be
      // given leaves the new file this user's alone), and its ACL, or none where it had none.
      struct stat info;
      const std::string image = folder + "/sf_image.bin";
      if (stat(image.c_str(), &info) != 0 || (how.older && (info.st_mode & 07777 & ~0644) != 0) ||
          (how.older && acl_of(image) != older_acl_)) {
        return outcome::BROKEN;
      }
      return named.empty() ? outcome::CONVERTED : outcome::CONVERTED_NAMED;
    }
    const bool older_whole = how.older ? has_image && now == older_ : !has_image;
    if (older_whole) return named.empty() ? outcome::FAILED_OLDER : outcome::FAILED_NAMED;
    if (status == STATUS_WRITE_FAILED && has_image && now == image_) return outcome::FAILED_NEW;
    if (how.copy_in_place && status == STATUS_WRITE_FAILED && now.size() == older_.size()) {
      // The start of the new image, then the older image's own bytes.
      size_t copied = 0;
      while (copied < now.size() && now[copied] == image_[copied]) ++copied;
      if (now.compare(copied, std::string::npos, older_, copied, std::string::npos) == 0) {
        return outcome::FAILED_PART_COPIED;
      }
    }
    return outcome::BROKEN;
  }

  std::string log_, image_, older_, older_acl_;
  mode_t mask_ = 0;
  int runs_ = 0;
};

TEST_F(Sweep, EveryCallFailedInTurnKeepsThePromises) {
  for (const way& how : WAYS) {
    SCOPED_TRACE(how.what);
    reset_linux_fake();
    ASSERT_EQ(run(how, "no fault"), outcome::CONVERTED);
    const std::vector<std::string> listed = linux_fake.calls;
    std::map<outcome, int> counts;
    std::map<std::string, int> seen;
    int failed = 0;
    for (const std::string& call : listed) {
      const int number = ++seen[call];
      for (int error : errors_of(call, how)) {
        linux_fake.name = call;
        linux_fake.number = number;
        linux_fake.error = error;
        const std::string fault = "call " + std::to_string(number) + " of " + call +
                                  " failing with " + std::to_string(error);
        ++counts[run(how, fault)];
        EXPECT_TRUE(linux_fake.failed) << how.what << ", " << fault << ": never came";
        ++failed;
      }
    }
    linux_fake.name.clear();
    std::printf("%s: %zu calls, %d runs with one failed:", how.what, listed.size(), failed);
    for (const auto& [kind, count] : counts) {
      std::printf(" %s %d;", OUTCOME_NAMES[static_cast<int>(kind)], count);
    }
    std::printf("\n");
  }
}

}  // namespace
