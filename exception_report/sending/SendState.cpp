#include "sending/SendState.h"

namespace RevavaRez {

// Never destroyed: a background send may first reach it while the program
// ends, when registering a destructor would wait for the end itself.
TSendState& SendState() {
  static auto* state = new TSendState();
  return *state;
}

}  // namespace RevavaRez
