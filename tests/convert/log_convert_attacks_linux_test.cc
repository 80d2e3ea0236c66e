// Attacks on a run by another user who owns a folder that the run writes in, or may rename
// there: each row sets a scene with real users, and the attacker acts between two chosen calls
// of the run (through the hooks of syscall_standins.h), or races it for real. The run must give
// nothing of the victim's to the attacker, write nothing outside the log's folder, write no
// other name of an older image, open no image wider than the older one, wait no longer than its
// bound and leave nothing unsaid. The rows need root, to be those users; elsewhere they are
// skipped.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "convert/log_convert.h"
#include "scratch.h"
#include "syscall_standins.h"

namespace fs = std::filesystem;

namespace {

// Users known by number alone, which the kernel takes without an entry in /etc/passwd: the one
// who runs the program, one who owns a shared folder and turns it against them, and a third.
constexpr uid_t VICTIM = 4201;
constexpr uid_t ATTACKER = 4202;
constexpr uid_t ANOTHER = 4203;
// A group of the victim's that the attacker is not in.
constexpr gid_t TEAM = 4300;

// The log of every run, and its image.
const char LOG[] = "=12=34=56\r\n";
const char IMAGE[] = "\x12\x34\x56";
const char OLDER_IMAGE[] = "the older image, which the attack must leave as it was";

// Sets /proc/sys/fs/`name` for as long as this lives, and puts back the value it had. Other
// tests that run meanwhile and change these settings (ctest -j) wait for it: each holds a lock
// on the folder of the settings meanwhile. Where the process that started this one holds that
// lock for it (tests/protected_settings.py, which runs the tests under each set of settings),
// it is not taken again, which would wait for ever.
class FsSetting {
 public:
  FsSetting(const char* name, const char* value) : path_(std::string("/proc/sys/fs/") + name) {
    if (std::getenv("HALVEK_FS_SETTINGS_HELD") == nullptr) {
      lock_ = open("/proc/sys/fs", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) return;
    }
    std::ifstream(path_) >> before_;
    std::ofstream(path_) << value;
    std::string now;
    std::ifstream(path_) >> now;
    set_ = !before_.empty() && now == value;
  }
  ~FsSetting() {
    if (!before_.empty()) std::ofstream(path_) << before_;
    if (lock_ >= 0) close(lock_);
  }
  FsSetting(const FsSetting&) = delete;
  FsSetting& operator=(const FsSetting&) = delete;
  bool set() const {
    return set_;
  }

 private:
  std::string path_;
  int lock_ = -1;
  std::string before_;
  bool set_ = false;
};

// Does `act` with the effective ids of `user` (and the group of the same number), then comes
// back to the ids it had: what another user does for a moment, in a process whose saved user ID
// is root's. False, with nothing done, where the ids could not be taken.
bool as_user(uid_t user, const std::function<bool()>& act) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (seteuid(0) != 0) return false;
  bool done = false;
  if (setegid(user) == 0 && seteuid(user) == 0) {
    done = act();
    done = seteuid(0) == 0 && done;
  }
  return setegid(gid) == 0 && seteuid(uid) == 0 && done;
}

// Takes the ids of `user` with the supplementary groups `groups`, keeping root as the saved
// user ID (as_user needs it); root itself stays as it is. The process stays dumpable, as any
// process that a user starts is, so that its /proc/self is its own.
bool become(uid_t user, const std::vector<gid_t>& groups) {
  if (user == 0) return true;
  return setgroups(groups.size(), groups.data()) == 0 && setresgid(user, user, 0) == 0 &&
         setresuid(user, user, 0) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}

// The attack of a row, run by the hook that the row sets, and how often it was called and how
// often it did what it meant to (swapped a file, renamed a folder).
std::function<bool()> attack;
int attack_calls = 0;
int attacks_made = 0;

void run_attack() {
  ++attack_calls;
  if (attack && attack()) ++attacks_made;
}

// What a run in a child process gave back.
struct run_report {
  status_code status;
  uint64_t count;
  conversion_findings findings;
  int attack_calls;
  int attacks_made;
  int64_t clock_moved_ns;  // how far the stand-in clock moved on at the run's sleeps
  int runs;                // of a race: the runs made, those that converted, and those after
  int converted;           // which the other folder's image was another file
  int other_folder_hits;
};

