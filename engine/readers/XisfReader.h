#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FitsImage.h"
#include "engine/FloatArray.h"
#include "engine/readers/ByteStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Loads the first image of a monolithic XISF 1.0 file. The header gets FITS-style keys (from the XISF properties,
// the stored FITS keywords and the image geometry), so that everything after the reader treats the frame like a
// FITS frame. Data may be an attachment, inline (base64 or hex) or embedded, compressed with zlib, LZ4, LZ4HC or
// zstd (optionally byte-shuffled, optionally in sub-blocks), in any of the unsigned integer and floating-point
// sample formats.
class XisfReader {
public:
    // What the Image element of the header says.
    struct ImageInfo {
        std::string SampleFormat;
        std::string DataLocation;
        std::optional<std::string> Compression;
        std::optional<std::string> SubBlocks;
        // The encoded data of an inline or embedded image.
        std::optional<std::string> InlineText;
        // base64 or hex for an embedded block whose Data element names its encoding.
        std::optional<std::string> Encoding;
        HeaderDictionary Header;
        // Sample range of floating-point data; it is mapped onto 0..65535.
        double BoundsLow = 0.0;
        double BoundsHigh = 1.0;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        std::int32_t Channels = 0;
        bool BigEndian = false;
        bool NormalStorage = false; // channels interleaved per pixel; otherwise planar
        bool Bayer = false;         // one channel with a Bayer pattern in the header

        // Bytes per sample of SampleFormat; fails for a format this reader does not read.
        std::int32_t SampleBytes() const;
    };

    // A file whose XML header has been read, kept open for its data block. The header's keys are in Header, shared
    // with every image made from the file; Info.Header is left empty.
    struct OpenedFile {
        std::unique_ptr<FileStream> Stream;
        ImageInfo Info;
        std::shared_ptr<HeaderDictionary> Header;
    };

    // Opens the file and reads its header, nothing more.
    static OpenedFile Open(const std::string& path);
    // What ReadHeaderOnly gives, from an opened file.
    static FitsImage HeaderOnly(const OpenedFile& file);
    // What Read gives, from an opened file: its pixels, sharing the header read by Open.
    static FitsImage ReadFrame(OpenedFile& file, bool pooled = false);

    // The full frame. `pooled` takes the memory of a one-channel frame's plane (the mosaic of a Bayer frame) from
    // FrameBuffers and sets FitsImage::Release to give it back.
    static FitsImage Read(const std::string& path, bool pooled = false);
    // Header, analysis width and height (halved for a Bayer mosaic); no pixels.
    static FitsImage ReadHeaderOnly(const std::string& path);
    // Pixel count of the analysis plane, or 0 when the file cannot be read.
    static std::int64_t PeekPixelCount(const std::string& path) noexcept;

    // Signature and XML header from the start of the stream.
    static ImageInfo ReadHeader(ByteStream& stream);
    // Bytes of a decoded block; new elements are left uninitialised, as every byte is written right after.
    using ByteArray = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

    // The image's sample bytes, decoded, decompressed and unshuffled. Sub-blocks decompress in parallel. Given
    // `shuffledItem`, shuffled bytes are left as they are and their item size is stored there (0: not shuffled).
    static ByteArray ReadBlock(ByteStream& stream, const ImageInfo& info, std::int32_t* shuffledItem = nullptr);
    // Fills the whole output span from one compressed block.
    static void Decompress(std::string_view codec, std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
    // Undoes XISF byte shuffling (byte 0 of every item first, then byte 1 ...), in parallel runs of items.
    static ByteArray Unshuffle(std::span<const std::uint8_t> bytes, std::int32_t itemSize);
    // One channel as Width x Height floats, row-major, converted in parallel runs. Floating-point samples are mapped
    // from the bounds onto 0..65535; integer samples are taken as they are.
    // With `shuffledItem` equal to the sample size, the bytes are still shuffled in items of one sample and are
    // read as they are (0: not shuffled). `pooled` takes the plane's array from FrameBuffers.
    static FloatArray Plane(std::span<const std::uint8_t> bytes, const ImageInfo& info, std::int32_t channel,
                            std::int32_t shuffledItem = 0, bool pooled = false);
    // Removes the single quotes around a FITS keyword value stored in XISF ('Sam''s field' gives Sam's field).
    static std::string Unquote(std::string_view text);
};

} // namespace vantorel
