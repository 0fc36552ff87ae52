/*
 * Derives values from a frame's stored measurements on each call, so they follow later changes to
 * the fields. FwhmArcsec builds on StarFwhm, and Failed makes the result for a frame that could
 * not be read.
 */
#include "engine/FrameResult.h"

#include "common/Numeric.h"

#include <algorithm>

namespace vantorel {

double FrameResult::StarFwhm() const noexcept {
    return PsfFwhm && *PsfFwhm > 0 ? *PsfFwhm : MedianFwhm;
}

std::optional<double> FrameResult::FwhmArcsec() const {
    const double fwhm = StarFwhm();
    if (PixelScale && *PixelScale > 0 && fwhm > 0)
        return RoundHalfEven(fwhm * *PixelScale, 2);
    return std::nullopt;
}

std::optional<double> FrameResult::SkyBrightness() const noexcept {
    if (!SkyRatio && !SkyNoiseRatio)
        return std::nullopt;
    return std::max(SkyRatio.value_or(0.0), SkyNoiseRatio.value_or(0.0));
}

bool FrameResult::IsLightFrame() const noexcept {
    const std::string& type = ImageType ? *ImageType : std::string();
    // An empty or absent type goes on to the Object test; "Light Frame" does too, while "Dark"
    // fails on length alone.
    if (!type.empty() && (type.size() < 5 || !EqualsIgnoreCaseAscii(std::string_view(type).substr(0, 5), "light")))
        return false;
    return !(Object && EqualsIgnoreCaseAscii(*Object, "Snapshot"));
}

FrameResult FrameResult::Failed(std::string path, std::string error) {
    FrameResult result;
    result.Path = std::move(path);
    result.Error = std::move(error);
    return result;
}

} // namespace vantorel
