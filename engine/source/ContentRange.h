#pragma once
// The first and last byte that an HTTP answer's Content-Range value
// ("bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*") says its body holds.
#include <cctype>
#include <cstdint>
#include <string>

// False for anything but one well-formed range with FIRST <= LAST.
inline bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last) {
  size_t at = 0;
  auto skipSpaces = [&] {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  };
  auto number = [&](int64_t& out) {
    const size_t start = at;
    out = 0;
    while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at]))) {
      if (out > (INT64_MAX - 9) / 10) return false;
      out = out * 10 + (value[at] - '0');
      ++at;
    }
    return at > start;
  };
  skipSpaces();
  static const char kUnit[] = "bytes";
  for (const char* u = kUnit; *u; ++u, ++at)
    if (at >= value.size() || std::tolower(static_cast<unsigned char>(value[at])) != *u) return false;
  if (at >= value.size() || (value[at] != ' ' && value[at] != '\t')) return false;
  skipSpaces();
  if (!number(first) || at >= value.size() || value[at++] != '-' || !number(last) || last < first) return false;
  if (at >= value.size() || value[at++] != '/') return false;
  int64_t total = 0;
  if (at < value.size() && value[at] == '*')
    ++at;
  else if (!number(total) || total <= last)
    return false;
  skipSpaces();
  return at == value.size();
}
