#include "system/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The conversions, each into room of the size it asks for.
std::string utf8_of(const std::u16string& text) {
  std::string out(utf8_room(text.size()), '\xAA');
  out.resize(utf8_from_utf16(text.data(), text.size(), &out[0]));
  return out;
}

bool utf16_of(const std::string& text, std::u16string* out) {
  out->assign(utf16_room(text.size()), u'\xAAAA');
  size_t written = 0;
  if (!utf16_from_utf8(text.data(), text.size(), &(*out)[0], &written)) return false;
  EXPECT_EQ((*out)[written], u'\0');
  out->resize(written);
  return true;
}

std::u16string shown(const std::string& text) {
  std::u16string out(utf16_room(text.size()), u'\xAAAA');
  out.resize(utf16_for_display(text.data(), text.size(), &out[0]));
  return out;
}

std::u16string extended(const std::u16string& full) {
  std::u16string out(full.size() + EXTENDED_PREFIX_ROOM + 1, u'\xAAAA');
  out.resize(extended_length_path(full.data(), full.size(), &out[0]));
  return out;
}

struct text_case {
  const char* what;
  std::u16string utf16;
  std::string utf8;
};

// Text as Windows passes it and as the program works on it.
const text_case BOTH_WAYS[] = {
    {"ASCII", u"C:\\dumps\\dump.log", "C:\\dumps\\dump.log"},
    {"Cyrillic", u"\u0414\u0430\u043c\u043f", "\xD0\x94\xD0\xB0\xD0\xBC\xD0\xBF"},
    {"Japanese with a 0x5C trail byte in Shift JIS", u"\u8868\u30bd", "\xE8\xA1\xA8\xE3\x82\xBD"},
    {"precomposed Vietnamese", u"\u1ea0\u1ec7", "\xE1\xBA\xA0\xE1\xBB\x87"},
    {"an emoji, a surrogate pair", u"\U0001F4BE.log", "\xF0\x9F\x92\xBE.log"},
    {"the empty text", u"", ""},
};

TEST(WideText, BothWays) {
  for (const text_case& row : BOTH_WAYS) {
    EXPECT_EQ(utf8_of(row.utf16), row.utf8) << row.what;
    std::u16string utf16;
    ASSERT_TRUE(utf16_of(row.utf8, &utf16)) << row.what;
    EXPECT_EQ(utf16, row.utf16) << row.what;
  }
}

// A surrogate without its partner keeps its place in the text, but never names a file, and is
// shown as one U+FFFD.
TEST(WideText, UnpairedSurrogateReachesNoFile) {
  const std::u16string cases[] = {std::u16string(u"a") + char16_t(0xD800) + u"b",
                                  std::u16string(u"a") + char16_t(0xDC00) + u"b",
                                  std::u16string(u"a") + char16_t(0xDBFF)};
  for (const std::u16string& text : cases) {
    const std::string utf8 = utf8_of(text);
    EXPECT_EQ(utf8.size(), text.size() + 2);
    std::u16string back;
    EXPECT_FALSE(utf16_of(utf8, &back));
    std::u16string expected = text;
    expected[1] = 0xFFFD;
    EXPECT_EQ(shown(utf8), expected);
  }
}

// Bytes that are not UTF-8: refused as a path, and shown with U+FFFD in their place.
TEST(WideText, NotUtf8) {
  const struct {
    const char* what;
    std::string bytes;
    std::u16string shown;
  } cases[] = {
      {"a byte of Windows-1251", "a\xC4z", u"a\ufffdz"},
      {"a lone continuation byte", "a\x80z", u"a\ufffdz"},
      {"an overlong slash: two bytes that begin nothing", "a\xC0\xAFz", u"a\ufffd\ufffdz"},
      {"an overlong three-byte form", "a\xE0\x80\xAFz", u"a\ufffdz"},
      {"a character cut short", "a\xE8\xA1z", u"a\ufffdz"},
      {"a character cut short by the end", "a\xE8\xA1", u"a\ufffd"},
      {"beyond U+10FFFF", "a\xF4\x90\x80\x80z", u"a\ufffdz"},
      {"no lead byte at all", "a\xFFz", u"a\ufffdz"},
  };
  for (const auto& row : cases) {
    std::u16string out;
    EXPECT_FALSE(utf16_of(row.bytes, &out)) << row.what;
    EXPECT_EQ(shown(row.bytes), row.shown) << row.what;
  }
}

TEST(WideText, ExtendedLengthPath) {
  const struct {
    std::u16string full;
    std::u16string extended;
  } cases[] = {
      {u"C:\\dumps\\dump.log", u"\\\\?\\C:\\dumps\\dump.log"},
      {u"C:/dumps/new\\dump.log", u"\\\\?\\C:\\dumps\\new\\dump.log"},
      {u"\\\\server\\share\\dump.log", u"\\\\?\\UNC\\server\\share\\dump.log"},
      {u"//server/share/dump.log", u"\\\\?\\UNC\\server\\share\\dump.log"},
      {u"\\\\?\\C:\\dumps\\dump.log", u"\\\\?\\C:\\dumps\\dump.log"},
      {u"\\\\.\\C:\\dumps\\dump.log", u"\\\\.\\C:\\dumps\\dump.log"},
      {u"//?/C:/dumps/dump.log", u"\\\\?\\C:\\dumps\\dump.log"},
  };
  for (const auto& row : cases) EXPECT_EQ(extended(row.full), row.extended);
}

}  // namespace
