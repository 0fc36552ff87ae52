#include "engine/measure/Hfr.h"

namespace vantorel {

Hfr::Statistics Hfr::Measure(const FitsImage&, std::span<const Star>, double, double) {
    return {}; // filled in next
}

double Hfr::MeasureStar(const FitsImage&, const Star&, double) {
    return 0;
}

} // namespace vantorel
