/*
 * Builds XISF files in memory from a small layout description, writes them to a temporary folder
 * and checks what XisfReader and FrameFile make of them. SampleValues draws repeatable samples,
 * BuildXisf turns them into file bytes, and ExpectedPlane works out from the same samples the
 * plane a read must return, so writer and expectation share nothing but the layout and the values.
 * The refusal cases take a built file, patch its header text or its data, and check the kind of
 * failure and often its exact message. Truncation cases cut built files short at many lengths. A
 * last section, compiled when VANTOREL_HAVE_FRAMES is set, compares files from other programs with
 * known sums, rows and FITS twins.
 */
#include "engine/readers/XisfReader.h"

#include "FormatFixtures.h"
#include "common/Errors.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/FrameFile.h"
#include "engine/readers/FrameLayout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

#include <bit>
#include <cmath>
#include <functional>
#include <optional>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// --- Writing XISF 1.0 files -------------------------------------------------------------------------------------

struct XisfFileLayout {
    // The defaults give 7 x 5 x 1 samples of two bytes, a block of 70 bytes. Many refusal cases
    // search the header for texts such as "7:5:1", ":70" and "zlib:70", so a change of these
    // defaults breaks their edits.
    std::string SampleFormat = "UInt16";
    std::int32_t Width = 7;
    std::int32_t Height = 5;
    std::int32_t Channels = 1;
    std::string Location = "attachment"; // attachment, inline:base64, inline:hex, embedded
    // With an empty codec no compression attribute is written and Shuffle has no effect on the
    // data.
    std::string Codec;                   // "", zlib, lz4, lz4hc, zstd
    bool Shuffle = false;
    // Zero still compresses the data as one block but leaves the subblocks attribute out; 1 writes
    // the attribute with a single pair of sizes.
    int SubBlocks = 0; // split the compressed data into this many blocks
    bool BigEndian = false;
    bool Normal = false; // channels interleaved per pixel
    // Text of the form "low:high". When it is unset the file has no bounds attribute and the
    // expected range for float samples is 0 to 1.
    std::optional<std::string> Bounds;
    bool DataElementAttributes = true; // embedded: compression on the Data element (as PixInsight writes it)
    // "hex" writes the block as hex digits and any other value as base64. An empty value also
    // leaves the attribute out, so the reader has to fall back on base64.
    std::string DataEncoding;          // embedded: encoding attribute of the Data element
    bool Prefixed = false;             // elements with a namespace prefix
    // Pasted into the tag as it stands, straight after the last attribute, so it has to begin with
    // a space.
    std::string ImageAttributes;       // more attributes of the Image element
    // Pasted in unchanged, so Prefixed does not reach the elements given here or in RootChildren.
    std::string ImageChildren;         // more elements inside Image
    std::string RootChildren;          // more elements after Image
    // The samples depend on nothing but the layout, so calling SampleValues twice with the same
    // layout gives the same file.
    std::uint32_t Seed = 1;
};

// Any name not listed counts as eight bytes wide. That covers UInt64 and Float64, and also Int16,
// which the SignedSamples case writes to have the reader refuse the format by its name.
std::int32_t SampleBytesOf(const std::string& format) {
    if (format == "UInt8")
        return 1;
    if (format == "UInt16")
        return 2;
    if (format == "UInt32" || format == "Float32")
        return 4;
    return 8;
}

// Sample values of every channel, channel-major, as the doubles they stand for.
std::vector<double> SampleValues(const XisfFileLayout& layout) {
    // The cast of the width makes the whole product size_t arithmetic instead of 32-bit
    // arithmetic.
    const std::size_t count = static_cast<std::size_t>(layout.Width) * layout.Height * layout.Channels;
    // The C++ standard fixes the output of mt19937_64 for a given seed, so the samples are the
    // same on every platform.
    std::mt19937_64 random(layout.Seed);
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t r = random();
        // The branches aim at the ends of each range. In UInt16 every third sample lies near the
        // top (index 0 gives 65535, index 3 gives 65532), where a signed read would turn negative.
        // In UInt32 every fifth is the maximum. UInt64 shifts by 0 to 39 bits to spread the
        // magnitudes; a value too long for a double is rounded here, and PutSample then stores the
        // rounded value, so file and expectation still agree.
        if (layout.SampleFormat == "UInt8")
            values[i] = static_cast<double>(r % 256);
        else if (layout.SampleFormat == "UInt16")
            values[i] = static_cast<double>(i % 3 == 0 ? 65535 - i % 7 : r % 65536);
        else if (layout.SampleFormat == "UInt32")
            values[i] = static_cast<double>(i % 5 == 0 ? 4294967295u : static_cast<std::uint32_t>(r));
        else if (layout.SampleFormat == "UInt64")
            values[i] = static_cast<double>(r >> (r % 40));
        else
            values[i] = static_cast<double>(r % 1025) / 1024.0; // exact in float: 0..1 in steps of 1/1024
    }
    return values;
}

// Turns one value into the bit pattern of its format and appends it in the wanted byte order.
// Floats go through bit_cast, which keeps their IEEE bits; the integer formats are converted by
// value.
void PutSample(Bytes& out, const std::string& format, double value, bool bigEndian) {
    std::uint64_t bits = 0;
    int width = SampleBytesOf(format);
    if (format == "Float32") {
        // The value is narrowed to float first, and its 32 bits then sit in the low half of the
        // 64-bit pattern, with the upper half zero.
        bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    } else if (format == "Float64") {
        bits = std::bit_cast<std::uint64_t>(value);
    } else {
        bits = static_cast<std::uint64_t>(value);
    }
    if (bigEndian)
        PutBigEndian(out, bits, width);
    else
        PutLittleEndian(out, bits, width);
}

// Lays the channel-major values out as the file stores them. Planar storage is the order they
// already have. Interleaved storage gathers sample i of each channel in turn: with 7 x 5 pixels
// and three channels, pixel 2 takes values 2, 37 and 72.
Bytes RawBlock(const XisfFileLayout& layout, const std::vector<double>& values) {
    Bytes raw;
    const std::size_t pixels = static_cast<std::size_t>(layout.Width) * layout.Height;
    if (layout.Normal) {
        for (std::size_t i = 0; i < pixels; ++i)
            for (std::int32_t c = 0; c < layout.Channels; ++c)
                PutSample(raw, layout.SampleFormat, values[static_cast<std::size_t>(c) * pixels + i], layout.BigEndian);
    } else {
        for (double v : values)
            PutSample(raw, layout.SampleFormat, v, layout.BigEndian);
    }
    return raw;
}

// Stores the first byte of every item, then the second byte of every item, and so on. With item 2
// the bytes 1 2 3 4 5 6 9 become 1 3 5 2 4 6 9: three whole items are regrouped and the odd last
// byte stays where it was. The item size must not be zero, as it divides the length.
Bytes Shuffle(const Bytes& raw, std::size_t item) {
    Bytes out(raw.size());
    const std::size_t items = raw.size() / item;
    std::size_t at = 0;
    for (std::size_t j = 0; j < item; ++j)
        for (std::size_t k = 0; k < items; ++k)
            out[at++] = raw[k * item + j];
    // Bytes that do not fill a whole item are copied unchanged to the end. Unshuffle has to treat
    // them the same way.
    std::copy(raw.begin() + static_cast<std::ptrdiff_t>(items * item), raw.end(),
              out.begin() + static_cast<std::ptrdiff_t>(items * item));
    return out;
}

// Packs one block with the named codec; a name it does not know gives an empty result. Each branch
// first makes room for the worst case and then cuts the buffer to the size really written.
Bytes Compress(const std::string& codec, std::span<const std::uint8_t> input) {
    Bytes out;
    if (codec == "zlib") {
        // The variable is both input and output: compress2 reads it as the room available and
        // leaves the compressed length in it, which is why the buffer is resized twice.
        uLongf size = compressBound(static_cast<uLong>(input.size()));
        out.resize(size);
        compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), 6);
        out.resize(size);
    } else if (codec == "lz4" || codec == "lz4hc") {
        out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
        const char* source = reinterpret_cast<const char*>(input.data());
        char* target = reinterpret_cast<char*>(out.data());
        // Both functions write the same raw LZ4 block format, so one decoder reads either. Such a
        // block does not record its decoded size; a reader has to take that from the compression
        // or subblocks attribute.
        const int size =
            codec == "lz4"
                ? LZ4_compress_default(source, target, static_cast<int>(input.size()), static_cast<int>(out.size()))
                : LZ4_compress_HC(source, target, static_cast<int>(input.size()), static_cast<int>(out.size()), 9);
        out.resize(static_cast<std::size_t>(size));
    } else if (codec == "zstd") {
        out.resize(ZSTD_compressBound(input.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), input.data(), input.size(), 3));
    }
    return out;
}

// Turns three bytes at a time into a 24-bit group and then into four characters. Bytes missing
// from the last group count as zero and their characters become '='. 70 bytes make 24 groups, 96
// characters, and end in "==" because the last group holds a single byte.
std::string Base64(std::span<const std::uint8_t> bytes, std::size_t lineLength = 0) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t a = bytes[i];
        const std::uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const std::uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const std::uint32_t group = a << 16 | b << 8 | c;
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    // A line length of zero gives one unbroken string. Otherwise the text is cut into indented
    // lines with a line break before the first, so a reader must skip white space anywhere between
    // the characters. At 64 per line the 96 characters above take two lines.
    if (lineLength == 0)
        return text;
    std::string lines = "\n";
    for (std::size_t i = 0; i < text.size(); i += lineLength)
        lines += "  " + text.substr(i, lineLength) + "\n";
    return lines;
}

