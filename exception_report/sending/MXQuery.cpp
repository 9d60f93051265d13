#include "sending/MXQuery.h"

#include <algorithm>
#include <cstdint>

namespace RevavaRez {

namespace {

constexpr size_t HeaderSize = 12;
constexpr size_t MaxLabel = 63;

// The byte at a 1-based position the caller has checked.
uint8_t At(const std::string& text, size_t position) { return uint8_t(text[position - 1]); }

uint16_t Word(const std::string& text, size_t position) {
  return uint16_t(At(text, position) << 8 | At(text, position + 1));
}

}  // namespace

std::string BuildMXQuery(const std::string& Domain) {
  std::string query("AA\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", HeaderSize);
  size_t start = 0;
  while (start <= Domain.size()) {
    size_t end = Domain.find('.', start);
    if (end == std::string::npos) end = Domain.size();
    // An empty part (a trailing or doubled ".") would end the name early;
    // a part longer than a label can be is cut to one.
    const size_t length = std::min(end - start, MaxLabel);
    if (length > 0) {
      query += char(length);
      query.append(Domain, start, length);
    }
    start = end + 1;
  }
  query.append("\x00\x00\x0F\x00\x01", 5);
  return query;
}

std::string ReadName(const std::string& Reply, size_t& Position) {
  const size_t size = Reply.size();
  size_t at = Position;
  size_t resume = 0;  // just after the first pointer, once one was followed
  int pointers = 0;
  std::string name;
  for (;;) {
    if (at < 1 || at > size) return std::string();
    const uint8_t length = At(Reply, at);
    if (length == 0) break;
    if (length >= 192) {
      if (at + 1 > size || ++pointers > MaxNamePointers) return std::string();
      if (resume == 0) resume = at + 2;
      at = size_t((length & 63) << 8 | At(Reply, at + 1)) + 1;
      continue;
    }
    if (at + length > size) return std::string();
    name.append(Reply, at, length);
    name += '.';
    at += size_t(length) + 1;
  }
  if (!name.empty()) name.pop_back();
  Position = resume != 0 ? resume : at + 1;
  return name;
}

std::string ParseMXReply(const std::string& Reply) {
  if (Reply.size() < HeaderSize || Word(Reply, 7) == 0) return std::string();
  size_t position = HeaderSize + 1;
  ReadName(Reply, position);
  // A question that cannot be read leaves no place to read the answer at.
  if (position == HeaderSize + 1) return std::string();
  // Question type and class, then the answer's owner name, taken for a
  // 2-byte pointer.
  position += 6;
  if (position + 9 > Reply.size()) return std::string();
  const size_t dataLength = Word(Reply, position + 8);
  // The exchanger is read within the record: preference, then the name.
  const std::string record = Reply.substr(0, std::min(Reply.size(), position + 9 + dataLength));
  size_t namePosition = position + 12;
  return ReadName(record, namePosition);
}

}  // namespace RevavaRez
