#pragma once
// Exception objects of the shapes a report has to read right: the exception
// root behind two other bases, and a what() that points anywhere.
#include <exception>
#include <stdexcept>

namespace brx_test {

struct Left {
  virtual ~Left() = default;
};
struct Right {
  virtual ~Right() = default;
};
struct EBoth : Left, Right, std::runtime_error {
  explicit EBoth(const char* message = "both") : std::runtime_error(message) {}
};

class EPointed : public std::exception {
 public:
  explicit EPointed(const char* text) : FText(text) {}
  const char* what() const noexcept override { return FText; }

 private:
  const char* FText;
};

}  // namespace brx_test
