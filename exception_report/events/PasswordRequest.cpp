/*
 * Converts a password between std::string and the 256-byte short string that password handlers
 * take: a length byte, then the characters. RequestModulePassword prefers a module's extended
 * export and falls back to the plain one. RequestLocalPassword uses LocalPasswordRequest, which
 * starts as LocalPasswordSinks and forwards to this module's dispatched sinks. Both run the
 * handler on the faulting thread through AskWithShortString, so the buffer's length byte is the
 * only limit on what comes back.
 */
#include "events/PasswordRequest.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/FaultingThread.h"
#include "events/EventChain.h"
#include "events/EventSinks.h"

namespace RevavaRez {

namespace {

// The exception being reported; none outside the processing.
TVezavuExceptionRecord* CurrentRecord() { return CurrentExceptionRecord(); }

}  // namespace

void __stdcall LocalPasswordSinks(TVezavuExceptionRecord* record, unsigned char* password, int32_t maxLength) {
  if (password == nullptr) return;
  // Clamps the caller's maximum, so -5 becomes 0 and 300 becomes 255; the incoming text is still
  // read in full from its length byte.
  const int32_t limit = std::min(std::max(maxLength, int32_t(0)), kMaxPasswordLength);
  std::string text(reinterpret_cast<const char*>(password + 1), password[0]);
  DispatchPasswordRequest(record, text, limit);
  // Cuts the sinks' answer to the limit: 300 characters with a limit of 255 write a length byte of
  // 255 and 255 characters.
  const size_t length = std::min(text.size(), static_cast<size_t>(limit));
  password[0] = static_cast<unsigned char>(length);
  std::memcpy(password + 1, text.data(), length);
}

namespace {

// Runs the question with the current password in a short string and takes
// back what it left there.
std::string AskWithShortString(const std::string& current, const std::function<void(unsigned char*)>& ask) {
  unsigned char buffer[kMaxPasswordLength + 1] = {};
  // A current password longer than 255 characters is cut to 255, since the length must fit in
  // buffer[0].
  const size_t length = current.size() < static_cast<size_t>(kMaxPasswordLength) ? current.size()
                                                                                 : static_cast<size_t>(kMaxPasswordLength);
  buffer[0] = static_cast<unsigned char>(length);
  std::memcpy(buffer + 1, current.data(), length);
  // The handler may rewrite the buffer in place; the answer is whatever length and characters it
  // left there.
  RunInFaultingThread([&] { ask(buffer); });
  return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
}

}  // namespace

TPasswordRequestEventEx LocalPasswordRequest = LocalPasswordSinks;

std::string RequestModulePassword(HMODULE module, const std::string& current) {
  if (module == nullptr) return current;
  if (auto ex = reinterpret_cast<TPasswordRequestEventEx>(
          reinterpret_cast<void*>(GetProcAddress(module, kPasswordRequestEventEx))))
    return AskWithShortString(current, [ex](unsigned char* p) { ex(CurrentRecord(), p, kMaxPasswordLength); });
  if (auto plain = reinterpret_cast<TPasswordRequestEvent>(
          reinterpret_cast<void*>(GetProcAddress(module, kPasswordRequestEvent))))
    return AskWithShortString(current, [plain](unsigned char* p) { plain(p, kMaxPasswordLength); });
  return current;
}

std::string RequestLocalPassword(const std::string& current) {
  TPasswordRequestEventEx handler = LocalPasswordRequest;
  if (handler == nullptr) return current;
  return AskWithShortString(current, [handler](unsigned char* p) { handler(CurrentRecord(), p, kMaxPasswordLength); });
}

}  // namespace RevavaRez
