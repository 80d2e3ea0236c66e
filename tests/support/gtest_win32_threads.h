// GoogleTest's Notification is built on std::mutex, which the toolchain's win32 thread model
// lacks; that model is the one whose runtime still runs on Windows XP, so the Windows build
// uses it. Forced in front of every GoogleTest source of the Windows build, this gives
// GoogleTest a Notification made of a Windows event instead.
#ifndef HALVEK_TESTS_SUPPORT_GTEST_WIN32_THREADS_H_
#define HALVEK_TESTS_SUPPORT_GTEST_WIN32_THREADS_H_

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() {
    CloseHandle(event_);
  }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() {
    SetEvent(event_);
  }
  void WaitForNotification() {
    WaitForSingleObject(event_, INFINITE);
  }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif  // HALVEK_TESTS_SUPPORT_GTEST_WIN32_THREADS_H_
