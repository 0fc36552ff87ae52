#include "engine/measure/ReaderFacts.h"

#include "common/Numeric.h"

namespace vantorel::detail {

int AnalysisBinOf(const FitsImage& image) {
    // One plane (NAXIS 2, or NAXIS 3 with a single plane) holding a Bayer mosaic is binned for analysis.
    if (!image.Header)
        return 1;
    const bool bayer = image.Header->Contains("BAYERPAT") || image.Header->Contains("COLORTYP");
    if (!bayer)
        return 1;
    const auto naxis = image.Get({"NAXIS"});
    const auto axes = naxis ? ParseInt32(*naxis) : std::nullopt;
    if (axes == 2)
        return 2;
    if (axes == 3) {
        const auto planes = image.Get({"NAXIS3"});
        if (planes && ParseInt32(*planes) == 1)
            return 2;
    }
    return 1;
}

std::int64_t PeekPixelCountOf(const std::string&) {
    return 0;
}

int HeaderAnalysisBinOf(const std::string&) {
    return 1;
}

} // namespace vantorel::detail
