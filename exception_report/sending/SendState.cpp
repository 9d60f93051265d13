#include "sending/SendState.h"

namespace RevavaRez {

TSendState& SendState() {
  static TSendState state;
  return state;
}

}  // namespace RevavaRez