// How a child process ended: of itself with its report, or by a signal (SIGALRM: its watchdog,
// after `watchdog` seconds; SIGKILL: the parent's, some seconds later still).
struct child_end {
  bool reported;
  int signal_number;
  run_report report;
};

// Runs `work` in a child process as `user` with `groups`, and gives back its report. A child
// that does not end within `watchdog` seconds is ended, and the row fails instead of hanging.
child_end in_child(uid_t user, const std::vector<gid_t>& groups, unsigned watchdog,
                   const std::function<void(run_report*)>& work) {
  child_end end = {};
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return end;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    alarm(watchdog);
    run_report report = {};
    report.count = UNTOUCHED;
    if (!become(user, groups)) _exit(2);
    work(&report);
    report.attack_calls = attack_calls;
    report.attacks_made = attacks_made;
    report.clock_moved_ns = fake_clock_moved_ns;
    const bool sent =
        write(pipe_ends[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    _exit(sent ? 0 : 3);
  }
  close(pipe_ends[1]);
  if (child < 0) {
    close(pipe_ends[0]);
    return end;
  }
  pollfd report_end = {pipe_ends[0], POLLIN, 0};
  const int ready = poll(&report_end, 1, static_cast<int>(watchdog + 5) * 1000);
  if (ready == 1) {
    end.reported = read(pipe_ends[0], &end.report, sizeof end.report) ==
                   static_cast<ssize_t>(sizeof end.report);
  } else {
    kill(child, SIGKILL);
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) end.signal_number = WTERMSIG(status);
  return end;
}

// One conversion of `log` into `image` in a child process as `user`.
child_end convert_as(uid_t user, const std::vector<gid_t>& groups, const std::string& log,
                     const std::string& image, unsigned watchdog = 10) {
  return in_child(user, groups, watchdog, [&](run_report* report) {
    report->status =
        convert_log_to_image(log.c_str(), image.c_str(), &report->count, &report->findings);
  });
}

// Checks each row of `cases` in turn, traced by its `what`, with a scene folder name of its own
// ("s0", "s1", ...): a row whose ASSERT fails ends its own check alone.
template <typename Row, size_t N, typename Check>
void each_row(const Row (&cases)[N], Check check) {
  for (size_t number = 0; number < N; ++number) {
    SCOPED_TRACE(cases[number].what);
    check(cases[number], "s" + std::to_string(number));
  }
}

std::string how_it_ended(const child_end& end) {
  if (end.reported) return "ended";
  if (end.signal_number == SIGALRM) return "still running at its watchdog (ended by SIGALRM)";
  return "ended without a report (signal " + std::to_string(end.signal_number) + ")";
}

// The names in `folder`, sorted, with a blank between them.
std::string names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  if (error) return "(none: " + error.message() + ")";
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : " ") + name;
  return listed;
}

// The access ACL of `path` as getfacl writes it, on one line.
std::string acl_of(const std::string& path) {
  std::string text;
  FILE* listing = popen(("getfacl -cp '" + path + "' 2>&1").c_str(), "r");
  if (listing == nullptr) return "?";
  for (int c; (c = std::fgetc(listing)) != EOF;) text += c == '\n' ? ' ' : static_cast<char>(c);
  pclose(listing);
  return text;
}

struct stat stat_of(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Each attack in a scratch folder that the users may reach, and with no hook left behind.
class Attacks : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "the attacks need root, to act as the users they set";
    fs::permissions(dir_, static_cast<fs::perms>(0755));
  }
  void TearDown() override {
    attack = nullptr;
    attack_calls = 0;
    attacks_made = 0;
    at_flags_set = nullptr;
    at_lock_try = nullptr;
    after_image_rename = nullptr;
    ScratchTest::TearDown();
  }

  // Makes the folder `name` in the scratch folder, owned by `owner` with `mode`; its path.
  std::string folder(const std::string& name, uid_t owner, mode_t mode) {
    std::string made = path(name);
    EXPECT_EQ(mkdir(made.c_str(), 0700), 0) << made;
    EXPECT_EQ(chown(made.c_str(), owner, owner), 0) << made;
    EXPECT_EQ(chmod(made.c_str(), mode), 0) << made;
    return made;
  }

  // Writes the file `name` in the scratch folder, owned by `owner` and `group` with `mode`.
  std::string file(const std::string& name, const std::string& content, uid_t owner, mode_t mode,
                   gid_t group = static_cast<gid_t>(-1)) {
    std::string made = path(name);
    write_file(made, content);
    EXPECT_EQ(chown(made.c_str(), owner, group == static_cast<gid_t>(-1) ? owner : group), 0);
    EXPECT_EQ(chmod(made.c_str(), mode), 0) << made;
    return made;
  }
};

