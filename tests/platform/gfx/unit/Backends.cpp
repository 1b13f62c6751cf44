#include "../shared/Ex9Fixture.h"

namespace zarn::ex9 {
std::vector<Backend> TestedBackends() { return {Backend::Fake}; }
}  // namespace zarn::ex9
