// XISF. An input that starts with the XISF signature is read as a whole file through the FITS reader's dispatch.
// Any other input describes an image in its first bytes (geometry, sample format, byte order, storage, codec,
// shuffling, sub-blocks, declared size) and gives the attached data block in the rest, so the block decoding, the
// unshuffling and the sample conversion meet hostile data behind a valid header.

#include "FuzzInput.h"
#include "engine/readers/FrameFile.h"

#include <cstring>
#include <string>

using namespace vantorel;

namespace {

void ReadFile(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::InputPath(".xisf");
    fuzz::WriteInput(path, data, size);
    (void)FrameFile::PeekPixelCount(path);
    fuzz::Expecting([&] { (void)FrameFile::ReadHeaderOnly(path); });
    fuzz::Expecting([&] { (void)FrameFile::Read(path); });
}

void FromBlock(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t ParameterBytes = 8;
    if (size < ParameterBytes)
        return;
    static const char* formats[] = {"UInt8", "UInt16", "UInt32", "UInt64", "Float32", "Float64"};
    static const int sampleBytes[] = {1, 2, 4, 8, 4, 8};
    static const char* codecs[] = {"", "zlib", "lz4", "lz4hc", "zstd"};
    const int width = 1 + data[0] % 40;
    const int height = 1 + data[1] % 40;
    const int channels = 1 + data[2] % 4;
    const int format = data[3] % 6;
    const char* codec = codecs[data[4] % 5];
    const bool shuffle = (data[4] & 0x80) != 0;
    const bool big = (data[5] & 1) != 0;
    const bool normal = (data[5] & 2) != 0;
    const bool subblocks = (data[5] & 4) != 0;
    const bool cfa = (data[5] & 8) != 0;
    const int declaredShift = data[6] % 4; // 0: the image's size, else smaller
    const int split = data[7];

    const std::size_t block = size - ParameterBytes;
    const long long expected = static_cast<long long>(width) * height * channels * sampleBytes[format];
    const long long declared = expected - (declaredShift == 0 ? 0 : expected / (declaredShift + 1));
    std::string attributes = " geometry=\"" + std::to_string(width) + ":" + std::to_string(height) + ":" +
                             std::to_string(channels) + "\" sampleFormat=\"" + formats[format] + "\"";
    if (big)
        attributes += " byteOrder=\"big\"";
    if (normal)
        attributes += " pixelStorage=\"Normal\"";
    if (*codec != '\0') {
        attributes += std::string(" compression=\"") + codec + (shuffle ? "+sh" : "") + ":" + std::to_string(declared) +
                      (shuffle ? ":" + std::to_string(sampleBytes[format]) : "") + "\"";
        if (subblocks) {
            const std::size_t first = block * static_cast<std::size_t>(split) / 255;
            const long long firstOut = declared * split / 255;
            attributes += " subblocks=\"" + std::to_string(first) + "," + std::to_string(firstOut) + ":" +
                          std::to_string(block - first) + "," + std::to_string(declared - firstOut) + "\"";
        }
    }
    const std::string children = cfa ? "<ColorFilterArray pattern=\"GRBG\"/>" : "";
    // The data start right after the header; the position is written with ten digits so it does not move it.
    std::string xml = "<?xml version=\"1.0\"?><xisf version=\"1.0\"><Image" + attributes +
                      " location=\"attachment:0000000000:" + std::to_string(block) + "\">" + children +
                      "</Image></xisf>";
    const std::string position = std::to_string(16 + xml.size());
    xml.replace(xml.find("0000000000") + 10 - position.size(), position.size(), position);

    std::string file = "XISF0100";
    for (int i = 0; i < 4; ++i)
        file.push_back(static_cast<char>(xml.size() >> (8 * i)));
    file.append(4, '\0');
    file += xml;
    file.append(reinterpret_cast<const char*>(data + ParameterBytes), block);
    ReadFile(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 8 && std::memcmp(data, "XISF0100", 8) == 0)
        ReadFile(data, size);
    else
        FromBlock(data, size);
    return 0;
}
