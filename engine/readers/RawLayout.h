#pragma once

#include "engine/readers/LibRawNative.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace vantorel {

// Byte offsets of the fields of LibRaw's libraw_data_t that the RAW reader reads, from the handle's start.
// They are those of the x86-64 builds of one LibRaw release; RawLayout::Verify cross-checks them against the
// library's own accessors before any value is trusted.
struct RawOffsets {
    std::size_t RawHeight;         // sizes.raw_height, uint16
    std::size_t RawWidth;          // sizes.raw_width, uint16
    std::size_t Height;            // sizes.height, uint16
    std::size_t Width;             // sizes.width, uint16
    std::size_t TopMargin;         // sizes.top_margin, uint16
    std::size_t LeftMargin;        // sizes.left_margin, uint16
    std::size_t RawPitch;          // sizes.raw_pitch, uint32, bytes per raw row
    std::size_t CropLeft;          // sizes.raw_inset_crops[0].cleft, uint16
    std::size_t CropTop;           // sizes.raw_inset_crops[0].ctop, uint16
    std::size_t CropWidth;         // sizes.raw_inset_crops[0].cwidth, uint16
    std::size_t CropHeight;        // sizes.raw_inset_crops[0].cheight, uint16
    std::size_t Idata;             // start of libraw_iparams_t
    std::size_t NormalizedMake;    // idata.normalized_make, char[64]
    std::size_t NormalizedModel;   // idata.normalized_model, char[64]
    std::size_t IsFoveon;          // idata.is_foveon, int32
    std::size_t Colors;            // idata.colors, int32
    std::size_t Filters;           // idata.filters, uint32
    std::size_t Cdesc;             // idata.cdesc, char[5]
    std::size_t CameraTemperature; // makernotes.common.CameraTemperature, float
    std::size_t SensorTemperature; // makernotes.common.SensorTemperature, float
    std::size_t Cblack;            // color.cblack[0..3], uint32 each
    std::size_t Black;             // color.black, uint32
    std::size_t Maximum;           // color.maximum, uint32
    std::size_t Other;             // start of libraw_imgother_t
    std::size_t IsoSpeed;          // other.iso_speed, float
    std::size_t Shutter;           // other.shutter, float, seconds
    std::size_t FocalLen;          // other.focal_len, float, millimetres
    std::size_t Timestamp;         // other.timestamp, int64, seconds since 1970
    std::size_t RawImage;          // rawdata.raw_image, pointer to uint16 samples
};

// Reads LibRaw's data structure at the offsets of the loaded release.
class RawLayout {
public:
    static constexpr std::size_t kMakeLength = 64; // normalized_make and normalized_model
    static constexpr std::size_t kCdescLength = 5; // cdesc
    static const RawOffsets kRelease021;
    static const RawOffsets kRelease022;
    static const std::string kMismatchText;

    // The offsets for a version number: 0.22 and later releases use kRelease022, earlier ones kRelease021.
    static const RawOffsets& For(int versionNumber);
    // The offsets of the loaded library (those of 0.21 when none is loaded); chosen once.
    static const RawOffsets& Offsets();

    // None when the fields read at the offsets agree with LibRaw's accessors, else kMismatchText. Checks, stopping
    // at the first mismatch: raw height, raw width, the idata and the other member's addresses and, after
    // unpacking only, the colour maximum and a non-null raw image pointer.
    static std::optional<std::string> Verify(void* handle, bool unpacked);
    static std::optional<std::string> Verify(void* handle, bool unpacked, const RawOffsets& offsets,
                                             const LibRawNative::Functions& api);

    // The NUL-terminated UTF-8 text of at most `capacity` bytes at the offset, trimmed; "" when there is none.
    static std::string Text(const void* handle, std::size_t offset, std::size_t capacity);

    // A value of the machine's byte order at the offset.
    template <typename T>
    static T Read(const void* handle, std::size_t offset) {
        T value;
        std::memcpy(&value, static_cast<const unsigned char*>(handle) + offset, sizeof(T));
        return value;
    }
};

} // namespace vantorel