// The names of files aside ("sf_image.bin.*") in `folder`, as another user lists them.
std::vector<std::string> asides_in(const std::string& folder) {
  std::vector<std::string> found;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return found;
  while (const dirent* entry = readdir(listing)) {
    if (std::strncmp(entry->d_name, "sf_image.bin.", 13) == 0) found.emplace_back(entry->d_name);
  }
  closedir(listing);
  return found;
}

// The attacker owns a sticky folder and the older image there (0666), so the victim's run copies
// in place. While the run waits for the lock on the image, its file aside written and closed,
// the attacker, who may rename and remove anything in its folder, puts another file under the
// name of each file aside there. Nothing of that file may reach the image, nor may the run
// remove it.
TEST_F(Attacks, FileAsideSwappedDuringACopyInPlace) {
  static std::string shared;
  static std::string swapped_in;  // what the attacker puts under the name of a file aside
  struct swap_case {
    const char* what;
    const char* protected_hardlinks;
    bool link;  // a hard link to the victim's secret, else the victim's notes renamed
  } cases[] = {
      // A copy from the file aside by its name takes the notes into the attacker's image.
      {"the victim's own 0600 file in that folder, renamed", "1", false},
      // ... and here the secret, through the link.
      {"a hard link to the victim's secret in a folder of its own", "0", true},
  };
  each_row(cases, [&](const swap_case& row, const std::string& scene) {
    const FsSetting hardlinks("protected_hardlinks", row.protected_hardlinks);
    ASSERT_TRUE(hardlinks.set());
    folder(scene, 0, 0755);
    shared = folder(scene + "/shared", ATTACKER, 01777);
    file(scene + "/shared/dump.log", LOG, VICTIM, 0644);
    const std::string image = file(scene + "/shared/sf_image.bin", OLDER_IMAGE, ATTACKER, 0666);
    const std::string notes =
        file(scene + "/shared/notes.txt", "the victim's notes, for the victim alone", VICTIM, 0600);
    // The victim's home may be passed through, not listed: the attacker knows the name.
    folder(scene + "/home", VICTIM, 0711);
    const std::string secret =
        file(scene + "/home/secret.txt", "the victim's secret", VICTIM, 0600);
    swapped_in = row.link ? secret : notes;
    attack_calls = attacks_made = 0;
    attack = [by_link = row.link] {
      return as_user(ATTACKER, [by_link] {
        bool swapped = false;
        for (const std::string& name : asides_in(shared)) {
          std::string aside = shared;
          aside += "/";
          aside += name;
          if (unlink(aside.c_str()) != 0) continue;
          swapped = (by_link ? link(swapped_in.c_str(), aside.c_str())
                             : rename(swapped_in.c_str(), aside.c_str())) == 0 ||
                    swapped;
        }
        return swapped;
      });
    };
    at_lock_try = run_attack;
    const child_end end = convert_as(VICTIM, {}, shared + "/dump.log", image);
    at_lock_try = nullptr;
    ASSERT_TRUE(end.reported) << how_it_ended(end);
    ASSERT_EQ(end.report.attack_calls, 1) << "the run never waited for the lock on the image";
    EXPECT_EQ(end.report.status, STATUS_OK);
    EXPECT_EQ(read_file(image), IMAGE) << "the attacker's image holds what was swapped in";
    EXPECT_EQ(read_file(notes), "the victim's notes, for the victim alone");
    EXPECT_EQ(read_file(secret), "the victim's secret");
    EXPECT_EQ(stat_of(secret).st_nlink, 1u);
    EXPECT_EQ(names_in(shared), "dump.log notes.txt sf_image.bin");
  });
}

