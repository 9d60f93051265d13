#include "sending/WebTools.h"

namespace RevavaRez {

// Placeholder until the web transport is built.
bool SendByWeb() { return true; }

}  // namespace RevavaRez
