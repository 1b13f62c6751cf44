#include "core/pins/SliceIndex.h"

#include "utils/Errors.h"

namespace zarn {

void RaiseEmptySpread() { throw EKError("Division by zero"); }

}  // namespace zarn
