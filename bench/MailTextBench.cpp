// The SMTP text of a report's mail, built in memory: a 64 KiB body and a
// 4 MiB attachment as MIME parts in 80-character Base64 lines, made
// transparent for DATA, against Base64Encode of the same 4 MiB in the same
// run. The target is at most twice the encoding's time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "packing/Base64.h"
#include "sending/ClientSMTP.h"
#include "sending/SMTPMessage.h"

namespace {

using namespace RevavaRez;
using TClock = std::chrono::steady_clock;

double Ms(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Report-like lines, some of them starting with the dot that DATA doubles.
std::string Body(size_t size) {
  std::string text;
  for (unsigned line = 0; text.size() < size; ++line)
    text += (line % 16 == 0 ? ".NET frame " : "Call stack line ") + std::to_string(line * 2654435761u) + "\r\n";
  text.resize(size);
  return text;
}

}  // namespace

int main() {
  std::string attachment(4u << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : attachment) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  const std::string body = Body(64u << 10);
  TMailHeader header;
  header.From = "reporter@brx.test";
  header.Subject = "Report";
  header.Recipient = "support@brx.test";
  header.Date = 45000.25;
  header.Ticks = 123456;

  const int rounds = 9;
  std::vector<double> message, encode;
  size_t size = 0, encoded = 0;
  for (int round = 0; round < rounds; ++round) {
    TClock::time_point start = TClock::now();
    const std::string text = SMTPMessageData(header, body, {{"report.bin", attachment.data(), attachment.size()}});
    message.push_back(Ms(start));
    size = text.size();

    start = TClock::now();
    const std::string base64 = Base64Encode(attachment.data(), attachment.size());
    encode.push_back(Ms(start));
    encoded = base64.size();
  }
  std::sort(message.begin(), message.end());
  std::sort(encode.begin(), encode.end());
  const double messageMs = message[rounds / 2], encodeMs = encode[rounds / 2];
  const double ratio = messageMs / encodeMs;
  std::printf("mail text %zu bytes, Base64 %zu bytes (medians of %d rounds)\n", size, encoded, rounds);
  std::printf("%-34s %10.2f ms\n", "SMTP message text (4 MiB + 64 KiB)", messageMs);
  std::printf("%-34s %10.2f ms\n", "Base64Encode (4 MiB)", encodeMs);
  std::printf("ratio message / Base64 %.2f (target <= 2: %s)\n", ratio, ratio <= 2 ? "met" : "NOT met");
  return 0;
}
