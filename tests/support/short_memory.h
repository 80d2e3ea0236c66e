// The controls of the stand-in for the program's string allocation (short_memory.cc), for a test
// that links it into its own process instead of setting HALVEK_FAIL_ALLOCATION.
#ifndef HALVEK_TESTS_SUPPORT_SHORT_MEMORY_H_
#define HALVEK_TESTS_SUPPORT_SHORT_MEMORY_H_

// From now on the `number`-th allocation of the process fails, alone or, with `for_good`, with
// every one after it; 0 fails none (and leaves HALVEK_FAIL_ALLOCATION to say).
void fail_allocations_from(unsigned long number, bool for_good);

// The allocations that the process has asked for so far, failed or not.
unsigned long allocations_made();

#endif  // HALVEK_TESTS_SUPPORT_SHORT_MEMORY_H_
