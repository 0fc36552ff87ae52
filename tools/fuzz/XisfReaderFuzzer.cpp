// XISF through the FITS reader's dispatch: header-only, pixel count and the full read.

#include "FuzzInput.h"
#include "engine/readers/FitsReader.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::InputPath(".xisf");
    fuzz::WriteInput(path, data, size);
    (void)FitsReader::PeekPixelCount(path);
    fuzz::Expecting([&] { (void)FitsReader::ReadHeaderOnly(path); });
    fuzz::Expecting([&] { (void)FitsReader::Read(path); });
    return 0;
}