// The digit table is lower case up to c and upper case from D, so one block can hold both and the
// decoder has to accept both: the byte 0xAD is written as "aD".
std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A whole file: signature, header length, four zero bytes, the XML header, then attached data.
Bytes XisfFile(const std::string& xml, const Bytes& attachment = {}, std::size_t position = 0) {
    // The first 16 bytes are eight of signature, four of header length and four that stay zero;
    // the XML follows at once.
    Bytes file(16 + xml.size(), 0);
    std::memcpy(file.data(), "XISF0100", 8);
    // The length is stored low byte first: a header of 300 bytes, 0x012C, is written as 2C 01 00
    // 00.
    for (int i = 0; i < 4; ++i)
        file[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(xml.size() >> (8 * i));
    std::memcpy(file.data() + 16, xml.data(), xml.size());
    if (!attachment.empty()) {
        // Fills the gap up to the data with zeros. The position must not lie before the end of the
        // header, because resize would then cut the XML off. Without an attachment the position is
        // not used.
        file.resize(position, 0);
        file.insert(file.end(), attachment.begin(), attachment.end());
    }
    return file;
}

// Writes the root and one Image element whose geometry reads width:height:channels. Location,
// compression and sample attributes arrive ready-made in imageAttributes, because the caller
// decides which element carries them.
std::string Xml(const XisfFileLayout& layout, const std::string& imageAttributes, const std::string& imageContent) {
    // With a prefix, the namespace is bound to x and the root and Image are written as x:xisf and
    // x:Image. A reader that compares whole tag names instead of local names would then find no
    // image.
    const std::string p = layout.Prefixed ? "x:" : "";
    const std::string ns = layout.Prefixed ? "xmlns:x" : "xmlns";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "xisf version=\"1.0\" " + ns +
           "=\"http://www.pixinsight.com/xisf\"><" + p + "Image geometry=\"" + std::to_string(layout.Width) + ":" +
           std::to_string(layout.Height) + ":" + std::to_string(layout.Channels) + "\" sampleFormat=\"" +
           layout.SampleFormat + "\"" + imageAttributes + layout.ImageAttributes + ">" + imageContent +
           layout.ImageChildren + "</" + p + "Image>" + layout.RootChildren + "</" + p + "xisf>";
}

// Makes the complete file. The raw block is shuffled first, as a whole, then cut into sub-blocks,
// and each of these is compressed on its own; a reader has to undo the steps in the opposite
// order. The result is attached, written inline or put in a Data child, depending on Location.
Bytes BuildXisf(const XisfFileLayout& layout, const std::vector<double>& values) {
    Bytes data = RawBlock(layout, values);
    // Taken before compression, since the compression attribute declares the size of the
    // uncompressed data.
    const std::size_t rawSize = data.size();
    const std::int32_t item = SampleBytesOf(layout.SampleFormat);
    std::string compression;
    std::string subblocks;
    if (!layout.Codec.empty()) {
        if (layout.Shuffle)
            data = Shuffle(data, static_cast<std::size_t>(item));
        const int blocks = std::max(layout.SubBlocks, 1);
        Bytes packed;
        // Rounds up so that the given number of chunks covers all the data: 70 bytes in four
        // blocks give 18, 18, 18 and 16.
        const std::size_t chunk =
            (data.size() + static_cast<std::size_t>(blocks) - 1) / static_cast<std::size_t>(blocks);
        for (int b = 0; b < blocks; ++b) {
            // Both ends are held to the data size, as rounding up can use the data up early. Five
            // bytes in four blocks have chunks of two, and the last block runs from 5 to 5 and is
            // empty.
            const std::size_t start = std::min(data.size(), static_cast<std::size_t>(b) * chunk);
            const std::size_t end = std::min(data.size(), start + chunk);
            const Bytes part = Compress(layout.Codec, std::span<const std::uint8_t>(data.data() + start, end - start));
            if (!subblocks.empty())
                subblocks += ":";
            // One entry is "compressed,uncompressed", and entries are joined by colons, so each
            // sub-block can be found and unpacked by itself.
            subblocks += std::to_string(part.size()) + "," + std::to_string(end - start);
            packed.insert(packed.end(), part.begin(), part.end());
        }
        data = packed;
        // For a shuffled default image this gives "zlib+sh:70:2": codec, uncompressed size and
        // item size. Without shuffling the item size is left out.
        compression = layout.Codec + (layout.Shuffle ? "+sh" : "") + ":" + std::to_string(rawSize) +
                      (layout.Shuffle ? ":" + std::to_string(item) : "");
    }
    std::string attributes;
    if (layout.BigEndian)
        attributes += " byteOrder=\"big\"";
    if (layout.Normal)
        attributes += " pixelStorage=\"Normal\"";
    if (layout.Bounds)
        attributes += " bounds=\"" + *layout.Bounds + "\"";
    // Kept apart from the attributes that describe the samples, because an embedded block may
    // carry these on its Data element instead of on Image.
    std::string blockAttributes;
    if (!compression.empty())
        blockAttributes += " compression=\"" + compression + "\"";
    if (layout.SubBlocks > 0)
        blockAttributes += " subblocks=\"" + subblocks + "\"";

    if (layout.Location == "attachment") {
        // The position is written with ten digits so the header length does not depend on it.
        char position[32];
        // The header is first written with ten zeros as the position. Its length is then final,
        // the data position can be worked out from it, and the digits are replaced without moving
        // anything.
        std::string xml = Xml(layout,
                              attributes + blockAttributes +
                                  " location=\"attachment:0000000000:" + std::to_string(data.size()) + "\"",
                              "");
        // At least 64 bytes of padding after the header, so tests can lengthen the header in place.
        const std::size_t at = (16 + xml.size() + 64 + 63) / 64 * 64;
        // The position is the next multiple of 64 that leaves at least 64 bytes free: an XML of
        // 300 bytes ends at 316 and the data starts at 384, while one of 305 bytes ends at 321 and
        // the data starts at 448.
        std::snprintf(position, sizeof position, "%010zu", at);
        xml.replace(xml.find("0000000000"), 10, position);
        return XisfFile(xml, data, at);
    }
    if (layout.Location.starts_with("inline")) {
        // Any inline encoding other than hex gets base64 text. The InlineBase32 case depends on
        // this: its name is refused, so the text under it does not matter.
        const std::string text = layout.Location == "inline:hex" ? Hex(data) : Base64(data, 64);
        return XisfFile(Xml(layout, attributes + blockAttributes + " location=\"" + layout.Location + "\"", text));
    }
    // embedded: the block lives in a Data child.
    const std::string encoding = layout.DataEncoding.empty() ? "" : " encoding=\"" + layout.DataEncoding + "\"";
    const std::string text = layout.DataEncoding == "hex" ? Hex(data) : Base64(data, 64);
    // The Data child needs the same prefix as Image, or it would fall outside the namespace that
    // the prefix stands for.
    const std::string p = layout.Prefixed ? "x:" : "";
    if (layout.DataElementAttributes)
        return XisfFile(Xml(layout, attributes + " location=\"embedded\"",
                            "<" + p + "Data" + blockAttributes + encoding + ">" + text + "</" + p + "Data>"));
    // Here compression and subblocks sit on Image, and Data has nothing but its optional encoding,
    // so the reader has to look in both places.
    return XisfFile(Xml(layout, attributes + blockAttributes + " location=\"embedded\"",
                        "<" + p + "Data" + encoding + ">" + text + "</" + p + "Data>"));
}

// The analysis plane a reader should give for the values: samples converted, luminance of three channels, 2x2
// mean of a Bayer mosaic.
FloatArray ExpectedPlane(const XisfFileLayout& layout, const std::vector<double>& values, bool bayer) {
    const std::size_t pixels = static_cast<std::size_t>(layout.Width) * layout.Height;
    const bool floating = layout.SampleFormat.starts_with("Float");
    // Without a bounds attribute float samples are taken to run from 0 to 1.
    double low = 0, high = 1;
    if (layout.Bounds) {
        const auto colon = layout.Bounds->find(':');
        low = *ParseDouble(layout.Bounds->substr(0, colon));
        high = *ParseDouble(layout.Bounds->substr(colon + 1));
    }
    // Stretches low..high to 0..65535. Bounds of -1:3 give a scale of 16383.75, so a sample of 1
    // becomes 2 x 16383.75 = 32767.5. An empty range such as 2:2 would divide by zero; it gets a
    // scale of 1, and the samples are merely shifted by the low bound.
    const double scale = low < high ? 65535.0 / (high - low) : 1.0;
    auto sample = [&](std::int32_t c, std::size_t i) {
        double v = values[static_cast<std::size_t>(c) * pixels + i];
        // Narrows the value as the file does, so that the expectation starts from the stored
        // sample and not from a more precise one.
        if (layout.SampleFormat == "Float32")
            v = static_cast<double>(static_cast<float>(v));
        // Integer samples go straight to float and ignore the bounds. The conversion can round:
        // the UInt32 maximum 4294967295 becomes 4294967296.
        return static_cast<float>(floating ? (v - low) * scale : v);
    };
    FloatArray plane(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Three channels alone are mixed to luminance; two or four channels give the first
        // channel. The channels are rounded to float before the weights are applied in double and
        // the sum is rounded once more. The planes are compared bit for bit in effect, so the
        // order of these roundings matters.
        if (layout.Channels == 3)
            plane[i] = static_cast<float>(0.2126 * sample(0, i) + 0.7152 * sample(1, i) + 0.0722 * sample(2, i));
        else
            plane[i] = sample(0, i);
    }
    if (!bayer)
        return plane;
    const std::size_t w = static_cast<std::size_t>(layout.Width), h = static_cast<std::size_t>(layout.Height);
    // Integer division drops an odd last column or row: a 9 x 6 mosaic becomes 4 x 3.
    FloatArray binned((w / 2) * (h / 2));
    for (std::size_t y = 0; y < h / 2; ++y)
        for (std::size_t x = 0; x < w / 2; ++x) {
            // Adds the four cells of a 2 x 2 block in float, row by row. Float addition can round,
            // so the order is part of the expected value; four 16-bit samples add up to at most
            // 262140, which float holds exactly.
            float sum = plane[2 * y * w + 2 * x];
            sum += plane[2 * y * w + 2 * x + 1];
            sum += plane[(2 * y + 1) * w + 2 * x];
            sum += plane[(2 * y + 1) * w + 2 * x + 1];
            binned[y * (w / 2) + x] = sum * 0.25f;
        }
    return binned;
}

// Demands equal floats without a tolerance. The size check comes first so that the loop stays
// within both arrays, and the loop stops at the first difference. An ASSERT leaves this function
// alone, so the calling test goes on afterwards.
void ExpectPlane(const FloatArray& actual, const FloatArray& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "at index " << i;
}

template <typename Failure>
void ExpectFailure(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        FAIL() << "no failure, expected: " << message;
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), message);
    } catch (const std::exception& other) {
        FAIL() << "unexpected failure " << FailureText(other) << ", expected: " << message;
    }
}

