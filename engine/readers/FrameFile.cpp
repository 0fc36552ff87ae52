/*
 * Sends a path to one of three readers, chosen by its name alone. Read, ReadHeaderOnly and
 * PeekPixelCount choose anew on each call and keep nothing. Open stores the reader's opened file
 * in m_open and the header in m_header, and ReadFrame then goes by what m_open holds, so it needs
 * no second look at the name.
 */
#include "engine/readers/FrameFile.h"

#include "common/HeaderDictionary.h"
#include "engine/readers/RawReader.h"

namespace vantorel {

FrameFile::Kind FrameFile::KindOf(std::string_view path) {
    // The length test must come first: for a shorter path size() - 5 would wrap around and substr
    // would throw.
    if (path.size() >= 5 && EqualsIgnoreCaseAscii(path.substr(path.size() - 5), ".xisf"))
        return Kind::Xisf;
    if (RawReader::IsRaw(path))
        return Kind::Raw;
    return Kind::Fits;
}

FitsImage FrameFile::Read(const std::string& path, bool pooled) {
    switch (KindOf(path)) {
    case Kind::Xisf:
        return XisfReader::Read(path, pooled);
    case Kind::Raw:
        // The flag asks for the pixels as well; the header-only calls pass false.
        return RawReader::Load(path, true);
    case Kind::Fits:
        break;
    }
    return FitsReader::Read(path, pooled);
}

FitsImage FrameFile::ReadHeaderOnly(const std::string& path) {
    switch (KindOf(path)) {
    case Kind::Xisf:
        return XisfReader::ReadHeaderOnly(path);
    case Kind::Raw:
        return RawReader::Load(path, false);
    case Kind::Fits:
        break;
    }
    return FitsReader::ReadHeaderOnly(path);
}

std::int64_t FrameFile::PeekPixelCount(const std::string& path) {
    switch (KindOf(path)) {
    case Kind::Xisf:
        return XisfReader::PeekPixelCount(path);
    case Kind::Raw:
        return RawReader::PeekPixelCount(path);
    case Kind::Fits:
        break;
    }
    return FitsReader::PeekPixelCount(path);
}

FrameFile FrameFile::Open(const std::string& path) {
    FrameFile file(path, KindOf(path));
    switch (file.m_kind) {
    case Kind::Xisf: {
        // The opened file is put in its final place first, so the header is taken from the same
        // object that ReadFrame later reads the pixels from.
        XisfReader::OpenedFile& opened = file.m_open.emplace<XisfReader::OpenedFile>(XisfReader::Open(path));
        file.m_header = XisfReader::HeaderOnly(opened);
        break;
    }
    case Kind::Raw:
        file.m_header = RawReader::Load(path, false);
        break;
    case Kind::Fits: {
        FitsReader::OpenedFile& opened = file.m_open.emplace<FitsReader::OpenedFile>(FitsReader::Open(path));
        file.m_header = FitsReader::HeaderOnly(opened);
        break;
    }
    }
    return file;
}

FitsImage FrameFile::ReadFrame(bool pooled) {
    if (auto* fits = std::get_if<FitsReader::OpenedFile>(&m_open))
        return FitsReader::ReadFrame(*fits, pooled);
    if (auto* xisf = std::get_if<XisfReader::OpenedFile>(&m_open))
        return XisfReader::ReadFrame(*xisf, pooled);
    // Reached when m_open holds no opened file, which is how Open leaves it for RAW. The path is
    // loaded from the start and `pooled` has no effect.
    return RawReader::Load(m_path, true);
}

} // namespace vantorel
