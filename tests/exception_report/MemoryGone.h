#pragma once
// Memory that another thread frees between the library's readability check
// and its read, for as long as the scope lives: the check says yes for every
// range, and the read meets what is really there.
#include "core/FaultGuard.h"

namespace brx_test {

class TMemoryGoneAfterCheck {
 public:
  TMemoryGoneAfterCheck() : FSaved(RevavaRez::ReadCheck) { RevavaRez::ReadCheck = SaysReadable; }
  ~TMemoryGoneAfterCheck() { RevavaRez::ReadCheck = FSaved; }
  TMemoryGoneAfterCheck(const TMemoryGoneAfterCheck&) = delete;
  TMemoryGoneAfterCheck& operator=(const TMemoryGoneAfterCheck&) = delete;

 private:
  static size_t SaysReadable(const void*, size_t wanted) { return wanted; }
  RevavaRez::TReadableLengthCheck FSaved;
};

}  // namespace brx_test