// Starts from the default layout and applies one change, so a test case can be written as a single
// expression that names just what differs from 7 x 5 UInt16.
XisfFileLayout With(std::function<void(XisfFileLayout&)> change) {
    XisfFileLayout layout;
    change(layout);
    return layout;
}

// --- Reading every layout ----------------------------------------------------------------------------------------

struct LayoutCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and made of
    // letters, digits and underscores.
    std::string Name;
    XisfFileLayout Layout;
};

class XisfLayout : public ::testing::TestWithParam<LayoutCase> {};

// Sends one layout through the whole path: draw samples, build the file, read it, and compare with
// the plane computed directly from the samples. The layouts set neither a colour filter array nor
// a BAYERPAT keyword, so no mosaic may appear and the size must be that of the file.
TEST_P(XisfLayout, ReadGivesTheSamplesOfTheFile) {
    const XisfFileLayout& layout = GetParam().Layout;
    const auto values = SampleValues(layout);
    TempFolder dir;
    const std::string path = dir.File("frame.xisf");
    WriteBytes(path, BuildXisf(layout, values));

    const FitsImage image = XisfReader::Read(path);
    EXPECT_EQ(image.Width, layout.Width);
    EXPECT_EQ(image.Height, layout.Height);
    EXPECT_FALSE(image.Mosaic.has_value());
    EXPECT_FALSE(image.ColourPlanes.has_value());
    ExpectPlane(image.Pixels, ExpectedPlane(layout, values, false));
    // The count is of pixels in the plane, so it does not grow with the number of channels.
    EXPECT_EQ(XisfReader::PeekPixelCount(path), static_cast<std::int64_t>(layout.Width) * layout.Height);

    // A scan's read takes a one-channel plane from the buffer pool and gives it back through Release.
    FitsImage pooled = XisfReader::Read(path, true);
    ExpectPlane(pooled.Pixels, ExpectedPlane(layout, values, false));
    // Two and four channels count as one-channel planes here, since they deliver their first
    // channel. A three-channel image is mixed to luminance and comes without a Release, so the
    // call below has to be guarded.
    EXPECT_EQ(static_cast<bool>(pooled.Release), layout.Channels != 3);
    if (pooled.Release)
        pooled.Release(pooled);
}

// Most entries change one property of the default image, so the name of a failing test points to
// the feature at fault; the later ones combine features that meet in the reader, such as shuffling
// with byte order and storage. The lambda at the end takes the test names from the cases.
INSTANTIATE_TEST_SUITE_P(
    XisfReader, XisfLayout,
    ::testing::Values(
        LayoutCase{"UInt8", With([](auto& s) { s.SampleFormat = "UInt8"; })}, LayoutCase{"UInt16", XisfFileLayout{}},
        LayoutCase{"UInt32", With([](auto& s) { s.SampleFormat = "UInt32"; })},
        LayoutCase{"UInt64", With([](auto& s) { s.SampleFormat = "UInt64"; })},
        LayoutCase{"Float32", With([](auto& s) { s.SampleFormat = "Float32"; })},
        LayoutCase{"Float64", With([](auto& s) { s.SampleFormat = "Float64"; })},
        LayoutCase{"Float32Bounds0To65535", With([](auto& s) { s.SampleFormat = "Float32", s.Bounds = "0:65535"; })},
        LayoutCase{"Float64ShiftedBounds", With([](auto& s) { s.SampleFormat = "Float64", s.Bounds = "-1:3"; })},
        LayoutCase{"Float32EmptyBoundsScaleOne", With([](auto& s) { s.SampleFormat = "Float32", s.Bounds = "2:2"; })},
        LayoutCase{"UInt16IgnoresBounds", With([](auto& s) { s.Bounds = "0:1"; })},
        LayoutCase{"BigEndianUInt16", With([](auto& s) { s.BigEndian = true; })},
        LayoutCase{"BigEndianFloat64", With([](auto& s) { s.SampleFormat = "Float64", s.BigEndian = true; })},
        LayoutCase{"PlanarRgb", With([](auto& s) { s.Channels = 3, s.SampleFormat = "UInt8"; })},
        LayoutCase{"InterleavedRgb", With([](auto& s) { s.Channels = 3, s.Normal = true; })},
        LayoutCase{"InterleavedRgbBigEndianUInt32", With([](auto& s) {
                       // The commas are comma operators that join the assignments into one
                       // statement. Here byte order and channel stride are tested together, so a
                       // mistake in either moves or garbles the samples.
                       s.Channels = 3, s.Normal = true, s.BigEndian = true, s.SampleFormat = "UInt32";
                   })},
        LayoutCase{"TwoChannelsFirstOnly", With([](auto& s) { s.Channels = 2; })},
        LayoutCase{"FourChannelsInterleavedFirstOnly", With([](auto& s) { s.Channels = 4, s.Normal = true; })},
        LayoutCase{"Zlib", With([](auto& s) { s.Codec = "zlib"; })},
        LayoutCase{"ZlibShuffled", With([](auto& s) { s.Codec = "zlib", s.Shuffle = true; })},
        LayoutCase{"Lz4", With([](auto& s) { s.Codec = "lz4"; })},
        LayoutCase{"Lz4hcShuffled",
                   With([](auto& s) { s.Codec = "lz4hc", s.Shuffle = true, s.SampleFormat = "Float32"; })},
        LayoutCase{"Zstd", With([](auto& s) { s.Codec = "zstd", s.SampleFormat = "UInt64"; })},
        LayoutCase{"ZstdShuffledRgb", With([](auto& s) { s.Codec = "zstd", s.Shuffle = true, s.Channels = 3; })},
        LayoutCase{"ZstdShuffledItemSizeOne",
                   With([](auto& s) { s.Codec = "zstd", s.Shuffle = true, s.SampleFormat = "UInt8"; })},
        LayoutCase{"ZlibThreeSubBlocks",
                   With([](auto& s) { s.Codec = "zlib", s.SubBlocks = 3, s.Width = 64, s.Height = 32; })},
        LayoutCase{"Lz4ShuffledSubBlocks", With([](auto& s) { s.Codec = "lz4", s.Shuffle = true, s.SubBlocks = 4; })},
        LayoutCase{"ZstdSubBlocks", With([](auto& s) { s.Codec = "zstd", s.SubBlocks = 2; })},
        // Shuffled samples are converted straight from the shuffled bytes, whatever their order and storage.
        LayoutCase{"ShuffledInterleavedRgbBigEndianUInt32", With([](auto& s) {
                       s.Codec = "zlib", s.Shuffle = true, s.Channels = 3, s.Normal = true, s.BigEndian = true,
                       s.SampleFormat = "UInt32";
                   })},
        LayoutCase{"ShuffledBigEndianFloat64", With([](auto& s) {
                       s.Codec = "lz4", s.Shuffle = true, s.SampleFormat = "Float64", s.BigEndian = true;
                   })},
        // More samples and sub-blocks than one parallel task takes.
        LayoutCase{"LargeShuffledInSubBlocks", With([](auto& s) {
                       // 401 x 333 samples of two bytes are 267066 bytes: six sub-blocks of 38153
                       // and a last one of 38148. The first group of shuffled bytes ends at
                       // 133533, inside the fourth sub-block, so no sub-block can be unshuffled by
                       // itself.
                       s.Codec = "lz4", s.Shuffle = true, s.SubBlocks = 7, s.Width = 401, s.Height = 333;
                   })},
        LayoutCase{"InlineBase64OverSeveralLines", With([](auto& s) { s.Location = "inline:base64", s.Width = 40; })},
        LayoutCase{"InlineHex", With([](auto& s) { s.Location = "inline:hex"; })},
        LayoutCase{"InlineZlibShuffled",
                   With([](auto& s) { s.Location = "inline:base64", s.Codec = "zlib", s.Shuffle = true; })},
        LayoutCase{"Embedded", With([](auto& s) { s.Location = "embedded"; })},
        LayoutCase{"EmbeddedCompressionOnDataElement",
                   With([](auto& s) { s.Location = "embedded", s.Codec = "zlib"; })},
        LayoutCase{"EmbeddedLz4ShuffledOnDataElement", With([](auto& s) {
                       // Names base64 outright, while the plain Embedded case leaves the encoding
                       // out; both must decode alike.
                       s.Location = "embedded", s.Codec = "lz4", s.Shuffle = true, s.DataEncoding = "base64";
                   })},
        LayoutCase{"EmbeddedHexOnDataElement", With([](auto& s) { s.Location = "embedded", s.DataEncoding = "hex"; })},
        LayoutCase{"EmbeddedCompressionOnImageElement",
                   With([](auto& s) { s.Location = "embedded", s.Codec = "zstd", s.DataElementAttributes = false; })},
        LayoutCase{"NamespacePrefixes", With([](auto& s) { s.Prefixed = true, s.Codec = "zlib"; })},
        LayoutCase{"NamespacePrefixesEmbedded",
                   With([](auto& s) { s.Prefixed = true, s.Location = "embedded", s.Codec = "lz4"; })}),
    [](const auto& info) { return info.param.Name; });