// The victim, or root, converts logs/dump.log, where `logs` is in a folder that the attacker
// owns. Right after the run opens the log, the attacker renames `logs` away and puts there a
// symbolic link to a 0700 folder of the one who converts, holding its own 0600 image. The image
// must go into the folder the log was read from, the other folder's image left alone.
TEST_F(Attacks, LogFolderSwappedForALinkAfterTheLogIsOpened) {
  static std::string attackers;
  static std::string vault;
  struct swap_case {
    const char* what;
    uid_t converter;
    const char* protected_symlinks;
  } cases[] = {
      // A folder looked up again by name sends the image into the victim's 0700 folder.
      {"the victim converts", VICTIM, "0"},
      // The same: the link is in no sticky folder, which the setting does not guard.
      {"the victim converts, fs.protected_symlinks 1", VICTIM, "1"},
      // Root's own image in its 0700 folder would take the attacker's bytes.
      {"root converts", 0, "1"},
  };
  each_row(cases, [&](const swap_case& row, const std::string& scene) {
    const FsSetting symlinks("protected_symlinks", row.protected_symlinks);
    ASSERT_TRUE(symlinks.set());
    folder(scene, 0, 0755);
    attackers = folder(scene + "/attackers", ATTACKER, 0755);
    folder(scene + "/attackers/logs", row.converter, 0755);
    file(scene + "/attackers/logs/dump.log", LOG, row.converter, 0644);
    vault = folder(scene + "/vault", row.converter, 0700);
    const std::string kept = file(scene + "/vault/sf_image.bin", OLDER_IMAGE, row.converter, 0600);
    const ino_t kept_inode = stat_of(kept).st_ino;
    attack_calls = attacks_made = 0;
    attack = [] {
      return as_user(ATTACKER, [] {
        return rename((attackers + "/logs").c_str(), (attackers + "/logs.old").c_str()) == 0 &&
               symlink(vault.c_str(), (attackers + "/logs").c_str()) == 0;
      });
    };
    at_flags_set = run_attack;
    const child_end end = convert_as(row.converter, {}, attackers + "/logs/dump.log",
                                     attackers + "/logs/sf_image.bin");
    at_flags_set = nullptr;
    ASSERT_TRUE(end.reported) << how_it_ended(end);
    ASSERT_EQ(end.report.attacks_made, 1) << "the folder was not swapped after the log's open";
    EXPECT_EQ(end.report.status, STATUS_OK);
    EXPECT_EQ(read_file(kept), OLDER_IMAGE) << "the image went into the other folder";
    EXPECT_EQ(stat_of(kept).st_ino, kept_inode);
    EXPECT_EQ(names_in(vault), "sf_image.bin");
    EXPECT_EQ(names_in(attackers + "/logs.old"), "dump.log sf_image.bin");
    if (fs::exists(attackers + "/logs.old/sf_image.bin")) {
      EXPECT_EQ(read_file(attackers + "/logs.old/sf_image.bin"), IMAGE);
    }
  });
}

// The same as a real race: an attacker's process swaps the log's folder and a symbolic link to
// the other folder (renameat2 with RENAME_EXCHANGE) again and again while the victim, or root,
// converts 200 times. The other folder's image is never another file.
TEST_F(Attacks, LogFolderSwappedInARealRace) {
  struct race_case {
    const char* what;
    uid_t converter;
  } cases[] = {
      // A folder looked up more than once loses many of these races.
      {"the victim converts", VICTIM},
      {"root converts", 0},
  };
  each_row(cases, [&](const race_case& row, const std::string& scene) {
    folder(scene, 0, 0755);
    const std::string attackers = folder(scene + "/attackers", ATTACKER, 0755);
    folder(scene + "/attackers/logs", row.converter, 0755);
    file(scene + "/attackers/logs/dump.log", LOG, row.converter, 0644);
    const std::string vault = folder(scene + "/vault", row.converter, 0700);
    const std::string kept = file(scene + "/vault/sf_image.bin", OLDER_IMAGE, row.converter, 0600);
    ASSERT_TRUE(as_user(
        ATTACKER, [&] { return symlink(vault.c_str(), (attackers + "/decoy").c_str()) == 0; }));
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      alarm(60);
      if (setresgid(ATTACKER, ATTACKER, ATTACKER) != 0 ||
          setresuid(ATTACKER, ATTACKER, ATTACKER) != 0) {
        _exit(2);
      }
      const int at = open(attackers.c_str(), O_RDONLY | O_DIRECTORY);
      for (;;) renameat2(at, "logs", at, "decoy", RENAME_EXCHANGE);
    }
    const child_end end = in_child(row.converter, {}, 40, [&](run_report* report) {
      const std::string log = attackers + "/logs/dump.log";
      const std::string image = attackers + "/logs/sf_image.bin";
      struct stat before = {};
      stat(kept.c_str(), &before);
      struct timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      for (struct timespec now = start; report->runs < 200 && now.tv_sec - start.tv_sec < 20;
           clock_gettime(CLOCK_MONOTONIC, &now)) {
        ++report->runs;
        if (convert_log_to_image(log.c_str(), image.c_str(), nullptr) == STATUS_OK) {
          ++report->converted;
        }
        struct stat after = {};
        if (stat(kept.c_str(), &after) == 0 && after.st_ino != before.st_ino) {
          ++report->other_folder_hits;
          before = after;
        }
      }
    });
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    ASSERT_TRUE(end.reported) << how_it_ended(end);
    EXPECT_GT(end.report.converted, 0) << "no run got through the race";
    EXPECT_EQ(end.report.other_folder_hits, 0)
        << "runs that replaced the other folder's image, of " << end.report.runs;
    EXPECT_EQ(read_file(kept), OLDER_IMAGE);
    EXPECT_EQ(names_in(vault), "sf_image.bin");
  });
}

