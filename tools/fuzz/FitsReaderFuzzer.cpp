// Plain FITS through the FITS reader: header-only, pixel count and the full read of one frame file.

#include "FuzzInput.h"
#include "engine/readers/FitsReader.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::InputPath(".fits");
    fuzz::WriteInput(path, data, size);
    (void)FitsReader::PeekPixelCount(path);
    fuzz::Expecting([&] { (void)FitsReader::ReadHeaderOnly(path); });
    fuzz::Expecting([&] { (void)FitsReader::Read(path); });
    return 0;
}