TEST(XisfReader, BayerPatternFromTheColourFilterArrayBinsTheMosaic) {
    XisfFileLayout layout;
    layout.Width = 9; // odd: the last column is dropped
    layout.Height = 6;
    layout.ImageChildren = "<ColorFilterArray pattern=\"RGGB\" width=\"2\" height=\"2\"/>";
    const auto values = SampleValues(layout);
    TempFolder dir;
    const std::string path = dir.File("bayer.xisf");
    WriteBytes(path, BuildXisf(layout, values));

    const FitsImage image = XisfReader::Read(path);
    // The pattern of the ColorFilterArray element arrives under the FITS key BAYERPAT, where a
    // stored keyword of that name would also be found.
    EXPECT_EQ(*image.Header->Find("BAYERPAT"), "RGGB");
    EXPECT_EQ(image.Width, 4);
    EXPECT_EQ(image.Height, 3);
    EXPECT_EQ(image.MosaicWidth, 9);
    ASSERT_TRUE(image.Mosaic.has_value());
    // The mosaic keeps the full 9 x 6 samples, odd column included, while Pixels holds the binned
    // 4 x 3 plane.
    ExpectPlane(*image.Mosaic, ExpectedPlane(layout, values, false));
    ExpectPlane(image.Pixels, ExpectedPlane(layout, values, true));
    // The peek already allows for the binning: 4 x 3 = 12, not 9 x 6 = 54.
    EXPECT_EQ(XisfReader::PeekPixelCount(path), 12);
    // A header read reports the binned size as well, so callers see the same dimensions whether or
    // not the pixels are loaded.
    const FitsImage header = XisfReader::ReadHeaderOnly(path);
    EXPECT_EQ(header.Width, 4);
    EXPECT_EQ(header.Height, 3);
    EXPECT_TRUE(header.Pixels.empty());

    // A pattern that is not four characters long does not make a mosaic; neither does a colour image.
    layout.ImageChildren = "<ColorFilterArray pattern=\"RGB\"/>";
    WriteBytes(path, BuildXisf(layout, values));
    // A width of 9 shows that nothing was binned.
    EXPECT_EQ(XisfReader::Read(path).Width, 9);
    // This pattern would be valid once its quotes are removed, so the three channels set next are
    // what must prevent the mosaic.
    layout.ImageChildren = "<FITSKeyword name=\"BAYERPAT\" value=\"'GRBG'\"/>";
    layout.Channels = 3;
    // The samples are drawn again because three channels need 162 values instead of 54.
    WriteBytes(path, BuildXisf(layout, SampleValues(layout)));
    EXPECT_EQ(XisfReader::Read(path).Width, 9);
}

// --- Header -------------------------------------------------------------------------------------------------------

TEST(XisfReader, HeaderFromPropertiesKeywordsAndGeometry) {
    XisfFileLayout layout;
    layout.Channels = 3;
    // The list sets up conflicts and entries that must vanish: an object name as property and as
    // keyword, an empty gain, an unknown property, a nameless keyword, and stored NAXIS1 and
    // BITPIX values that contradict the image. The assertions below say which side wins.
    layout.ImageChildren = "<Property id=\"Observation:Object:Name\" type=\"String\">M 42</Property>"
                           "<Property id=\"Instrument:ExposureTime\" type=\"Float32\" value=\" 300 \"/>"
                           "<Property id=\"Instrument:Filter:Name\" type=\"String\" value=\"Ha\"/>"
                           "<Property id=\"Instrument:Camera:Gain\" type=\"Float32\" value=\"\"/>"
                           "<Property id=\"Unknown:Thing\" value=\"x\"/>"
                           "<FITSKeyword name=\"OBJECT\" value=\"'M 31'\" comment=\"\"/>"
                           "<FITSKeyword name=\" OBSERVER \" value=\"'Sam''s field'\"/>"
                           "<FITSKeyword name=\"HISTORY\" value=\"calibrated\"/>"
                           "<FITSKeyword name=\"COMMENT\" value=\"hello\"/>"
                           "<FITSKeyword name=\"\" value=\"nameless\"/>"
                           "<FITSKeyword name=\"BZERO\" value=\"32768\"/>"
                           "<FITSKeyword name=\"BSCALE\" value=\"1\"/>"
                           "<FITSKeyword name=\"NAXIS1\" value=\"4096\"/>"
                           "<FITSKeyword name=\"BITPIX\" value=\"8\"/>"
                           "<FITSKeyword name=\"CCD-TEMP\" value=\"-10\"/>";
    // Placed after Image. The filter name repeats a property of the image with another value,
    // which shows which level takes priority.
    layout.RootChildren =
        "<Metadata><Property id=\"XISF:CreatorApplication\" type=\"String\">Writer</Property></Metadata>"
        "<Property id=\"Instrument:Filter:Name\" type=\"String\" value=\"OIII\"/>";
    TempFolder dir;
    const std::string path = dir.File("header.xisf");
    WriteBytes(path, BuildXisf(layout, SampleValues(layout)));

    const FitsImage image = XisfReader::ReadHeaderOnly(path);
    const HeaderDictionary& h = *image.Header;
    EXPECT_EQ(*h.Find("OBJECT"), "M 31"); // the FITS keyword wins over the property
    EXPECT_EQ(*h.Find("EXPTIME"), "300"); // trimmed
    EXPECT_EQ(*h.Find("FILTER"), "OIII"); // a root-level property wins over the image's
    // The outer quotes go, the doubled quote inside becomes a single one, and the spaces around
    // the keyword's name are trimmed.
    EXPECT_EQ(*h.Find("OBSERVER"), "Sam's field");
    EXPECT_EQ(*h.Find("CCD-TEMP"), "-10");
    EXPECT_EQ(h.Find("GAIN"), nullptr); // empty values are skipped
    EXPECT_EQ(h.Find("HISTORY"), nullptr);
    EXPECT_EQ(h.Find("COMMENT"), nullptr);
    // The scaling keys must not get through: the samples are taken as stored, and a later user of
    // the header that applied BZERO 32768 would shift them a second time.
    EXPECT_EQ(h.Find("BZERO"), nullptr);
    EXPECT_EQ(h.Find("BSCALE"), nullptr);
    // These values come from geometry and sample format, 7 x 5 x 3 in UInt16, and not from the
    // keywords that claim a width of 4096 and 8 bits.
    EXPECT_EQ(*h.Find("NAXIS"), "3");
    EXPECT_EQ(*h.Find("NAXIS1"), "7");
    EXPECT_EQ(*h.Find("NAXIS2"), "5");
    EXPECT_EQ(*h.Find("NAXIS3"), "3");
    EXPECT_EQ(*h.Find("BITPIX"), "16");
    EXPECT_EQ(image.Width, 7);
    EXPECT_TRUE(image.Pixels.empty());
}

TEST(XisfReader, DerivedKeysReplaceStoredOnes) {
    // BITPIX follows the FITS convention: the number of bits per sample, negative for floating
    // point.
    const std::vector<std::pair<std::string, std::string>> formats{
        {"UInt8", "8"}, {"UInt16", "16"}, {"UInt32", "32"}, {"UInt64", "64"}, {"Float32", "-32"}, {"Float64", "-64"}};
    TempFolder dir;
    for (const auto& [format, bitpix] : formats) {
        XisfFileLayout layout;
        layout.SampleFormat = format;
        // The image has a single channel, so the stored NAXIS3 has to be removed, not merely
        // overwritten; otherwise the header would list a third axis while NAXIS says 2.
        layout.ImageChildren = "<FITSKeyword name=\"NAXIS3\" value=\"3\"/><FITSKeyword name=\"NAXIS\" value=\"3\"/>";
        const std::string path = dir.File(format + ".xisf");
        WriteBytes(path, BuildXisf(layout, SampleValues(layout)));
        const FitsImage image = XisfReader::ReadHeaderOnly(path);
        EXPECT_EQ(*image.Header->Find("BITPIX"), bitpix) << format;
        EXPECT_EQ(*image.Header->Find("NAXIS"), "2") << format;
        EXPECT_EQ(image.Header->Find("NAXIS3"), nullptr) << format;
    }
}

// Shows the order of the steps: trim, strip one pair of outer quotes, turn doubled quotes into
// single ones, and trim what was inside. A quote without a partner is part of the text, so "'" and
// "'open" come back unchanged, while "''" is an empty string.
TEST(XisfReader, Unquote) {
    EXPECT_EQ(XisfReader::Unquote("'M 31'"), "M 31");
    EXPECT_EQ(XisfReader::Unquote("  'Sam''s field'  "), "Sam's field");
    EXPECT_EQ(XisfReader::Unquote("' padded  '"), "padded");
    EXPECT_EQ(XisfReader::Unquote(" 300 "), "300");
    EXPECT_EQ(XisfReader::Unquote("'"), "'");
    EXPECT_EQ(XisfReader::Unquote("''"), "");
    EXPECT_EQ(XisfReader::Unquote("'open"), "'open");
}