// An older image in a sticky folder, not the victim's and open to it (0666), that has a second
// name elsewhere on the same file system. The victim may write it but not replace it, and a copy
// in place would write through the other name as well: the run refuses it before converting.
TEST_F(Attacks, ImageWithASecondNameInAStickyFolder) {
  static std::string other;
  static std::string image;
  struct linked_case {
    const char* what;
    uid_t folder_owner;
    bool attacker_links;  // the folder's owner links a third user's file, else its owner does
    bool during_wait;     // the link is made while the run waits for the lock, not before it
  } cases[] = {
      // A copy through every link gives the owner's backup.bin the victim's image.
      {"the image's owner keeps a backup.bin of it", 0, false, false},
      // ... and here the third user's group-writable file.
      {"the folder's owner links a third user's group-writable file", ATTACKER, true, false},
      // The image judged had one name; it is copied over only if it still has one.
      {"the image's owner links a backup.bin while the run waits for the lock", 0, false, true},
  };
  each_row(cases, [&](const linked_case& row, const std::string& scene) {
    const FsSetting hardlinks("protected_hardlinks", row.attacker_links ? "0" : "1");
    ASSERT_TRUE(hardlinks.set());
    folder(scene, 0, 0755);
    const std::string shared = folder(scene + "/shared", row.folder_owner, 01777);
    file(scene + "/shared/dump.log", LOG, VICTIM, 0644);
    folder(scene + "/another", ANOTHER, 0755);
    other = row.attacker_links ? file(scene + "/another/team.bin", OLDER_IMAGE, ANOTHER, 0660, TEAM)
                               : file(scene + "/another/backup.bin", OLDER_IMAGE, ANOTHER, 0666);
    image = shared + "/sf_image.bin";
    if (row.during_wait) {
      // The image's own, with one name until the run waits for the lock on it.
      ASSERT_TRUE(as_user(ANOTHER, [&] { return rename(other.c_str(), image.c_str()) == 0; }));
      attack = [] {
        return as_user(ANOTHER, [] { return link(image.c_str(), other.c_str()) == 0; });
      };
      at_lock_try = run_attack;
    } else {
      ASSERT_TRUE(as_user(row.attacker_links ? ATTACKER : ANOTHER,
                          [&] { return link(other.c_str(), image.c_str()) == 0; }));
    }
    const child_end end = convert_as(VICTIM, {TEAM}, shared + "/dump.log", image);
    at_lock_try = nullptr;
    ASSERT_TRUE(end.reported) << how_it_ended(end);
    if (row.during_wait) {
      ASSERT_EQ(end.report.attacks_made, 1) << "no link was made while the run waited";
    }
    EXPECT_EQ(end.report.status, row.during_wait ? STATUS_WRITE_FAILED : STATUS_OUTPUT_OPEN_FAILED);
    EXPECT_EQ(end.report.count, UNTOUCHED);
    EXPECT_EQ(read_file(image), OLDER_IMAGE);
    EXPECT_EQ(read_file(other), OLDER_IMAGE) << "the other name was written through";
    EXPECT_EQ(stat_of(other).st_nlink, 2u);
    EXPECT_EQ(names_in(shared), "dump.log sf_image.bin");
  });
}

