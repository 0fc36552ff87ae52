#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FloatArray.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// A loaded frame, handed from a reader to the description and the analysis of one worker.
struct FitsImage {
    // The analysis plane, row-major, Width x Height values in data units (BZERO and BSCALE applied); empty when
    // only the header was read.
    FloatArray Pixels;
    // Header keys and cleaned values; readers of other formats fill it with FITS-style keys. Shared with the
    // FrameResult that describes the frame.
    std::shared_ptr<HeaderDictionary> Header = std::make_shared<HeaderDictionary>();
    // The unbinned Bayer mosaic when the analysis plane is its 2x2 mean.
    std::optional<FloatArray> Mosaic;
    // The three colour planes (red, green, blue in file order) of a three-plane frame.
    std::optional<std::array<FloatArray, 3>> ColourPlanes;
    // Gives pooled pixel memory back; set only when the frame was read into pooled memory. Call it at most once,
    // with this image, after the last use of the pixels: `image.Release(image)`. It takes the pooled array out of
    // the image (a callback cannot keep a pointer to the image itself, which is moved around after the read).
    std::function<void(FitsImage&)> Release;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t MosaicWidth = 0; // width of the unbinned mosaic, 0 when the plane is not binned

    // The value of the first key, in the order given, that is present with a non-empty value.
    std::optional<std::string> Get(std::initializer_list<std::string_view> keys) const;
    // The value Get gives, parsed culture-invariantly; none when it does not parse (later keys are not tried).
    std::optional<double> GetDouble(std::initializer_list<std::string_view> keys) const;
};

} // namespace vantorel
