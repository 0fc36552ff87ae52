#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FitsImage.h"
#include "engine/FloatArray.h"
#include "engine/readers/RawLayout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Reads the Bayer mosaic of a camera RAW file through LibRaw into a FitsImage and builds a FITS-style header from
// the file's metadata and its name. The samples stay as the camera recorded them: no black subtraction, no white
// balance, no demosaicing. Only 2x2 Bayer mosaics of three colours are read; Foveon, monochrome, linear
// (already demosaiced), X-Trans and other sensors are refused.
//
// The mosaic is stored upside down relative to LibRaw's rows (its first row is the bottom row of the image
// area), as FITS frames from capture programs are; the analysis plane is its 2x2 mean.
class RawReader {
public:
    // The part of the raw sensor array that is read: LibRaw's visible area, or its first inset crop when that
    // one lies inside the raw array; width and height even. Raw-array coordinates.
    struct Area {
        std::int32_t Left = 0;
        std::int32_t Top = 0;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
    };

    // True for the extensions .cr2, .cr3, .nef, .nrw, .pef and .dng in any letter case.
    static bool IsRaw(std::string_view path);

    // The frame: with pixels, the 2x2-binned analysis plane, the mosaic and its width; without, only the header
    // and the analysis plane's width and height. Throws the engine's failures with the reason as message.
    static FitsImage Load(const std::string& path, bool withPixels);

    // Width x height of the analysis plane, read without unpacking; 0 when the file cannot be read as RAW.
    static std::int64_t PeekPixelCount(const std::string& path);

    // The header of a frame whose metadata LibRaw holds in `handle`. width and height are the even image area's.
    static std::shared_ptr<HeaderDictionary> Describe(const void* handle, const std::string& path,
                                                      const std::string& make, const std::string& model,
                                                      std::int32_t width, std::int32_t height,
                                                      const std::string& bayerPattern, bool unpacked);
    static std::shared_ptr<HeaderDictionary> Describe(const void* handle, const RawOffsets& offsets,
                                                      const std::string& path, const std::string& make,
                                                      const std::string& model, std::int32_t width, std::int32_t height,
                                                      const std::string& bayerPattern, bool unpacked);

    // The sensor width in millimetres of a known camera body, none for makes whose bodies are not listed.
    static std::optional<double> SensorWidthMm(std::string_view make, std::string_view model);

    // The image area, or none when it is smaller than 16 x 16 or reaches outside the raw array.
    static std::optional<Area> UsableArea(const void* handle, const RawOffsets& offsets);

    // The four colour letters of the flipped mosaic's first two rows (such as RGGB), from LibRaw's filter word.
    static std::string BayerPattern(const void* handle, const RawOffsets& offsets, const Area& area);

    // Copies the area out of the raw samples (rows of `pitch` samples) into the flipped mosaic and bins it 2x2
    // into the analysis plane. Both outputs are resized here.
    static void Extract(const std::uint16_t* raw, std::size_t pitch, const Area& area, FloatArray& mosaic,
                        FloatArray& plane);

    // A number as the header writes it: at most three decimals, no trailing zeros, invariant ("0.###"). A float
    // keeps its 7 significant digits first, a double its 15; halves round away from zero.
    static std::string NumberText(float value);
    static std::string NumberText(double value);
};

} // namespace vantorel
