#include "utils/Random.h"

namespace zarn {

TKRandomGenerator GRandom;

}  // namespace zarn