TEST(XisfReader, PlaneRefusesSamplesOutsideTheBytes) {
    XisfReader::ImageInfo info;
    info.SampleFormat = "UInt64";
    // With eight-byte samples the planar offset of the last channel is close to 2^31 x 2^31 x 8 =
    // 2^65. In 64 bits that would wrap round and could land inside the 64 bytes, so the range
    // check has to hold without overflowing.
    info.Width = 2147483647;
    info.Height = 1;
    info.Channels = 2147483647;
    const Bytes bytes(64, 0);
    // Planar and interleaved offsets of a far channel lie beyond 64 bits of bytes or beyond the block.
    EXPECT_THROW(XisfReader::Plane(bytes, info, 2147483646), IndexOutOfRangeException);
    info.NormalStorage = true;
    EXPECT_THROW(XisfReader::Plane(bytes, info, 2147483646), IndexOutOfRangeException);
    // 2 x 2 pixels of two channels in UInt64 need exactly 64 bytes. The last sample of channel 1
    // has index 3 x 2 + 1 = 7 and fills bytes 56 to 63, so the full block passes and one of 63
    // bytes does not.
    info.Width = 2;
    info.Height = 2;
    info.Channels = 2;
    EXPECT_EQ(XisfReader::Plane(bytes, info, 1).size(), 4u);
    EXPECT_THROW(XisfReader::Plane(std::span<const std::uint8_t>(bytes.data(), 63), info, 1), IndexOutOfRangeException);
    // Channels count from zero. Channel 2 of this image would end at sample 8, just past the
    // block.
    EXPECT_THROW(XisfReader::Plane(bytes, info, 2), IndexOutOfRangeException);
}

TEST(XisfReader, UnshuffleRestoresItemsAndKeepsTheTail) {
    // Three items of two bytes, first bytes then second bytes, followed by a 9 that belongs to no
    // item.
    const Bytes shuffled{1, 3, 5, 2, 4, 6, 9};
    // Copies the result into a Bytes so that it can be compared with a literal.
    const auto unshuffled = [](const Bytes& bytes, std::int32_t itemSize) {
        const XisfReader::ByteArray result = XisfReader::Unshuffle(bytes, itemSize);
        return Bytes(result.begin(), result.end());
    };
    EXPECT_EQ(unshuffled(shuffled, 2), (Bytes{1, 2, 3, 4, 5, 6, 9}));
    EXPECT_EQ(unshuffled(shuffled, 1), shuffled);
    EXPECT_EQ(unshuffled(shuffled, 8), shuffled); // no whole item: all tail
}

// --- Refusals --------------------------------------------------------------------------------------------------------

struct RefusalCase {
    std::string Name;
    // Called inside the test and not while the cases are registered, so a failed edit fails its
    // own test alone.
    std::function<Bytes()> File;
    FailureKind Kind;
    std::string Message; // empty: any message of that kind
};

class XisfRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Writes the case's file and reads it in full. The failure must be a VantorelError of the stated
// kind; any other exception passes the handler by and is reported by the test framework as a
// failure. The text is compared when the case gives one.
TEST_P(XisfRefusal, FailsWithTheRightKindAndText) {
    const RefusalCase& c = GetParam();
    TempFolder dir;
    const std::string path = dir.File("bad.xisf");
    WriteBytes(path, c.File());
    try {
        XisfReader::Read(path);
        FAIL() << "read a file that should be refused";
    } catch (const VantorelError& failure) {
        EXPECT_EQ(failure.Kind(), c.Kind) << failure.what();
        if (!c.Message.empty()) {
            EXPECT_EQ(std::string(failure.what()), c.Message);
        }
    }
}

// A header around the given Image element (or any XML), without data.
Bytes HeaderOnly(const std::string& body) {
    // Meant for files that must be refused on their header alone, so there is no attachment behind
    // it. The root has no namespace, and the cases expect the reader to get as far as the Image
    // element regardless.
    return XisfFile("<?xml version=\"1.0\"?><xisf version=\"1.0\">" + body + "</xisf>");
}

// Builds a file from the default layout with one change, filled with the samples that belong to
// it.
Bytes Built(std::function<void(XisfFileLayout&)> change) {
    const XisfFileLayout layout = With(std::move(change));
    return BuildXisf(layout, SampleValues(layout));
}

// Replaces the first occurrence of a text in a built file. An edit of the header keeps attached data where it
// was: a shorter header is padded with NUL characters, a longer one takes bytes of the padding after it.
Bytes Edited(const Bytes& file, const std::string& from, const std::string& to) {
    // Puts the header length together from bytes 8 to 11, low byte first. The top byte is widened
    // before its shift, since shifting it by 24 as an int could reach the sign bit.
    const std::size_t length = file[8] | file[9] << 8 | file[10] << 16 | static_cast<std::size_t>(file[11]) << 24;
    std::string header(file.begin() + 16, file.begin() + 16 + static_cast<std::ptrdiff_t>(length));
    Bytes rest(file.begin() + 16 + static_cast<std::ptrdiff_t>(length), file.end());
    const std::size_t at = header.find(from);
    // A text that is not in the header, such as the signature, is looked for in the whole file.
    // The header length is not adjusted on this path. A text found nowhere throws, so a case whose
    // pattern no longer matches cannot pass by accident.
    if (at == std::string::npos) {
        std::string text(file.begin(), file.end());
        const std::size_t where = text.find(from);
        if (where == std::string::npos)
            throw std::runtime_error("no " + from);
        text.replace(where, from.size(), to);
        return Bytes(text.begin(), text.end());
    }
    header.replace(at, from.size(), to);
    // Padding to the old length keeps both the length field and the data position valid. Changing
    // "zlib:70" to "zlib" leaves three NUL characters after the root element.
    if (header.size() < length) {
        header.resize(length, '\0');
    } else if (!rest.empty()) {
        // A longer header takes its extra bytes from the gap before the data: "7:5:1" to
        // "7000:5000:1" uses six of the 64 or more zeros that BuildXisf leaves. The check refuses
        // to eat into bytes that are not zero, which would shift the data. Inline and embedded
        // files have nothing after the header, so it may simply grow.
        const std::size_t grow = header.size() - length;
        if (rest.size() < grow || std::any_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(grow),
                                              [](std::uint8_t b) { return b != 0; }))
            throw std::runtime_error("no room to grow the header");
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(grow));
    }
    // The new bytes start as zero, so the four after the length field need no copy; signature, new
    // length and header are then filled in.
    Bytes result(16 + header.size());
    std::memcpy(result.data(), file.data(), 8);
    for (int i = 0; i < 4; ++i)
        result[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header.size() >> (8 * i));
    std::memcpy(result.data() + 16, header.data(), header.size());
    result.insert(result.end(), rest.begin(), rest.end());
    return result;
}

// The size in the attachment location of a built file.
std::size_t AttachmentSize(const Bytes& file) {
    const std::string text(file.begin(), file.end());
    const std::size_t at = text.find("location=\"attachment:");
    // Starting ten characters on skips location=" and its opening quote, so the quote found is the
    // closing one. The last colon before it separates position and size:
    // "attachment:0000000448:70" gives 70.
    const std::size_t end = text.find('"', at + 10);
    const std::size_t colon = text.rfind(':', end);
    return std::stoul(text.substr(colon + 1, end - colon - 1));
}

