/*
 * Holds the byte offsets at which LibRaw's data fields are read straight from its handle, one
 * table per supported release. Offsets picks the table from the loaded library's version, and
 * Verify tests it against the answers of LibRaw's own functions. Verify should pass before values
 * read through the table are relied on, since a wrong offset would yield unrelated bytes without
 * any error.
 */
#include "engine/readers/RawLayout.h"
#include "common/ProductName.h"

#include "common/Numeric.h"

namespace vantorel {

// libraw_data_t of LibRaw 0.21 on x86-64 (checked against the compiler's offsetof with 0.21.4's headers).
const RawOffsets RawLayout::kRelease021{
    .RawHeight = 8,
    .RawWidth = 10,
    .Height = 12,
    .Width = 14,
    .TopMargin = 16,
    .LeftMargin = 18,
    .RawPitch = 24,
    .CropLeft = 174,
    .CropTop = 176,
    .CropWidth = 178,
    .CropHeight = 180,
    .Idata = 192,
    .NormalizedMake = 388,
    .NormalizedModel = 452,
    .IsFoveon = 528,
    .Colors = 532,
    .Filters = 536,
    .Cdesc = 612,
    .CameraTemperature = 4584,
    .SensorTemperature = 4588,
    .Cblack = 136456,
    .Black = 152872,
    .Maximum = 152880,
    .Other = 192432,
    .IsoSpeed = 192432,
    .Shutter = 192436,
    .FocalLen = 192444,
    .Timestamp = 192448,
    .RawImage = 193528,
};

// LibRaw 0.22 grew the maker notes by 208 bytes; everything after them moved by that much.
const RawOffsets RawLayout::kRelease022{
    .RawHeight = 8,
    .RawWidth = 10,
    .Height = 12,
    .Width = 14,
    .TopMargin = 16,
    .LeftMargin = 18,
    .RawPitch = 24,
    .CropLeft = 174,
    .CropTop = 176,
    .CropWidth = 178,
    .CropHeight = 180,
    .Idata = 192,
    .NormalizedMake = 388,
    .NormalizedModel = 452,
    .IsFoveon = 528,
    .Colors = 532,
    .Filters = 536,
    .Cdesc = 612,
    .CameraTemperature = 4792,
    .SensorTemperature = 4796,
    .Cblack = 136664,
    .Black = 153080,
    .Maximum = 153088,
    .Other = 192680,
    .IsoSpeed = 192680,
    .Shutter = 192684,
    .FocalLen = 192692,
    .Timestamp = 192696,
    .RawImage = 193776,
};

const std::string RawLayout::kMismatchText =
    "this LibRaw build lays its data out differently from the one " + std::string(ProductName) + " was made for";

// The shift drops the patch number and leaves major and minor: 0.22.1 is 0x1601 and gives 0x16,
// the 0.22 table; 0.21.4 is 0x1504 and gives 0x15, the 0.21 table. Version 0, meaning no library
// was loaded, also gets the 0.21 table.
const RawOffsets& RawLayout::For(int versionNumber) {
    return (static_cast<unsigned>(versionNumber) >> 8) >= 0x16u ? kRelease022 : kRelease021;
}

const RawOffsets& RawLayout::Offsets() {
    // Chosen once per process. The first call may load the library, because VersionNumber does so
    // on first use.
    static const RawOffsets& offsets = For(LibRawNative::VersionNumber());
    return offsets;
}

std::optional<std::string> RawLayout::Verify(void* handle, bool unpacked) {
    return Verify(handle, unpacked, Offsets(), LibRawNative::Api());
}

// Takes the table and the functions as arguments, so a check can run with others than the
// process-wide ones. The function pointers are called without a null test and must be set.
std::optional<std::string> RawLayout::Verify(void* handle, bool unpacked, const RawOffsets& o,
                                             const LibRawNative::Functions& api) {
    auto* base = static_cast<unsigned char*>(handle);
    // Raw height, raw width and Idata have the same offsets in both tables, so before unpacking it
    // is Other (192432 or 192680) that tells the releases apart. The maximum and the image pointer
    // are compared only once `unpacked` says the mosaic has been decoded.
    const bool matches = Read<std::uint16_t>(handle, o.RawHeight) == api.GetRawHeight(handle) &&
                         Read<std::uint16_t>(handle, o.RawWidth) == api.GetRawWidth(handle) &&
                         api.GetIparams(handle) == base + o.Idata && api.GetImgother(handle) == base + o.Other &&
                         (!unpacked || (Read<std::int32_t>(handle, o.Maximum) == api.GetColorMaximum(handle) &&
                                        Read<const void*>(handle, o.RawImage) != nullptr));
    if (matches)
        return std::nullopt;
    return kMismatchText;
}

std::string RawLayout::Text(const void* handle, std::size_t offset, std::size_t capacity) {
    const char* text = static_cast<const char*>(handle) + offset;
    std::size_t length = 0;
    // The capacity bounds the scan, so a field filled to its last byte without a terminator is not
    // read past its end. The result is a copy and stays valid after the handle is closed.
    while (length < capacity && text[length] != '\0')
        ++length;
    return std::string(TrimAscii(std::string_view(text, length)));
}

} // namespace vantorel
