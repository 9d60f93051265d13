/*
 * Encodes bytes to Base64 text and decodes it back through two tables: the 64-character alphabet
 * for encoding and a 256-entry reverse table built at compile time for decoding. The sizing
 * functions fix each output length first. Base64Encode fills a string of that length through
 * Base64EncodeTo. Base64Decode writes only as many bytes as DecodedSize allows, so the padding
 * characters never reach the output.
 */
#include "packing/Base64.h"

#include <array>
#include <cstdint>

namespace RevavaRez {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte has a value, so no input character can index outside the table.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  // Bytes outside the alphabet, '=' among them, keep the zero the table was value-initialised
  // with.
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(Alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}
constexpr std::array<uint8_t, 256> DecodeTable = MakeDecodeTable();

}  // namespace

// Rounds up to whole groups: n = 4 gives (6 / 3) * 4 = 8 characters, the last group padded.
size_t EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

size_t DecodedSize(const std::string& text) {
  size_t length = text.size();
  if (length == 0 || length % 4 != 0) return 0;
  size_t size = length / 4 * 3;
  // Two '=' leave one byte in the last group and one '=' leaves two, so a text of length 8 ending
  // in "==" gives 6 - 2 = 4.
  if (text[length - 2] == '=')
    size -= 2;
  else if (text[length - 1] == '=')
    size -= 1;
  return size;
}

void Base64EncodeTo(const void* buffer, size_t size, char* out) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  size_t at = 0;
  for (; at + 3 <= size; at += 3, out += 4) {
    // Three bytes are packed high byte first into 24 bits and split into four 6-bit indices, the
    // top bits first.
    const uint32_t group = uint32_t(bytes[at]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
    out[0] = Alphabet[group >> 18];
    out[1] = Alphabet[(group >> 12) & 63];
    out[2] = Alphabet[(group >> 6) & 63];
    out[3] = Alphabet[group & 63];
  }
  if (at == size) return;
  const bool two = size - at == 2;
  // One leftover byte yields two characters and "==", two leftover bytes yield three characters
  // and one '='; the missing bytes count as zero bits.
  const uint32_t group = uint32_t(bytes[at]) << 16 | (two ? uint32_t(bytes[at + 1]) << 8 : 0);
  out[0] = Alphabet[group >> 18];
  out[1] = Alphabet[(group >> 12) & 63];
  out[2] = two ? Alphabet[(group >> 6) & 63] : '=';
  out[3] = '=';
}

std::string Base64Encode(const void* buffer, size_t size) {
  std::string result(EncodedSize(size), '\0');
  // Empty input is skipped, since the result is already the empty string and there is nothing to
  // write.
  if (size != 0) Base64EncodeTo(buffer, size, &result[0]);
  return result;
}

std::string Base64Encode(const std::string& text) { return Base64Encode(text.data(), text.size()); }

std::string Base64Decode(const std::string& text) {
  // A length that is not a multiple of 4 gives size 0, so the loop below writes nothing and the
  // result is empty.
  std::string result(DecodedSize(text), '.');
  size_t out = 0;
  for (size_t at = 0; at + 4 <= text.size() && out < result.size(); at += 4) {
    uint32_t group = 0;
    // Four 6-bit values build 24 bits; padding and any foreign character add zero bits.
    for (size_t i = 0; i < 4; ++i) group = group << 6 | DecodeTable[static_cast<uint8_t>(text[at + i])];
    const uint8_t bytes[3] = {uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)};
    // The padding of the last group shortens the output that DecodedSize
    // already sized, so the bound is the output's own length.
    for (size_t i = 0; i < 3 && out < result.size(); ++i) result[out++] = static_cast<char>(bytes[i]);
  }
  return result;
}

}  // namespace RevavaRez