// Overwrites the length field and leaves the rest of a good file alone. Negative values are stored
// in two's complement: -200 is written as 38 FF FF FF.
Bytes WithHeaderLength(std::int64_t length) {
    Bytes file = Built([](auto&) {});
    for (int i = 0; i < 4; ++i)
        file[8 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
    return file;
}

// Most cases patch a good file in one place, so that the reader passes all earlier checks and
// fails at the one meant. The last number of a geometry is the channel count, which is why
// "4096:2048" is reported as one dimension and "64:64:32:1" as three. Sizes given in the edits are
// bytes: the default image has 7 x 5 x 2 = 70.
INSTANTIATE_TEST_SUITE_P(
    XisfReader, XisfRefusal,
    ::testing::Values(
        RefusalCase{"OtherVersion", [] { return Edited(Built([](auto&) {}), "XISF0100", "XISF0200"); },
                    FailureKind::InvalidData, "Not an XISF 1.0 file"},
        RefusalCase{"ShorterThanTheSignature",
                    [] {
                        // Four bytes, fewer than the eight of the signature.
                        return Bytes{'X', 'I', 'S', 'F'};
                    },
                    FailureKind::InvalidData, ""},
        RefusalCase{"HeaderLengthZero", [] { return WithHeaderLength(0); }, FailureKind::InvalidData, ""},
        RefusalCase{"HeaderLengthNegative", [] { return WithHeaderLength(-200); }, FailureKind::InvalidData, ""},
        RefusalCase{"HeaderLengthBeyondTheFile", [] { return WithHeaderLength(0x7FFFFFF0); }, FailureKind::InvalidData,
                    "Truncated XISF file"},
        RefusalCase{"NotXml", [] { return XisfFile("<xisf><Image></xisf>"); }, FailureKind::InvalidData, ""},
        RefusalCase{"NoRootElement", [] { return XisfFile("<?xml version=\"1.0\"?><!-- nothing -->"); },
                    FailureKind::InvalidData, "XISF header without a root element"},
        RefusalCase{"NoImage", [] { return HeaderOnly("<Metadata/>"); }, FailureKind::InvalidData,
                    "XISF file without an image"},
        RefusalCase{"NoGeometry", [] { return HeaderOnly("<Image sampleFormat=\"UInt8\" location=\"embedded\"/>"); },
                    FailureKind::InvalidData, "XISF image without a geometry"},
        RefusalCase{"TwoNumberGeometry",
                    [] { return HeaderOnly("<Image geometry=\"4096:2048\" sampleFormat=\"UInt8\"/>"); },
                    FailureKind::NotSupported, "XISF image of 1 dimensions"},
        RefusalCase{"FourNumberGeometry",
                    [] { return HeaderOnly("<Image geometry=\"64:64:32:1\" sampleFormat=\"UInt8\"/>"); },
                    FailureKind::NotSupported, "XISF image of 3 dimensions"},
        RefusalCase{"GeometryNotANumber",
                    [] { return HeaderOnly("<Image geometry=\"a:4:1\" sampleFormat=\"UInt8\"/>"); },
                    FailureKind::MalformedNumber, ""},
        RefusalCase{"ZeroWidth", [] { return HeaderOnly("<Image geometry=\"0:4:1\" sampleFormat=\"UInt8\"/>"); },
                    FailureKind::InvalidData, "XISF image geometry 0:4:1 is not valid"},
        RefusalCase{"NegativeHeight", [] { return HeaderOnly("<Image geometry=\"4:-4:1\" sampleFormat=\"UInt8\"/>"); },
                    FailureKind::InvalidData, "XISF image geometry 4:-4:1 is not valid"},
        RefusalCase{"NoChannels", [] { return HeaderOnly("<Image geometry=\"4:4:0\" sampleFormat=\"UInt8\"/>"); },
                    FailureKind::InvalidData, "XISF image geometry 4:4:0 is not valid"},
        RefusalCase{"SignedSamples", [] { return Built([](auto& s) { s.SampleFormat = "Int16"; }); },
                    FailureKind::NotSupported, "XISF sample format Int16"},
        RefusalCase{"NoSampleFormat", [] { return HeaderOnly("<Image geometry=\"4:4:1\" location=\"embedded\"/>"); },
                    FailureKind::NotSupported, "XISF sample format "},
        RefusalCase{"NoLocation", [] { return HeaderOnly("<Image geometry=\"4:4:1\" sampleFormat=\"UInt8\"/>"); },
                    FailureKind::InvalidData, "XISF image without a location"},
        RefusalCase{"InlineBase32", [] { return Built([](auto& s) { s.Location = "inline:base32"; }); },
                    FailureKind::NotSupported, "XISF inline encoding base32"},
        RefusalCase{
            "UrlLocation",
            [] { return HeaderOnly("<Image geometry=\"4:4:1\" sampleFormat=\"UInt8\" location=\"url(file:/x):5\"/>"); },
            FailureKind::NotSupported, "XISF data location url(file:/x):5"},
        RefusalCase{
            "EmbeddedWithoutData",
            [] { return HeaderOnly("<Image geometry=\"4:4:1\" sampleFormat=\"UInt8\" location=\"embedded\"/>"); },
            FailureKind::NotSupported, "XISF data location embedded"},
        RefusalCase{"AttachmentOneByteShort",
                    [] {
                        // The file still holds all the data, but the declared block of 69 bytes is
                        // one short of the 70 that 35 samples need.
                        Bytes file = Edited(Built([](auto&) {}), ":70\"", ":69\"");
                        return file;
                    },
                    FailureKind::InvalidData, "Truncated XISF data"},
        RefusalCase{"AttachmentBeyondTheFile",
                    [] {
                        Bytes file = Built([](auto&) {});
                        // Here the header is right and the file is short: the declared 70 bytes
                        // end one byte past its end.
                        file.resize(file.size() - 1);
                        return file;
                    },
                    FailureKind::InvalidData, "XISF data block lies outside the file"},
        RefusalCase{"AttachmentAtNegativePosition",
                    [] { return Edited(Built([](auto&) {}), "attachment:0", "attachment:-"); },
                    FailureKind::InvalidData, "XISF data block lies outside the file"},
        RefusalCase{"AttachmentLargerThanTheLimit",
                    [] { return Edited(Built([](auto&) {}), ":70\"", ":3000000000\""); }, FailureKind::NotSupported,
                    "Frame too large"},
        RefusalCase{"ImageLargerThanTheLimit",
                    [] { return Edited(Built([](auto&) {}), "geometry=\"7:5:1\"", "geometry=\"70000:50000:1\""); },
                    FailureKind::NotSupported, "Frame too large"},
        RefusalCase{"HugeGeometryProduct",
                    [] {
                        // The product of the three numbers is near 2^93, so a limit check that
                        // multiplied them in 64 bits would wrap round and might let the image
                        // through.
                        return Edited(Built([](auto&) {}), "geometry=\"7:5:1\"",
                                      "geometry=\"2147483647:2147483647:2147483647\"");
                    },
                    FailureKind::NotSupported, "Frame too large"},
        RefusalCase{"UncompressedSizeBeyondTheLimit",
                    [] { return Edited(Built([](auto& s) { s.Codec = "zlib"; }), "zlib:70", "zlib:7000000000"); },
                    FailureKind::NotSupported, "Frame too large"},
        RefusalCase{"UncompressedSizeLargerThanTheImage",
                    [] { return Edited(Built([](auto& s) { s.Codec = "zlib"; }), "zlib:70", "zlib:700000000"); },
                    FailureKind::InvalidData, "XISF uncompressed size 700000000 does not fit the image of 70 bytes"},
        RefusalCase{"NegativeUncompressedSize",
                    [] { return Edited(Built([](auto& s) { s.Codec = "zlib"; }), "zlib:70", "zlib:-70"); },
                    FailureKind::InvalidData, ""},
        RefusalCase{"CompressionWithoutSize",
                    [] { return Edited(Built([](auto& s) { s.Codec = "zlib"; }), "zlib:70", "zlib"); },
                    FailureKind::IndexOutOfRange, ""},
        RefusalCase{"UnknownCodec", [] { return Edited(Built([](auto& s) { s.Codec = "zlib"; }), "zlib:", "bzip:"); },
                    FailureKind::NotSupported, "XISF compression bzip"},
        RefusalCase{"ZlibStreamEndsEarly",
                    [] {
                        // The stream holds 70 bytes; the (enlarged) image and the declared size ask for 84.
                        return Edited(Edited(Built([](auto& s) { s.Codec = "zlib"; }), "zlib:70", "zlib:84"), "7:5:1",
                                      "7:6:1");
                    },
                    FailureKind::InvalidData, "zlib data in XISF file ends before the block is complete"},
        RefusalCase{"ZlibGarbage",
                    [] {
                        // A damaged zlib stream header: the attached block is the end of the file.
                        Bytes file = Built([](auto& s) { s.Codec = "zlib"; });
                        // The block ends the file, so its first byte lies its own size before the
                        // end. The exclusive or turns the usual zlib start byte 0x78 into 0x2D,
                        // whose low four bits no longer name the deflate method.
                        file[file.size() - AttachmentSize(file)] ^= 0x55;
                        return file;
                    },
                    FailureKind::InvalidData, ""},
        RefusalCase{"ZlibPresetDictionary",
                    [] {
                        // A valid header that asks for a preset dictionary, which no XISF block can come with.
                        Bytes file = Built([](auto& s) { s.Codec = "zlib"; });
                        // The zlib header is two bytes: the second holds the level in its top two
                        // bits, the dictionary flag 0x20, and five check bits.
                        const std::size_t at = file.size() - AttachmentSize(file);
                        unsigned flags = (file[at + 1] & 0xC0u) | 0x20u;
                        // The two header bytes, read as one big-endian number, must be a multiple
                        // of 31. For 0x78 with level bits 0x80 the flags are 0xA0; 0x78A0 leaves
                        // 4, so 27 is added and gives 0xBB. The outer remainder turns 31 into 0
                        // when the number already divides. Without this step the read would fail
                        // on the checksum and not on the dictionary.
                        flags |= (31 - (file[at] * 256u + flags) % 31) % 31;
                        file[at + 1] = static_cast<std::uint8_t>(flags);
                        return file;
                    },
                    FailureKind::InvalidData, "Corrupt zlib data in XISF file"},
        // A block that could never expand to its declared size is refused before the output is allocated.
        RefusalCase{"ZlibClaimsMoreThanItCanHold",
                    [] {
                        // The geometry grows along with the declared size, 7000 x 5000 x 2 =
                        // 70000000 bytes, so the comparison of size and image passes and the limit
                        // on expansion is what refuses the file. Deflate cannot expand by much
                        // more than a factor of 1000.
                        return Edited(Edited(Built([](auto& s) { s.Codec = "zlib"; }), "zlib:70", "zlib:70000000"),
                                      "7:5:1", "7000:5000:1");
                    },
                    FailureKind::InvalidData, "zlib data in XISF file ends before the block is complete"},
        RefusalCase{"Lz4ClaimsMoreThanItCanHold",
                    [] {
                        return Edited(Edited(Built([](auto& s) { s.Codec = "lz4"; }), "lz4:70", "lz4:70000000"),
                                      "7:5:1", "7000:5000:1");
                    },
                    FailureKind::InvalidData, "Corrupt LZ4 data in XISF file"},
        RefusalCase{"ZstdClaimsMoreThanItCanHold",
                    [] {
                        // The image takes 70000 x 5000 x 2 x 2 = 1400000000 bytes, so the declared
                        // 700000000 do fit into it and the block itself has to be found
                        // impossible.
                        return Edited(Edited(Built([](auto& s) { s.Codec = "zstd"; }), "zstd:70", "zstd:700000000"),
                                      "7:5:1", "70000:5000:2");
                    },
                    FailureKind::InvalidData, "Corrupt zstd data in XISF file"},
        RefusalCase{"Lz4DecodesShort",
                    [] { return Edited(Built([](auto& s) { s.Codec = "lz4"; }), "lz4:70", "lz4:68"); },
                    FailureKind::InvalidData, "Corrupt LZ4 data in XISF file"},
        RefusalCase{"Lz4DecodesLessThanDeclared",
                    [] {
                        // 7 x 6 x 2 = 84 matches the declared size, yet the block still decodes to
                        // 70 bytes.
                        return Edited(Edited(Built([](auto& s) { s.Codec = "lz4"; }), "lz4:70", "lz4:84"), "7:5:1",
                                      "7:6:1");
                    },
                    FailureKind::InvalidData, "Corrupt LZ4 data in XISF file"},
        RefusalCase{"ZstdOverflowsItsBlock",
                    [] { return Edited(Built([](auto& s) { s.Codec = "zstd", s.Width = 8; }), "zstd:80", "zstd:70"); },
                    FailureKind::InvalidData, ""},
        RefusalCase{"ZstdDecodesLessThanDeclared",
                    [] {
                        // The same for zstd: 8 x 6 x 2 = 96 bytes are declared and the frame
                        // decodes to 80.
                        return Edited(
                            Edited(Built([](auto& s) { s.Codec = "zstd", s.Width = 8; }), "zstd:80", "zstd:96"),
                            "8:5:1", "8:6:1");
                    },
                    FailureKind::InvalidData, "Corrupt zstd data in XISF file"},
        RefusalCase{"SubBlocksShort",
                    [] {
                        // Two blocks that decode to 50 bytes each, declared as an 80-byte total of a 100-byte image.
                        return Edited(Built([](auto& s) { s.Codec = "zlib", s.SubBlocks = 2, s.Width = 10; }),
                                      "zlib:100", "zlib:80");
                    },
                    FailureKind::InvalidData, "XISF sub-blocks do not add up to the data size"},
        RefusalCase{"SubBlockBeyondTheCompressedData",
                    [] {
                        const XisfFileLayout layout =
                            With([](auto& s) { s.Codec = "lz4", s.SubBlocks = 2, s.Width = 10; });
                        Bytes file = BuildXisf(layout, SampleValues(layout));
                        const std::string text(file.begin(), file.end());
                        // Eleven is the length of subblocks=" so this is where the first number
                        // starts.
                        const std::size_t at = text.find("subblocks=\"") + 11;
                        // Replaces the first compressed size together with its comma and leaves
                        // the uncompressed size alone. The sub-block then claims 9000 bytes, far
                        // more than the attached data of this 100-byte image.
                        return Edited(file, text.substr(at, text.find(',', at) - at + 1), "9000,");
                    },
                    FailureKind::IndexOutOfRange, ""},
        RefusalCase{"SubBlocksDoNotAddUp",
                    [] {
                        // Two blocks of 50 bytes, declared as 110 bytes of a 120-byte image.
                        return Edited(Edited(Built([](auto& s) { s.Codec = "lz4", s.SubBlocks = 2, s.Width = 10; }),
                                             "lz4:100", "lz4:110"),
                                      "10:5:1", "10:6:1");
                    },
                    FailureKind::InvalidData, "XISF sub-blocks do not add up to the data size"},
        RefusalCase{"SubBlockWithoutItsSecondSize",
                    [] { return Edited(Built([](auto& s) { s.Codec = "zlib", s.SubBlocks = 1; }), ",70\"", "\"  "); },
                    FailureKind::IndexOutOfRange, ""},
        RefusalCase{"Base64Damaged",
                    [] { return Edited(Built([](auto& s) { s.Location = "embedded"; }), "<Data>", "<Data>*"); },
                    FailureKind::MalformedNumber, ""},
        RefusalCase{"CompressedPlaneTooShort",
                    [] {
                        // A compressed block may decode to less than the image; the plane then runs out of bytes.
                        const XisfFileLayout layout = With([](auto& s) { s.Codec = "zlib"; });
                        Bytes file = BuildXisf(layout, SampleValues(layout));
                        // The reader accepts the first 60 bytes that the stream yields, so
                        // decompression succeeds and it is the plane, in need of 70, that reports
                        // the failure. The Lz4DecodesShort case shows that LZ4 is stricter about a
                        // size declared too small.
                        return Edited(file, "zlib:70", "zlib:60");
                    },
                    FailureKind::IndexOutOfRange, ""}),
    [](const auto& info) { return info.param.Name; });

TEST(XisfReader, TheFrameFileHandsXisfPathsOver) {
    XisfFileLayout layout;
    layout.Codec = "zstd";
    layout.ImageChildren = "<FITSKeyword name=\"OBJECT\" value=\"'M 101'\"/>";
    const auto values = SampleValues(layout);
    TempFolder dir;
    // The reader is chosen by the file extension without regard to case.
    for (const char* name : {"frame.xisf", "FRAME.XISF", "Frame.Xisf"}) {
        const std::string path = dir.File(name);
        WriteBytes(path, BuildXisf(layout, values));
        ExpectPlane(FrameFile::Read(path).Pixels, ExpectedPlane(layout, values, false));
        const FitsImage header = FrameFile::ReadHeaderOnly(path);
        EXPECT_EQ(*header.Header->Find("OBJECT"), "M 101");
        EXPECT_EQ(header.Width, layout.Width);
        EXPECT_EQ(FrameFile::PeekPixelCount(path), static_cast<std::int64_t>(layout.Width) * layout.Height);
        // Without a mosaic there is no binning, so the factor is 1.
        EXPECT_EQ(FrameLayout::AnalysisBin(header), 1);

        // An opened file reads its data block without reading the header again, even once the name is gone.
        FrameFile opened = FrameFile::Open(path);
        EXPECT_EQ(*opened.Header().Header->Find("OBJECT"), "M 101");
        std::filesystem::remove(path);
        const FitsImage frame = opened.ReadFrame();
        ExpectPlane(frame.Pixels, ExpectedPlane(layout, values, false));
        EXPECT_EQ(frame.Header, opened.Header().Header);
    }
    // A damaged XISF file gives no pixel count; a read names the XISF failure.
    WriteBytes(dir.File("bad.xisf"), WithHeaderLength(0));
    EXPECT_EQ(FrameFile::PeekPixelCount(dir.File("bad.xisf")), 0);
    EXPECT_THROW(FrameFile::Read(dir.File("bad.xisf")), InvalidDataException);
}

// A peek reports damage and a missing file alike as zero pixels and does not throw, while a full
// read of a missing file raises IOException.
TEST(XisfReader, PeekPixelCountIsZeroForAnyDamage) {
    TempFolder dir;
    const std::string path = dir.File("bad.xisf");
    WriteBytes(path, WithHeaderLength(-5));
    EXPECT_EQ(XisfReader::PeekPixelCount(path), 0);
    EXPECT_EQ(XisfReader::PeekPixelCount(dir.File("missing.xisf")), 0);
    EXPECT_THROW(XisfReader::Read(dir.File("missing.xisf")), IOException);
}

// --- Truncated copies --------------------------------------------------------------------------------------------

class XisfTruncation : public ::testing::TestWithParam<LayoutCase> {};

// Cuts a good file at many lengths and expects a VantorelError each time; any other exception also
// fails the check. The complete length is left out, as that file reads well. While the cut lies
// inside the header, the header read must throw and the peek must give zero too. Beyond it the
// header is complete, so the full read alone has to fail.
TEST_P(XisfTruncation, EveryShortCopyFailsCleanly) {
    const XisfFileLayout& layout = GetParam().Layout;
    const Bytes file = BuildXisf(layout, SampleValues(layout));
    // Where the header ends, from the length stored in bytes 8 to 11. Inline and embedded files
    // end right there, so for them the loop visits every length.
    const std::size_t headerEnd =
        16 + (file[8] | file[9] << 8 | file[10] << 16 | static_cast<std::size_t>(file[11]) << 24);
    TempFolder dir;
    const std::string path = dir.File("cut.xisf");
    // Every length over the signature and header, then every third length over the data.
    for (std::size_t length = 0; length < file.size(); length += length < headerEnd ? 1 : 3) {
        WriteBytes(path, std::span<const std::uint8_t>(file.data(), length));
        EXPECT_THROW(XisfReader::Read(path), VantorelError) << length;
        if (length < headerEnd) {
            EXPECT_THROW(XisfReader::ReadHeaderOnly(path), VantorelError) << length;
            EXPECT_EQ(XisfReader::PeekPixelCount(path), 0) << length;
        }
    }
}

// One case for each way the data can run out: plain, zlib, LZ4 sub-blocks and zstd as attachments,
// and blocks that are part of the XML itself.
INSTANTIATE_TEST_SUITE_P(
    XisfReader, XisfTruncation,
    ::testing::Values(LayoutCase{"Attachment", XisfFileLayout{}},
                      LayoutCase{"AttachmentZlibShuffled", With([](auto& s) { s.Codec = "zlib", s.Shuffle = true; })},
                      LayoutCase{"AttachmentLz4SubBlocks", With([](auto& s) { s.Codec = "lz4", s.SubBlocks = 2; })},
                      LayoutCase{"AttachmentZstd", With([](auto& s) { s.Codec = "zstd"; })},
                      LayoutCase{"EmbeddedZlib", With([](auto& s) { s.Location = "embedded", s.Codec = "zlib"; })},
                      LayoutCase{"InlineHex", With([](auto& s) { s.Location = "inline:hex"; })}),
    [](const auto& info) { return info.param.Name; });

// --- Real files written by PixInsight and other programs ------------------------------------------------------

#if VANTOREL_HAVE_FRAMES

std::string Frame(const std::string& relative) {
    return std::string(VANTOREL_FRAMES_DIR) + "/xisf/" + relative;
}

// What is known about one file. The figures are compared exactly, so they must be the float values
// the reader produces and not rounded ones.
struct RealCase {
    std::string Name;
    std::string File;
    std::int32_t Width;
    std::int32_t Height;
    double Sum; // over the analysis plane, in double
    float First;
    float Min;
    float Max;
};

class XisfRealFile : public ::testing::TestWithParam<RealCase> {};

// Checks size, sum, first value and extremes of the plane. Together they notice a wrong scale,
// byte order or channel mix without storing a whole reference image.
TEST_P(XisfRealFile, PixelsMatchTheKnownValues) {
    const RealCase& c = GetParam();
    const FitsImage image = XisfReader::Read(Frame(c.File));
    EXPECT_EQ(image.Width, c.Width);
    EXPECT_EQ(image.Height, c.Height);
    ASSERT_EQ(image.Pixels.size(), static_cast<std::size_t>(c.Width) * c.Height);
    // Summed in double because float keeps 24 significant bits: 255 x 255 pixels of 65535 add up
    // to about 4.26 billion, far beyond the whole numbers a float holds exactly.
    double sum = 0;
    // Reading pixel 0 relies on the size assertion just above, which ends the test if the plane is
    // empty.
    float low = image.Pixels[0], high = image.Pixels[0];
    for (float v : image.Pixels) {
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_EQ(sum, c.Sum);
    EXPECT_EQ(image.Pixels[0], c.First);
    EXPECT_EQ(low, c.Min);
    EXPECT_EQ(high, c.Max);
    EXPECT_EQ(XisfReader::PeekPixelCount(Frame(c.File)), static_cast<std::int64_t>(c.Width) * c.Height);
}

// Repeats the reader's rounding: channels to float, weights in double, result to float. For 255,
// 128 and 64 that is 54.213 + 91.5456 + 4.6208, about 150.379.
float Luminance(double r, double g, double b) {
    return static_cast<float>(0.2126 * static_cast<double>(static_cast<float>(r)) +
                              0.7152 * static_cast<double>(static_cast<float>(g)) +
                              0.0722 * static_cast<double>(static_cast<float>(b)));
}

const float Rgb8 = Luminance(255, 128, 64);
const float Rgb16 = Luminance(65535, 32768, 16384);
// The first value has no exact float and becomes 4294967296 inside Luminance, just as the stored
// sample does when it is read.
const float Rgb32 = Luminance(4294967295.0, 2147483648.0, 1073741824.0);

// Images of one constant value have their sum written as value times pixel count. The two float
// files are 255 x 255 although their names say 256 x 256, and their samples of 1.0 become 65535.
// The two 8 x 10 files share their expected figures, one being plain and the other shuffled LZ4.
INSTANTIATE_TEST_SUITE_P(
    XisfReader, XisfRealFile,
    ::testing::Values(RealCase{"Gray8", "pixinsight-xisfits/xisf-image-gray-256x256-8bits.xisf", 256, 256,
                               255.0 * 65536, 255, 255, 255},
                      RealCase{"Gray16Zlib", "pixinsight-xisfits/xisf-image-gray-256x256-16bits-zlib.xisf", 256, 256,
                               4881627, 74, 63, 86},
                      RealCase{"Gray16ZlibShuffled", "pixinsight-xisfits/xisf-image-gray-256x256-16bits-zlib_sh.xisf",
                               256, 256, 145530848, 1520, 1040, 50624},
                      RealCase{"GrayFloat32", "pixinsight-xisfits/xisf-image-gray-256x256-float-32bits.xisf", 255, 255,
                               65535.0 * 255 * 255, 65535, 65535, 65535},
                      RealCase{"GrayFloat64", "pixinsight-xisfits/xisf-image-gray-256x256-float-64bits.xisf", 255, 255,
                               65535.0 * 255 * 255, 65535, 65535, 65535},
                      RealCase{"Rgb8", "pixinsight-xisfits/xisf-image-rgb-256x256-8bits.xisf", 256, 256,
                               double(Rgb8) * 65536, Rgb8, Rgb8, Rgb8},
                      RealCase{"Rgb16", "pixinsight-xisfits/xisf-image-rgb-256x256-16bits.xisf", 256, 256,
                               double(Rgb16) * 65536, Rgb16, Rgb16, Rgb16},
                      RealCase{"Rgb32", "pixinsight-xisfits/xisf-image-rgb-256x256-32bits.xisf", 256, 256,
                               double(Rgb32) * 65536, Rgb32, Rgb32, Rgb32},
                      // Embedded blocks whose compression sits on the Data element.
                      RealCase{"EmbeddedZlib", "pixinsight-xisfits/xisf-image-rgb-256x256-8bits-compressed.xisf", 256,
                               256, 255.0 * 65536, 255, 255, 255},
                      RealCase{"ExiftoolSample", "pixinsight-exiftool/XISF.xisf", 256, 256, 255.0 * 65536, 255, 255,
                               255},
                      RealCase{"Embedded8x10", "pixinsight-libxisf-tests/test.xisf", 8, 10, 390, 5, 0, 9},
                      RealCase{"EmbeddedLz4Shuffled", "pixinsight-libxisf-tests/test_lz4.xisf", 8, 10, 390, 5, 0, 9},
                      RealCase{"GraxpertMono16", "graxpert-pyxisf/mono_16bit.xisf", 6, 5, 352584, 0, 0, 49151}),
    [](const auto& info) { return info.param.Name; });

TEST(XisfReader, RealFileHeadersAndChannels) {
    // libxisf's test image: the INDI keywords arrive, the scaling keys do not (the samples are taken as stored).
    const FitsImage indi = XisfReader::ReadHeaderOnly(Frame("pixinsight-libxisf-tests/test_lz4.xisf"));
    EXPECT_EQ(*indi.Header->Find("INSTRUME"), "CCD Simulator");
    EXPECT_EQ(*indi.Header->Find("DATE-OBS"), "2023-01-25T16:26:06.994");
    EXPECT_EQ(*indi.Header->Find("FILTER"), "Red");
    EXPECT_EQ(indi.Header->Find("BZERO"), nullptr);
    const FitsImage lz4 = XisfReader::Read(Frame("pixinsight-libxisf-tests/test_lz4.xisf"));
    // The image is eight pixels wide, so the first eight values are its first row.
    const std::vector<float> firstRow{5, 7, 4, 2, 1, 1, 1, 5};
    EXPECT_EQ(std::vector<float>(lz4.Pixels.begin(), lz4.Pixels.begin() + 8), firstRow);

    // GraXpert's colour files: the channel sums of the manifest, and a float file's first row.
    FileStream colour(Frame("graxpert-pyxisf/color_16bit.xisf"));
    // Goes through header, block and plane one by one, because Read would mix the three channels
    // into luminance and their own values could no longer be checked. The info from ReadHeader
    // tells ReadBlock where the data is and Plane how it is laid out.
    const auto info = XisfReader::ReadHeader(colour);
    const auto bytes = XisfReader::ReadBlock(colour, info);
    double sum = 0;
    for (int c = 0; c < 3; ++c)
        for (float v : XisfReader::Plane(bytes, info, c))
            sum += v;
    EXPECT_EQ(sum, 1159982.0);
    const FitsImage mono = XisfReader::Read(Frame("graxpert-pyxisf/mono_32bit.xisf"));
    // Six pixels make a row. Float samples are stretched from 0..1 to 0..65535, so 0.5 gives
    // 32767.5 and 0.25 gives 16383.75, both exact in float.
    const std::vector<float> row{0, 0.5f * 65535, 0, 0.25f * 65535, 0, 0.25f * 65535};
    EXPECT_EQ(std::vector<float>(mono.Pixels.begin(), mono.Pixels.begin() + 6), row);
}

TEST(XisfReader, GraxpertFilesEqualTheirFitsTwins) {
    // The UInt16 files hold the FITS twins' values (BZERO 32768 there); the colour frames become the same luminance.
    for (const char* name : {"mono_16bit", "color_16bit"}) {
        // The two files of a pair share a name and differ in the extension, which also decides the
        // reader that FrameFile picks.
        const std::string stem = std::string(VANTOREL_FRAMES_DIR) + "/xisf/graxpert-pyxisf/" + name;
        const FitsImage xisf = FrameFile::Read(stem + ".xisf");
        const FitsImage fits = FrameFile::Read(stem + ".fits");
        EXPECT_EQ(xisf.Width, fits.Width) << name;
        EXPECT_EQ(xisf.Height, fits.Height) << name;
        // Compares the planes as a whole, so a mismatch gives one short message instead of
        // printing both.
        EXPECT_TRUE(xisf.Pixels == fits.Pixels) << name;
    }
    // Float samples in 0..1 become 0..65535.
    const std::string stem = std::string(VANTOREL_FRAMES_DIR) + "/xisf/graxpert-pyxisf/mono_32bit";
    // The FITS twin keeps its samples in 0..1 while the XISF read stretches them, so the two
    // planes differ by the factor 65535.
    const FitsImage xisf = FrameFile::Read(stem + ".xisf");
    const FitsImage fits = FrameFile::Read(stem + ".fits");
    ASSERT_EQ(xisf.Pixels.size(), fits.Pixels.size());
    // The product is formed in double and rounded to float once, the same way as the reader
    // scales, which is what allows an exact comparison. The size assertion above keeps the index
    // valid for both planes.
    for (std::size_t i = 0; i < fits.Pixels.size(); ++i)
        EXPECT_EQ(xisf.Pixels[i], static_cast<float>(static_cast<double>(fits.Pixels[i]) * 65535.0)) << i;
}

#endif

} // namespace
