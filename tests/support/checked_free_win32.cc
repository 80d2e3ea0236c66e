// Every free of a Windows test program checked, as the sanitizers check it on Linux: the C
// library's malloc, calloc, realloc and free are wrapped by the linker (--wrap, see
// tests/CMakeLists.txt), each block they hand out is noted, and freeing one that is not noted,
// a block freed already or never allocated, ends the program at once with a line on standard
// error, so that the test fails. Windows' own heap lets a second free pass without a word, and
// Wine's too. The release program links none of this.
//
// Only calls from the program's own objects are wrapped: a block that msvcrt.dll allocates
// inside itself and hands over (_strdup, which GoogleTest calls for its regular expressions and
// death tests, neither of which these tests use) is not noted, and freeing it would fail.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* block, size_t size);
void __wrap_free(void* block);
}

namespace {

// The blocks alive, in a table of open addressing (linear probing, removal by shifting back),
// made of no allocation of its own. A test program keeps far fewer blocks alive at once.
constexpr size_t TABLE_SIZE = size_t{1} << 18;
constexpr size_t MASK = TABLE_SIZE - 1;
uintptr_t live[TABLE_SIZE];
size_t live_count = 0;
// One thread at a time changes the table: the console handler runs on a thread of its own.
volatile LONG table_lock = 0;

class table_guard {
 public:
  table_guard() {
    while (InterlockedExchange(&table_lock, 1) != 0) Sleep(0);
  }
  ~table_guard() {
    InterlockedExchange(&table_lock, 0);
  }
  table_guard(const table_guard&) = delete;
  table_guard& operator=(const table_guard&) = delete;
};

size_t home_of(uintptr_t block) {
  return static_cast<size_t>((block >> 3) * 2654435761u) & MASK;
}

[[noreturn]] void fail(const char* what) {
  DWORD written = 0;
  HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  const char* p = what;
  size_t length = 0;
  while (p[length] != '\0') ++length;
  WriteFile(errors, what, static_cast<DWORD>(length), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 70);
  std::abort();  // TerminateProcess does not return for the process itself
}

void note(void* block) {
  if (block == nullptr) return;
  const table_guard guard;
  if (live_count + 1 >= TABLE_SIZE) fail("checked free: too many blocks alive to keep\n");
  size_t at = home_of(reinterpret_cast<uintptr_t>(block));
  while (live[at] != 0) at = (at + 1) & MASK;
  live[at] = reinterpret_cast<uintptr_t>(block);
  ++live_count;
}

// Takes `block` out of the table; false when it is not there.
bool forget(void* block) {
  const auto wanted = reinterpret_cast<uintptr_t>(block);
  const table_guard guard;
  size_t at = home_of(wanted);
  while (live[at] != wanted) {
    if (live[at] == 0) return false;
    at = (at + 1) & MASK;
  }
  // Each later entry of the same run that may no longer be found past the gap moves into it.
  size_t gap = at;
  for (size_t next = (gap + 1) & MASK; live[next] != 0; next = (next + 1) & MASK) {
    const size_t home = home_of(live[next]);
    const bool reachable_past_gap =
        gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
    if (reachable_past_gap) continue;
    live[gap] = live[next];
    gap = next;
  }
  live[gap] = 0;
  --live_count;
  return true;
}

void forget_or_fail(void* block) {
  if (!forget(block)) fail("checked free: a block freed twice, or never allocated\n");
}

}  // namespace

void* __wrap_malloc(size_t size) {
  void* block = __real_malloc(size);
  note(block);
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  void* block = __real_calloc(count, size);
  note(block);
  return block;
}

void* __wrap_realloc(void* block, size_t size) {
  if (block == nullptr) return __wrap_malloc(size);
  forget_or_fail(block);
  void* moved = __real_realloc(block, size);
  // msvcrt frees the block for a size of 0 and returns null; a failed realloc keeps it.
  if (moved != nullptr) {
    note(moved);
  } else if (size != 0) {
    note(block);
  }
  return moved;
}

void __wrap_free(void* block) {
  if (block == nullptr) return;
  forget_or_fail(block);
  __real_free(block);
}
