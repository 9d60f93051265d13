// The tests' process start: only a start that Wine could not set up is
// made again, and not without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessStart.h"

namespace {

TEST(ProcessStart, OnlyASetUpFailureIsStartedAgainAndAtMostSoOften) {
  const std::vector<DWORD> failingSetUp(brx_test::kProcessStartAttempts + 2, ERROR_INTERNAL_ERROR);
  const struct {
    const char* What;
    std::vector<DWORD> Errors;  // of the attempts in turn; 0 starts
    BOOL Result;
    size_t Attempts;
    DWORD LastError;
  } cases[] = {
      {"started at once", {0}, TRUE, 1, 0},
      {"set-up failed once", {ERROR_INTERNAL_ERROR, 0}, TRUE, 2, 0},
      {"no such file", {ERROR_FILE_NOT_FOUND, 0}, FALSE, 1, ERROR_FILE_NOT_FOUND},
      {"set-up failed, denied", {ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED}, FALSE, 2, ERROR_ACCESS_DENIED},
      {"set-up fails every time", failingSetUp, FALSE, size_t(brx_test::kProcessStartAttempts),
       ERROR_INTERNAL_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    size_t attempts = 0;
    SetLastError(0);
    const BOOL result = brx_test::StartAgainWhileSetUpFails([&]() -> BOOL {
      const DWORD error = c.Errors.at(attempts++);
      SetLastError(error);
      return error == 0;
    });
    const DWORD lastError = GetLastError();
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(attempts, c.Attempts);
    EXPECT_EQ(lastError, c.LastError);
  }
}

}  // namespace
