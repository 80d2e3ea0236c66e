/*
 * Builds log text for the tests, one value at a time or as a long log with its matching image.
 */
#include "log_text.h"

#include <cstdio>

void append_value(std::string* log, unsigned char value) {
  const char* hex = "0123456789ABCDEF";
  *log += '=';
  *log += hex[value / 16];
  *log += hex[value % 16];
}

void make_values_log(size_t count, std::string* log, std::string* image) {
  log->reserve(log->size() + count * 4);
  image->reserve(image->size() + count);
  char address[32];
  for (size_t i = 0; i < count; ++i) {
    // 7919 is odd, so any 256 values in a row hold each byte once: 13, 252, 235 and on.
    const auto value = static_cast<unsigned char>((i * 7919 + 13) % 256);
    if (i % 16 == 0) {
      std::snprintf(address, sizeof address, "%08zX: ", i);
      *log += address;
    }
    append_value(log, value);
    if (i % 16 == 15) *log += "\r\n";
    *image += static_cast<char>(value);
  }
}
