// Logs made in memory, for the tests and the benchmark.
#ifndef HALVEK_TESTS_SUPPORT_LOG_TEXT_H_
#define HALVEK_TESTS_SUPPORT_LOG_TEXT_H_

#include <cstddef>
#include <string>

// Appends the value "=XY" of the byte `value` to `log`.
void append_value(std::string* log, unsigned char value);

// A log of `count` values laid out as a read-out (address in front, 16 values a line, CR LF),
// and the image it gives.
void make_values_log(size_t count, std::string* log, std::string* image);

#endif  // HALVEK_TESTS_SUPPORT_LOG_TEXT_H_
