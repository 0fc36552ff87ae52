#include "engine/measure/Photometry.h"

namespace vantorel {

void Photometry::Measure(const FitsImage&, std::span<Star>, double) {}

} // namespace vantorel