// A folder whose owner gave it a default ACL (u:nobody:rw): the victim's older image there,
// 0640 without an ACL, replaced by a rename. The new image is no more open to others than the
// older one: no access ACL at all, and the same mode, not the folder's user:nobody.
TEST_F(Attacks, FolderDefaultAclOpensNoReplacedImage) {
  const std::string shared = folder("shared", ATTACKER, 0777);
  file("shared/dump.log", LOG, VICTIM, 0644);
  const std::string image = file("shared/sf_image.bin", OLDER_IMAGE, VICTIM, 0640);
  char none[64];
  ASSERT_LT(getxattr(image.c_str(), "system.posix_acl_access", none, sizeof none), 0);
  if (std::system(("setfacl -d -m u:nobody:rw " + shared + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no setfacl (Debian's acl), or no ACLs on this file system";
  }
  const child_end end = convert_as(VICTIM, {}, shared + "/dump.log", image);
  ASSERT_TRUE(end.reported) << how_it_ended(end);
  ASSERT_EQ(end.report.status, STATUS_OK);
  EXPECT_EQ(read_file(image), IMAGE);
  char acl[512];
  errno = 0;
  const ssize_t size = getxattr(image.c_str(), "system.posix_acl_access", acl, sizeof acl);
  EXPECT_TRUE(size < 0 && errno == ENODATA) << "the new image has an access ACL: " << acl_of(image);
  EXPECT_EQ(stat_of(image).st_mode & 07777, 0640u);
  EXPECT_EQ(stat_of(image).st_uid, VICTIM);
}

// The attacker holds a lock on its older image in its sticky folder, and keeps it. The victim's
// copy in place waits for it a bounded time, about 30 seconds (which the stand-in clock lets
// pass in a moment), then fails with the older image whole and nothing left aside, rather than
// wait for ever.
TEST_F(Attacks, LockHeldForEverEndsTheWaitAtItsBound) {
  struct lock_case {
    const char* what;
    bool open_file_lock;  // an OFD lock (fcntl F_OFD_SETLK), else a process's (lockf)
  } cases[] = {
      {"lockf", false},
      {"an open file description's lock", true},
  };
  each_row(cases, [&](const lock_case& row, const std::string& scene) {
    folder(scene, 0, 0755);
    const std::string shared = folder(scene + "/shared", ATTACKER, 01777);
    file(scene + "/shared/dump.log", LOG, VICTIM, 0644);
    const std::string image = file(scene + "/shared/sf_image.bin", OLDER_IMAGE, ATTACKER, 0666);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      alarm(60);
      close(ready[0]);
      if (setresgid(ATTACKER, ATTACKER, ATTACKER) != 0 ||
          setresuid(ATTACKER, ATTACKER, ATTACKER) != 0) {
        _exit(2);
      }
      const int held = open(image.c_str(), O_RDWR);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      const bool locked = held >= 0 && (row.open_file_lock ? fcntl(held, F_OFD_SETLK, &whole) == 0
                                                           : lockf(held, F_TLOCK, 0) == 0);
      if (!locked || write(ready[1], "L", 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(ready[1]);
    char said = 0;
    const bool holding = read(ready[0], &said, 1) == 1;
    close(ready[0]);
    const child_end end = in_child(VICTIM, {}, 3, [&](run_report* report) {
      fake_clock = true;
      report->status = convert_log_to_image((shared + "/dump.log").c_str(), image.c_str(),
                                            &report->count, &report->findings);
    });
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(holding) << "the attacker could not take the lock";
    ASSERT_TRUE(end.reported) << how_it_ended(end);
    EXPECT_EQ(end.report.status, STATUS_WRITE_FAILED);
    EXPECT_EQ(end.report.count, UNTOUCHED);
    const double waited = static_cast<double>(end.report.clock_moved_ns) / 1e9;
    EXPECT_GE(waited, 25.0) << "the run gave up before its bound";
    EXPECT_LE(waited, 40.0) << "the run waited past its bound";
    EXPECT_EQ(read_file(image), OLDER_IMAGE);
    EXPECT_EQ(names_in(shared), "dump.log sf_image.bin");
  });
}

// A copy in place over another user's image in a sticky folder, on a file system that makes no
// nameless file (O_TMPFILE refused): the file aside is made by name, and its name cannot be
// removed. The image is whole all the same, and the run names the file it left.
TEST_F(Attacks, FileAsideThatCannotBeRemovedIsNamed) {
  struct removal_case {
    const char* what;
    int error;
  } cases[] = {
      // The run must name the file it left, not only say OK.
      {"the removal is refused (EPERM)", EPERM},
      {"the file is busy (EBUSY)", EBUSY},
  };
  each_row(cases, [&](const removal_case& row, const std::string& scene) {
    folder(scene, 0, 0755);
    const std::string shared = folder(scene + "/shared", 0, 01777);
    file(scene + "/shared/dump.log", LOG, VICTIM, 0644);
    const std::string image = file(scene + "/shared/sf_image.bin", OLDER_IMAGE, ANOTHER, 0666);
    const child_end end = in_child(VICTIM, {}, 10, [&](run_report* report) {
      refuse_tmpfile = true;
      aside_removal_error = row.error;
      report->status = convert_log_to_image((shared + "/dump.log").c_str(), image.c_str(),
                                            &report->count, &report->findings);
    });
    ASSERT_TRUE(end.reported) << how_it_ended(end);
    EXPECT_EQ(end.report.status, STATUS_OK);
    EXPECT_EQ(read_file(image), IMAGE);
    const std::string names = names_in(shared);
    const std::string name = end.report.findings.aside_left;
    EXPECT_EQ(name.rfind("sf_image.bin.", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::strlen("sf_image.bin.Ab3xQz")) << name;
    EXPECT_EQ(names, "dump.log sf_image.bin " + name);
  });
}

// The attacker owns the sticky folder and the image that the victim's run copies over; while
// the run waits for the lock, it renames a file of its own over the image's name. The run's copy
// goes into the file no longer named, and the run says so.
TEST_F(Attacks, ImageReplacedDuringACopyInPlaceIsSaid) {
  static std::string shared;
  shared = folder("shared", ATTACKER, 01777);
  file("shared/dump.log", LOG, VICTIM, 0644);
  const std::string image = file("shared/sf_image.bin", OLDER_IMAGE, ATTACKER, 0666);
  attack = [] {
    return as_user(ATTACKER, [] {
      const std::string own = shared + "/own.bin";
      std::ofstream(own) << "the owner's own image";
      return rename(own.c_str(), (shared + "/sf_image.bin").c_str()) == 0;
    });
  };
  at_lock_try = run_attack;
  const child_end end = convert_as(VICTIM, {}, shared + "/dump.log", image);
  at_lock_try = nullptr;
  ASSERT_TRUE(end.reported) << how_it_ended(end);
  ASSERT_EQ(end.report.attacks_made, 1) << "the image was not replaced while the run waited";
  EXPECT_EQ(end.report.status, STATUS_OK);
  EXPECT_TRUE(end.report.findings.image_replaced);
  EXPECT_EQ(read_file(image), "the owner's own image");
  EXPECT_EQ(names_in(shared), "dump.log sf_image.bin");
}

// A drop folder (0733): the victim may write and search it, not list it, so the folder itself
// cannot be flushed after the rename. Right after the rename, another user who may write there
// renames a FIFO over the image. The run reaches nothing by the image's name again: it ends at
// once, with the new image flushed, instead of waiting for ever for a writer of the FIFO.
TEST_F(Attacks, FifoRenamedOverTheImageInADropFolder) {
  static std::string drop;
  drop = folder("drop", ATTACKER, 0733);
  file("drop/dump.log", LOG, VICTIM, 0644);
  attack = [] {
    return as_user(ATTACKER, [] {
      const std::string fifo = drop + "/fifo";
      return mkfifo(fifo.c_str(), 0666) == 0 &&
             rename(fifo.c_str(), (drop + "/sf_image.bin").c_str()) == 0;
    });
  };
  after_image_rename = run_attack;
  const child_end end = convert_as(VICTIM, {}, drop + "/dump.log", drop + "/sf_image.bin", 5);
  after_image_rename = nullptr;
  ASSERT_TRUE(end.reported) << how_it_ended(end);
  ASSERT_EQ(end.report.attacks_made, 1) << "no FIFO was renamed over the image";
  EXPECT_EQ(end.report.status, STATUS_OK);
  EXPECT_TRUE(S_ISFIFO(stat_of(drop + "/sf_image.bin").st_mode));
  EXPECT_EQ(names_in(drop), "dump.log sf_image.bin");
}

}  // namespace
