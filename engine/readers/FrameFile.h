#pragma once

#include "engine/FitsImage.h"
#include "engine/readers/FitsReader.h"
#include "engine/readers/XisfReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vantorel {

// The single entry for loading a frame file of any kind: XISF and camera RAW files by their names, everything else
// as FITS (whose reader tells plain from tile-compressed images by the header). The static members read a file in
// one go; an opened FrameFile reads the header first and the pixels later from the same open file, so a frame that
// is described before it is measured has its header read once.
//
// Failures are those of the reader the file goes to.
class FrameFile {
public:
    enum class Kind { Fits, Xisf, Raw };

    // The reader a path goes to: ".xisf" in any letter case is XISF, the RAW extensions are RAW, the rest FITS.
    static Kind KindOf(std::string_view path);

    // The full frame (`pooled`: see FitsReader::Read and XisfReader::Read; the RAW reader does not pool).
    static FitsImage Read(const std::string& path, bool pooled = false);
    // Header, analysis width and height; no pixels.
    static FitsImage ReadHeaderOnly(const std::string& path);
    // Pixel count of the analysis plane, or 0 when it cannot tell.
    static std::int64_t PeekPixelCount(const std::string& path);

    // Opens the file and reads its header, as ReadHeaderOnly does. A FITS or XISF file stays open for ReadFrame;
    // LibRaw reads a RAW file's metadata again when it unpacks the mosaic (the black and white levels it then adds
    // to the header are known only after unpacking).
    static FrameFile Open(const std::string& path);

    // What ReadHeaderOnly gives.
    const FitsImage& Header() const noexcept { return m_header; }
    // What Read gives. A FITS or XISF frame shares its header with Header() and reads nothing of it again.
    FitsImage ReadFrame(bool pooled = false);

private:
    FrameFile(std::string path, Kind kind) : m_path(std::move(path)), m_kind(kind) {}

    std::string m_path;
    Kind m_kind;
    FitsImage m_header;
    std::variant<std::monostate, FitsReader::OpenedFile, XisfReader::OpenedFile> m_open;
};

} // namespace vantorel
