#include "sending/MXQuery.h"

#include <algorithm>
#include <cstdint>

namespace RevavaRez {

namespace {

constexpr size_t HeaderSize = 12;
constexpr size_t MaxLabel = 63;
// Length bytes, labels and the terminating 0.
constexpr size_t MaxName = 255;

// The byte at a 1-based position the caller has checked.
uint8_t At(const std::string& text, size_t position) { return uint8_t(text[position - 1]); }

uint16_t Word(const std::string& text, size_t position) {
  return uint16_t(At(text, position) << 8 | At(text, position + 1));
}

}  // namespace

std::string BuildMXQuery(const std::string& Domain, uint16_t Id) {
  // One "." may close the name: the root's empty label.
  const size_t end = !Domain.empty() && Domain.back() == '.' ? Domain.size() - 1 : Domain.size();
  std::string query("\x00\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", HeaderSize);
  query[0] = char(Id >> 8);
  query[1] = char(Id & 0xFF);
  size_t start = 0;
  for (;;) {
    size_t stop = Domain.find('.', start);
    if (stop == std::string::npos || stop > end) stop = end;
    // An empty label would end the name early and a longer one cannot be
    // written: cut or dropped, either would ask for another domain.
    const size_t length = stop - start;
    if (length == 0 || length > MaxLabel) return std::string();
    query += char(length);
    query.append(Domain, start, length);
    if (stop == end) break;
    start = stop + 1;
  }
  query += '\0';
  if (query.size() - HeaderSize > MaxName) return std::string();
  query.append("\x00\x0F\x00\x01", 4);
  return query;
}

bool AnswersQuery(const std::string& Reply, const std::string& Query) {
  // The query's question runs from the header to its end: it holds no
  // pointer, and a reply repeats it.
  if (Query.size() <= HeaderSize || Reply.size() < Query.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  const bool response = (At(Reply, 3) & 0x80) != 0, noError = (At(Reply, 4) & 0x0F) == 0;
  if (Reply.compare(0, 2, Query, 0, 2) != 0 || !response || !noError || Word(Reply, 5) != 1) return false;
  for (size_t i = HeaderSize; i < Query.size(); ++i)
    if (lower(Reply[i]) != lower(Query[i])) return false;
  return true;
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
