#include "../shared/Ex9Fixture.h"

namespace zarn::ex9 {
std::vector<Backend> TestedBackends() { return {Backend::Gl}; }
}  // namespace zarn::ex9
