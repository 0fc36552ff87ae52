/*
 * Turns an XISF file into a float image with a FITS-style header. ReadHeader parses the signature
 * and the XML into an ImageInfo, and that record steers the later steps: ReadBlock fetches the
 * data block and decompresses it, Plane converts one channel to floats, and ReadFrame mixes three
 * channels into one plane or bins a Bayer mosaic. Byte shuffling may be left in place by
 * ReadBlock, so the bytes and the shuffled item size have to travel together until Plane or
 * Unshuffle undoes it. Damaged sizes are refused before the output they describe is allocated, and
 * the heavy loops run in parallel on ranges that do not overlap.
 */
#include "engine/readers/XisfReader.h"
#include "engine/readers/ReaderLimits.h"

#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/FrameBuffers.h"
#include "engine/readers/FrameLayout.h"

#include <libdeflate.h>
#include <lz4.h>
#include <pugixml.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace vantorel {
namespace {

// Eight signature bytes, four bytes of header length and four more bytes that are read past
// without being examined.
constexpr std::size_t SignatureBytes = 16;
// This and the next constant are grain sizes: a range no longer than this is not split into
// further tasks, so small images avoid the cost of scheduling.
constexpr std::size_t ItemsPerTask = 1 << 16;    // items per parallel task of the unshuffling
constexpr std::int64_t SamplesPerTask = 1 << 16; // samples per parallel task of the conversion to floats

// XISF properties that carry a FITS header fact; values are copied as their text, without unit conversion.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> PropertyKeys{{
    {"Observation:Time:Start", "DATE-OBS"},
    {"Observation:Object:Name", "OBJECT"},
    {"Instrument:ExposureTime", "EXPTIME"},
    {"Instrument:Filter:Name", "FILTER"},
    {"Instrument:Camera:Name", "INSTRUME"},
    {"Instrument:Camera:Gain", "GAIN"},
    {"Instrument:Camera:XBinning", "XBINNING"},
    {"Instrument:Sensor:Temperature", "CCD-TEMP"},
    {"Instrument:Telescope:Name", "TELESCOP"},
    {"Instrument:Telescope:FocalLength", "FOCALLEN"},
    {"Instrument:Sensor:XPixelSize", "XPIXSZ"},
}};

// Empty parts are kept, so "a::b" gives three parts and an empty text gives one empty part; the
// result therefore has at least one element and callers may use parts[0] unchecked. The parts are
// views into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Element and attribute names are matched without their namespace prefix.
std::string_view LocalName(const char* name) {
    // The last colon counts, so "xisf:Image" and "Image" both match "Image".
    std::string_view text(name);
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// Looks at direct children and takes the first match in document order. When there is none the
// returned node is null and tests false.
pugi::xml_node FirstChild(pugi::xml_node parent, std::string_view localName) {
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && LocalName(child.name()) == localName)
            return child;
    return {};
}

// An absent attribute gives nullopt while an empty one gives an empty string, a difference the
// callers' defaults rely on. The value is copied, so it stays valid after the document is gone.
std::optional<std::string> Attribute(pugi::xml_node node, std::string_view localName) {
    for (pugi::xml_attribute attribute : node.attributes())
        if (LocalName(attribute.name()) == localName)
            return std::string(attribute.value());
    return std::nullopt;
}

// The text of the node's own text and CDATA children, in document order.
std::string OwnText(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

// The text of every text and CDATA node below the node, in document order (walked without recursion).
std::string AllText(pugi::xml_node node) {
    std::string text;
    pugi::xml_node current = node.first_child();
    // A childless start node makes current null at once, and the result is empty.
    while (current && current != node) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata)
            text += current.value();
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        // With no children left to enter, the walk climbs until an ancestor has a next sibling.
        // Stopping at the start node keeps it from running on into that node's own siblings.
        while (current != node && !current.next_sibling())
            current = current.parent();
        if (current != node)
            current = current.next_sibling();
    }
    return text;
}

// Returns the number or throws; the second argument names the field in the message. Text that does
// not parse is never replaced by a default.
std::int32_t ParseInt32Or(std::string_view text, const char* what) {
    if (auto value = ParseInt32(text))
        return *value;
    throw FormatException(std::string("XISF ") + what + " is not a 32-bit integer: '" + std::string(text) + "'");
}

std::int64_t ParseInt64Or(std::string_view text, const char* what) {
    if (auto value = ParseInt64(text))
        return *value;
    throw FormatException(std::string("XISF ") + what + " is not a 64-bit integer: '" + std::string(text) + "'");
}

// Gives the 6-bit value of a Base64 character, or -1 for anything else, '=' included; DecodeBase64
// handles padding before it asks here.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard Base64; white space between the characters (line breaks of inline data) is skipped.
std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // Four characters make three bytes, so this covers the whole result; white space in the text
    // merely makes the reservation larger than needed.
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int inGroup = 0;
    int padding = 0;
    for (char c : text) {
        if (IsAsciiSpace(c))
            continue;
        if (c == '=') {
            ++padding;
            // Padding can only follow two or three characters of a group: one character holds 6
            // bits, too few for a byte. "TQ==" passes, while "T===" fails on inGroup < 2 and
            // "TWE==" fails because 3 + 2 exceeds 4.
            if (padding > 2 || inGroup + padding > 4 || inGroup < 2)
                throw FormatException("Invalid Base64 text in XISF data");
            continue;
        }
        const int value = Base64Value(c);
        // A data character after '=' is refused, so padding can only end the text and two padded
        // texts cannot be joined.
        if (value < 0 || padding > 0)
            throw FormatException("Invalid Base64 text in XISF data");
        // Each character shifts in 6 bits, so four of them fill 24 bits. "TWFu" has the values 19,
        // 22, 5 and 46, which make 0x4D616E, written as the bytes 77, 97 and 110.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++inGroup == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            inGroup = 0;
        }
    }
    if (padding > 0) {
        // The padding must complete the group: "TQ=" passes the checks in the loop but is refused
        // here, since 2 + 1 is not 4.
        if (inGroup + padding != 4)
            throw FormatException("Invalid Base64 text in XISF data");
        // Two characters hold 12 bits, of which the lowest 4 are filler: "TQ==" gives 19 * 64 + 16
        // = 1232, and 1232 >> 4 is 77. Three characters hold 18 bits, which give two bytes and 2
        // bits of filler.
        if (inGroup == 2) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 4));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(group >> 10));
            bytes.push_back(static_cast<std::uint8_t>(group >> 2));
        }
    } else if (inGroup != 0) {
        // Characters left over without padding are refused, as unpadded Base64 is not accepted.
        throw FormatException("Invalid Base64 text in XISF data");
    }
    return bytes;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Pairs of hexadecimal digits in either letter case; white space between them is skipped.
std::vector<std::uint8_t> DecodeHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Holds the first digit of a pair until its partner arrives; -1 means that no digit is
    // waiting.
    int high = -1;
    for (char c : text) {
        if (IsAsciiSpace(c))
            continue;
        const int value = HexValue(c);
        if (value < 0)
            throw FormatException("Invalid hexadecimal text in XISF data");
        if (high < 0) {
            high = value;
        } else {
            // For example "4d" gives 4 * 16 + 13 = 77.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    // An odd number of digits leaves half a byte, which is refused.
    if (high >= 0)
        throw FormatException("Invalid hexadecimal text in XISF data");
    return bytes;
}

// Turns the stream's false on a short read into an exception, so callers need not test a result.
// The count is cast to an unsigned size and must not be negative.
void ReadExactly(ByteStream& stream, void* target, std::int64_t count) {
    if (!stream.ReadExactly(std::span(static_cast<std::byte*>(target), static_cast<std::size_t>(count))))
        throw InvalidDataException("Truncated XISF file");
}

// One sample from its bytes in the machine's order: integers are taken as they are, floating-point values are
// mapped from the bounds onto 0..65535.
template <typename Sample>
inline float SampleValue(const std::uint8_t* raw, double low, double scale) {
    Sample value;
    // The bytes may start at any address, so they are copied into the sample; reading them through
    // a Sample pointer could break alignment and aliasing rules.
    std::memcpy(&value, raw, sizeof(Sample));
    // The bounds apply to floating-point samples alone: with low 0 and scale 65535, 0.5 becomes
    // 32767.5. Integers ignore both arguments, and those above 2^24 may be rounded, since a float
    // keeps 24 significant bits: 16777217 becomes 16777216.
    if constexpr (std::is_floating_point_v<Sample>)
        return static_cast<float>((static_cast<double>(value) - low) * scale);
    else
        return static_cast<float>(value);
}

// `count` samples `step` bytes apart into floats, their bytes reversed first when `swap` is set.
template <typename Sample>
void ConvertSamples(const std::uint8_t* source, std::int64_t step, bool swap, float* target, std::int64_t count,
                    double low, double scale) {
    if (step == static_cast<std::int64_t>(sizeof(Sample)) && !swap) {
        // Packed samples in the machine's order (one channel, little-endian): a plain loop the compiler vectorises.
        for (std::int64_t i = 0; i < count; ++i)
            target[i] = SampleValue<Sample>(source + i * step, low, scale);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, sizeof(Sample)> raw;
        // Works on a copy, because reversing in place would alter the source bytes, which are
        // const and are shared by the tasks and by the planes of other channels.
        std::memcpy(raw.data(), source + i * step, sizeof(Sample));
        if (swap)
            std::reverse(raw.begin(), raw.end());
        target[i] = SampleValue<Sample>(raw.data(), low, scale);
    }
}

// The same conversion from bytes still shuffled in items of one sample: byte j of item q is at j x items + q.
// Sample i is item first + i x step.
template <typename Sample>
void ConvertShuffledSamples(const std::uint8_t* bytes, std::size_t items, std::int64_t first, std::int64_t step,
                            bool swap, float* target, std::int64_t count, double low, double scale) {
    // The fast loop takes plane 0 as the low byte, which matches the unswapped order only on a
    // little-endian machine; elsewhere the general loops below do the work.
    if constexpr (std::is_same_v<Sample, std::uint16_t> && std::endian::native == std::endian::little) {
        if (step == 1 && !swap) {
            // One channel of 16-bit samples, the usual camera frame: a loop the compiler vectorises.
            const std::uint8_t* lowBytes = bytes + first;
            // The second byte plane starts one full plane after the first, at the same item. A low
            // byte 0x34 and a high byte 0x12 combine to 0x1234, or 4660. Bounds are not needed
            // here, as the samples are integers.
            const std::uint8_t* highBytes = lowBytes + items;
            for (std::int64_t i = 0; i < count; ++i)
                target[i] = static_cast<float>(static_cast<std::uint16_t>(lowBytes[i] | (highBytes[i] << 8)));
            return;
        }
    }
    if (step == 1 && !swap) {
        // One channel in the machine's order: unit strides.
        std::array<const std::uint8_t*, sizeof(Sample)> planes;
        // Each pointer already includes the first item, so the loop below indexes all planes with
        // the same i.
        for (std::size_t j = 0; j < sizeof(Sample); ++j)
            planes[j] = bytes + j * items + first;
        for (std::int64_t i = 0; i < count; ++i) {
            std::array<std::uint8_t, sizeof(Sample)> raw;
            for (std::size_t j = 0; j < sizeof(Sample); ++j)
                raw[j] = planes[j][i];
            target[i] = SampleValue<Sample>(raw.data(), low, scale);
        }
        return;
    }
    // The general case, for swapped bytes or interleaved channels. With three interleaved
    // channels, first = 1 and step = 3 pick items 1, 4, 7 and so on, the samples of channel 1.
    for (std::int64_t i = 0; i < count; ++i) {
        const auto item = static_cast<std::size_t>(first + i * step);
        std::array<std::uint8_t, sizeof(Sample)> raw;
        for (std::size_t j = 0; j < sizeof(Sample); ++j)
            raw[j] = bytes[j * items + item];
        if (swap)
            std::reverse(raw.begin(), raw.end());
        target[i] = SampleValue<Sample>(raw.data(), low, scale);
    }
}

// Items [first, last) of Item bytes each, gathered from the shuffled byte planes (`items` bytes apart).
template <std::size_t Item>
void GatherItems(const std::uint8_t* in, std::size_t items, std::uint8_t* out, std::size_t first, std::size_t last) {
    // With 2-byte items and items = 3, the input a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2.
    // Items outside [first, last) are not touched, which lets several tasks share one output.
    for (std::size_t k = first; k < last; ++k) {
        std::array<std::uint8_t, Item> bytes;
        for (std::size_t j = 0; j < Item; ++j)
            bytes[j] = in[j * items + k];
        std::memcpy(out + k * Item, bytes.data(), Item);
    }
}

// The conversions of one sample format: from bytes in sample order, and from bytes still shuffled.
struct SampleConverters {
    // The step is counted in bytes here and the source pointer already stands at the first sample.
    // The last two arguments are the low bound and the scale.
    void (*Plain)(const std::uint8_t*, std::int64_t, bool, float*, std::int64_t, double, double);
    // Here the pointer is the start of the whole block, because the byte planes are found from it;
    // first and step are counted in items, not bytes. The second argument is the number of items
    // in a plane.
    void (*Shuffled)(const std::uint8_t*, std::size_t, std::int64_t, std::int64_t, bool, float*, std::int64_t, double,
                     double);
};

// Both functions are instantiated for the same sample type, so the format name is compared once
// per plane and not once per sample.
template <typename Sample>
constexpr SampleConverters ConvertersOf() {
    return {&ConvertSamples<Sample>, &ConvertShuffledSamples<Sample>};
}

// The format is one that SampleBytes accepts; what is not an integer format of 8 to 64 bits nor Float32 is Float64.
SampleConverters ConvertersFor(std::string_view format) {
    if (format == "UInt8")
        return ConvertersOf<std::uint8_t>();
    if (format == "UInt16")
        return ConvertersOf<std::uint16_t>();
    if (format == "UInt32")
        return ConvertersOf<std::uint32_t>();
    if (format == "UInt64")
        return ConvertersOf<std::uint64_t>();
    if (format == "Float32")
        return ConvertersOf<float>();
    return ConvertersOf<double>();
}

// Refuses a block that could not expand to its declared size even at its codec's highest ratio (deflate 1032:1,
// LZ4 255:1, zstd 32768:1 through run-length blocks), with the failure its decoding would give.
void CheckExpansion(std::string_view codec, std::int64_t packed, std::int64_t unpacked) {
    // The 64 spare bytes and the factors set slightly above the true ratios keep valid small
    // blocks from being refused. A zlib block of 100 bytes may thus declare up to 164 * 1040 =
    // 170560 bytes.
    const std::int64_t slack = packed + 64;
    if (codec == "zlib" && unpacked > slack * 1040)
        throw InvalidDataException("zlib data in XISF file ends before the block is complete");
    if ((codec == "lz4" || codec == "lz4hc") && unpacked > slack * 256)
        throw InvalidDataException("Corrupt LZ4 data in XISF file");
    if (codec == "zstd" && unpacked > slack * 32768)
        throw InvalidDataException("Corrupt zstd data in XISF file");
}

} // namespace

// Also serves as the check that a format is supported: the names must match exactly, and any other
// text, an empty one included, throws. ConvertersFor relies on this having been called first.
std::int32_t XisfReader::ImageInfo::SampleBytes() const {
    if (SampleFormat == "UInt8")
        return 1;
    if (SampleFormat == "UInt16")
        return 2;
    if (SampleFormat == "UInt32" || SampleFormat == "Float32")
        return 4;
    if (SampleFormat == "UInt64" || SampleFormat == "Float64")
        return 8;
    throw NotSupportedException("XISF sample format " + SampleFormat);
}

std::string XisfReader::Unquote(std::string_view text) {
    std::string_view trimmed = TrimAscii(text);
    // A lone quote has size 1 and is returned as it is, since it cannot be both the opening and
    // the closing quote. Text without surrounding quotes is only trimmed.
    if (trimmed.size() > 1 && trimmed.front() == '\'' && trimmed.back() == '\'') {
        const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
        std::string result;
        result.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            result += inner[i];
            // FITS writes a quote inside a string as two; the first is kept and the second
            // skipped, so 'it''s  ' becomes it's after the final trim.
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'')
                ++i;
        }
        return std::string(TrimAscii(result));
    }
    return std::string(trimmed);
}

// Expects the stream at the start of the file and leaves it right after the XML; the data block
// itself is not read. The returned record owns its strings, and a header that cannot be used ends
// in an exception.
XisfReader::ImageInfo XisfReader::ReadHeader(ByteStream& stream) {
    std::array<std::uint8_t, SignatureBytes> start{};
    ReadExactly(stream, start.data(), SignatureBytes);
    if (std::memcmp(start.data(), "XISF0100", 8) != 0)
        throw InvalidDataException("Not an XISF 1.0 file");
    // The length is little-endian and is assembled byte by byte, so the machine's order does not
    // matter: 00 10 00 00 gives 4096. Each byte is widened to unsigned before the shift; a length
    // with the top bit set turns negative and is refused below.
    const std::int32_t headerLength = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(start[8]) | static_cast<std::uint32_t>(start[9]) << 8 |
        static_cast<std::uint32_t>(start[10]) << 16 | static_cast<std::uint32_t>(start[11]) << 24);
    if (headerLength <= 0)
        throw InvalidDataException("XISF header length " + std::to_string(headerLength) + " is not valid");
    // Comes before the allocation, so a short file that declares a huge header fails without
    // reserving memory for it.
    if (headerLength > stream.Remaining())
        throw InvalidDataException("Truncated XISF file");

    std::vector<char> text(static_cast<std::size_t>(headerLength));
    ReadExactly(stream, text.data(), headerLength);
    std::size_t length = text.size();
    // Zero bytes after the XML are padding and are cut off, so that the parser sees the document
    // alone.
    while (length > 0 && text[length - 1] == '\0')
        --length;

    // Parsing in place changes the text buffer and leaves the nodes pointing into it. The buffer
    // is declared before the document, so it outlives it, and must not be resized while nodes are
    // in use.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer_inplace(text.data(), length, pugi::parse_default, pugi::encoding_utf8);
    if (parsed.status == pugi::status_no_document_element)
        throw InvalidDataException("XISF header without a root element");
    if (!parsed)
        throw InvalidDataException(std::string("XISF header is not valid XML: ") + parsed.description() +
                                   " at offset " + std::to_string(parsed.offset));
    const pugi::xml_node root = document.document_element();
    if (!root)
        throw InvalidDataException("XISF header without a root element");
    // Only the first Image directly below the root is read; further images in the file are
    // ignored.
    const pugi::xml_node image = FirstChild(root, "Image");
    if (!image)
        throw InvalidDataException("XISF file without an image");

    ImageInfo info;
    const std::optional<std::string> geometry = Attribute(image, "geometry");
    if (!geometry)
        throw InvalidDataException("XISF image without a geometry");
    // The geometry is width:height:channels, such as "6000:4000:3". The channel count is not a
    // dimension, which is why the message below subtracts one from the number of parts.
    const auto axes = Split(*geometry, ':');
    if (axes.size() != 3)
        throw NotSupportedException("XISF image of " + std::to_string(axes.size() - 1) + " dimensions");
    info.Width = ParseInt32Or(axes[0], "image width");
    info.Height = ParseInt32Or(axes[1], "image height");
    info.Channels = ParseInt32Or(axes[2], "channel count");
    // A zero or negative size would be multiplied into buffer sizes further on.
    if (info.Width < 1 || info.Height < 1 || info.Channels < 1)
        throw InvalidDataException("XISF image geometry " + *geometry + " is not valid");

    info.SampleFormat = Attribute(image, "sampleFormat").value_or("");
    // Called for its exception: an unsupported sample format is refused here, before any data is
    // read.
    info.SampleBytes();
    // A missing byteOrder means little-endian and a missing pixelStorage means planar; the same
    // holds for any value other than the exact words compared here.
    info.BigEndian = Attribute(image, "byteOrder") == std::optional<std::string>("big");
    info.NormalStorage = Attribute(image, "pixelStorage") == std::optional<std::string>("Normal");

    const std::optional<std::string> location = Attribute(image, "location");
    if (!location)
        throw InvalidDataException("XISF image without a location");
    info.DataLocation = *location;
    info.Compression = Attribute(image, "compression");
    info.SubBlocks = Attribute(image, "subblocks");

    // InlineText tells ReadBlock where the data is: set means text from the XML, unset means an
    // attachment in the file. An embedded location without a Data element leaves it unset, and
    // ReadBlock then refuses the location.
    if (info.DataLocation.starts_with("inline")) {
        info.InlineText = OwnText(image);
    } else if (info.DataLocation == "embedded") {
        if (const pugi::xml_node data = FirstChild(image, "Data")) {
            info.InlineText = AllText(data);
            // An embedded block describes itself on its Data element (PixInsight writes it so).
            if (!info.Compression) {
                // Consulted only when the Image element names no compression, so the two
                // descriptions are not mixed: the sub-blocks of the Data element are taken only
                // along with its compression.
                info.Compression = Attribute(data, "compression");
                if (!info.SubBlocks)
                    info.SubBlocks = Attribute(data, "subblocks");
            }
            info.Encoding = Attribute(data, "encoding");
        }
    }

    if (const auto bounds = Attribute(image, "bounds")) {
        const auto range = Split(*bounds, ':');
        // Bounds that do not have exactly two parts are ignored and the defaults of ImageInfo
        // stay, whereas two parts that are not numbers are an error.
        if (range.size() == 2) {
            const auto low = ParseDouble(range[0]);
            const auto high = ParseDouble(range[1]);
            if (!low || !high)
                throw FormatException("XISF image bounds are not numbers: '" + *bounds + "'");
            info.BoundsLow = *low;
            info.BoundsHigh = *high;
        }
    }

    // Properties of the image, then of the root: a root-level property wins.
    for (const pugi::xml_node parent : {image, root}) {
        for (pugi::xml_node property : parent.children()) {
            if (property.type() != pugi::node_element || LocalName(property.name()) != "Property")
                continue;
            const auto id = Attribute(property, "id");
            if (!id)
                continue;
            const auto entry = std::find_if(PropertyKeys.begin(), PropertyKeys.end(),
                                            [&](const auto& pair) { return pair.first == *id; });
            if (entry == PropertyKeys.end())
                continue;
            // The value attribute is used when present, and otherwise the element's text. An
            // attribute that is present but empty does not fall back to the text; the property is
            // then skipped.
            const std::string value = Attribute(property, "value").value_or(AllText(property));
            if (value.empty())
                continue;
            info.Header.Set(std::string(entry->second), std::string(TrimAscii(value)));
        }
    }

    // The keywords come after the properties, so a FITS keyword replaces a property stored under
    // the same name.
    for (pugi::xml_node keyword : image.children()) {
        if (keyword.type() != pugi::node_element || LocalName(keyword.name()) != "FITSKeyword")
            continue;
        const std::string name(TrimAscii(Attribute(keyword, "name").value_or("")));
        // FITS lets COMMENT and HISTORY appear many times, so they do not suit a lookup by name
        // and are left out.
        if (name.empty() || name == "COMMENT" || name == "HISTORY")
            continue;
        info.Header.Set(name, Unquote(Attribute(keyword, "value").value_or("")));
    }

    // A BAYERPAT keyword takes precedence. The colour filter element is a fallback, accepted only
    // with four characters, one for each cell of a 2 x 2 pattern.
    if (!info.Header.Contains("BAYERPAT")) {
        if (const pugi::xml_node cfa = FirstChild(image, "ColorFilterArray")) {
            const auto pattern = Attribute(cfa, "pattern");
            if (pattern && pattern->size() == 4)
                info.Header.Set("BAYERPAT", *pattern);
        }
    }

    // The size cards are set after the keywords have been copied, so the geometry of the image
    // overrides whatever the keywords said. For one channel a copied NAXIS3 is removed, since it
    // would contradict NAXIS = 2.
    info.Header.Set("NAXIS", info.Channels <= 1 ? "2" : "3");
    info.Header.Set("NAXIS1", std::to_string(info.Width));
    info.Header.Set("NAXIS2", std::to_string(info.Height));
    if (info.Channels > 1)
        info.Header.Set("NAXIS3", std::to_string(info.Channels));
    else
        info.Header.Remove("NAXIS3");
    // FITS marks floating-point data with a negative BITPIX; integers use their width in bits, so
    // UInt16 gives 8 * 2 = 16.
    if (info.SampleFormat == "Float32")
        info.Header.Set("BITPIX", "-32");
    else if (info.SampleFormat == "Float64")
        info.Header.Set("BITPIX", "-64");
    else
        info.Header.Set("BITPIX", std::to_string(8 * info.SampleBytes()));
    // The samples are taken as they are stored, unsigned values included, so scaling cards copied
    // from a FITS header would not describe them.
    info.Header.Remove("BZERO");
    info.Header.Remove("BSCALE");

    // Decided last, because it depends on the BAYERPAT that may just have been added. Images of
    // several channels are not treated as mosaics.
    info.Bayer = info.Channels == 1 && FrameLayout::IsBayer(info.Header);
    return info;
}

// Fills the output completely or throws. The codec name comes without the shuffling suffix. No
// state is changed outside the call, so ReadBlock can run it on several threads at once, each with
// its own output range.
void XisfReader::Decompress(std::string_view codec, std::span<const std::uint8_t> input,
                            std::span<std::uint8_t> output) {
    // Libraries may not accept null pointers for empty ranges.
    static const std::uint8_t emptyInput = 0;
    // A dummy byte that only lends its address; the output size stays zero, so the decoders have
    // no room to write to it.
    std::uint8_t emptyOutput = 0;
    const std::uint8_t* source = input.empty() ? &emptyInput : input.data();
    std::uint8_t* target = output.empty() ? &emptyOutput : output.data();

    if (codec == "zlib") {
        if (output.empty())
            return;
        // The zlib wrapper is two header bytes, deflate data and an Adler-32 of the output. The header is checked
        // here and the deflate data inflated raw: the running Adler-32 would cost about a tenth of the decoding,
        // and a block is complete when it fills its output, before the trailer is reached.
        if (input.size() < 2)
            throw InvalidDataException("zlib data in XISF file ends before the block is complete");
        const unsigned method = source[0];
        const unsigned flags = source[1];
        const bool presetDictionary = (flags & 0x20u) != 0;
        // The low 4 bits of the first byte must be 8 for deflate and the high 4 bits at most 7, a
        // 32 KB window; the two bytes read as one number must divide by 31. For 0x78 0x9C that is
        // 120 * 256 + 156 = 30876 = 31 * 996. A preset dictionary is refused, as there is none to
        // supply.
        if ((method & 0x0Fu) != 8 || (method >> 4) > 7 || (method * 256 + flags) % 31 != 0 || presetDictionary)
            throw InvalidDataException("Corrupt zlib data in XISF file");
        // libdeflate inflates a whole buffer of known size about 1.6 times as fast as zlib. It takes only data
        // that fills the output exactly; anything else (short, damaged, or longer than the block) goes through
        // zlib below, which decides what is accepted and what the error says.
        {
            // Frees the decompressor on each way out. If it cannot be allocated, the zlib route
            // below still decodes the block.
            const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
                libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
            // Receives the number of input bytes used. It is not examined, since the checksum
            // trailer normally remains after the deflate data.
            std::size_t consumed = 0;
            if (inflater && libdeflate_deflate_decompress_ex(inflater.get(), source + 2, input.size() - 2, target,
                                                             output.size(), &consumed,
                                                             nullptr) == LIBDEFLATE_SUCCESS)
                return;
        }
        z_stream zs{};
        // Negative window bits select raw deflate without a wrapper, which fits because both
        // routes skip the two header bytes already checked; 15 allows the largest window of 32 KB.
        if (inflateInit2(&zs, -15) != Z_OK)
            throw InvalidDataException("Cannot start the zlib decoder");
        zs.next_in = const_cast<Bytef*>(source + 2);
        zs.avail_in = static_cast<uInt>(input.size() - 2);
        zs.next_out = target;
        zs.avail_out = static_cast<uInt>(output.size());
        int status = Z_OK;
        // Runs until the output is full or inflate reports something other than progress, such as
        // the end of the stream, exhausted input or damage.
        while (zs.avail_out > 0) {
            status = inflate(&zs, Z_NO_FLUSH);
            if (status != Z_OK)
                break;
        }
        // The decoder state is released before the result is judged, so the exceptions below do
        // not leak it.
        inflateEnd(&zs);
        // A full output is a success whatever the last status was. This is what lets a stream
        // longer than its block through.
        if (zs.avail_out == 0)
            return;
        // Separates data that stopped too early from data that is damaged, so that the message
        // names the right cause.
        if (status == Z_STREAM_END || status == Z_BUF_ERROR)
            throw InvalidDataException("zlib data in XISF file ends before the block is complete");
        throw InvalidDataException("Corrupt zlib data in XISF file");
    }
    if (codec == "lz4" || codec == "lz4hc") {
        // LZ4 and LZ4 HC differ in the compressor alone, so one decoder serves both. It returns
        // the bytes written or a negative number; a count below the declared size is an error as
        // well.
        const int written = LZ4_decompress_safe(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(target),
                                                static_cast<int>(input.size()), static_cast<int>(output.size()));
        if (written < 0 || static_cast<std::size_t>(written) != output.size())
            throw InvalidDataException("Corrupt LZ4 data in XISF file");
        return;
    }
    if (codec == "zstd") {
        std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
        if (!context)
            throw InvalidDataException("Cannot start the zstd decoder");
        const std::size_t written = ZSTD_decompressDCtx(context.get(), target, output.size(), source, input.size());
        // Errors come back as very large sizes in the same return value, so this test must come
        // before the comparison with the output size.
        if (ZSTD_isError(written))
            throw InvalidDataException(std::string("zstd data in XISF file: ") + ZSTD_getErrorName(written));
        if (written != output.size())
            throw InvalidDataException("Corrupt zstd data in XISF file");
        return;
    }
    throw NotSupportedException("XISF compression " + std::string(codec));
}

// Undoes byte shuffling, which stores the first bytes of all items together, then all second
// bytes, and so on. The result is a new array, because the gathering cannot be done in place. An
// item size below 1 gives a plain copy.
XisfReader::ByteArray XisfReader::Unshuffle(std::span<const std::uint8_t> bytes, std::int32_t itemSize) {
    ByteArray result(bytes.size());
    if (itemSize < 1) {
        std::copy(bytes.begin(), bytes.end(), result.begin());
        return result;
    }
    const std::size_t item = static_cast<std::size_t>(itemSize);
    // Rounded down: 10 bytes in items of 4 make 2 items, and the 2 bytes left over do not belong
    // to any plane.
    const std::size_t items = bytes.size() / item;
    const std::uint8_t* in = bytes.data();
    std::uint8_t* out = result.data();
    // Each task gathers the bytes of its own run of items, so the tasks write disjoint ranges. The usual sample
    // sizes get a loop of their own that writes whole items, which the compiler turns into byte interleaving.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items, ItemsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          switch (item) {
                          case 2:
                              GatherItems<2>(in, items, out, range.begin(), range.end());
                              break;
                          case 4:
                              GatherItems<4>(in, items, out, range.begin(), range.end());
                              break;
                          case 8:
                              GatherItems<8>(in, items, out, range.begin(), range.end());
                              break;
                          default:
                              // Other item sizes go through one byte plane at a time. Only the
                              // items of this task's range are written, so tasks stay apart here
                              // too.
                              for (std::size_t j = 0; j < item; ++j) {
                                  const std::uint8_t* plane = in + j * items;
                                  for (std::size_t k = range.begin(); k < range.end(); ++k)
                                      out[k * item + j] = plane[k];
                              }
                          }
                      });
    // The remainder was not shuffled and keeps its place at the end.
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(items * item), bytes.end(),
              result.begin() + static_cast<std::ptrdiff_t>(items * item));
    return result;
}

// Returns the image's bytes, decompressed. With a null shuffledItem they are always in sample
// order; otherwise shuffled bytes may be returned as they are, with their item size stored there,
// and the caller must undo the shuffling. A stored 0 means there is nothing to undo.
XisfReader::ByteArray XisfReader::ReadBlock(ByteStream& stream, const ImageInfo& info, std::int32_t* shuffledItem) {
    if (shuffledItem)
        *shuffledItem = 0;
    const std::int64_t sampleBytes = info.SampleBytes();
    if (info.Width < 0 || info.Height < 0 || info.Channels < 0)
        throw InvalidDataException("XISF image geometry is not valid");
    // Each factor is below 2^31; the limit is checked after every product so none of them overflows.
    std::int64_t expected = static_cast<std::int64_t>(info.Width) * info.Height;
    // The order of the operands matters, since each product is formed only after the previous one
    // passed. A UInt16 image of 6000 x 4000 x 3 gives 24,000,000, then 72,000,000, then
    // 144,000,000 bytes.
    if (expected > MaxReadBytes || (expected *= info.Channels) > MaxReadBytes ||
        (expected *= sampleBytes) > MaxReadBytes)
        throw NotSupportedException("Frame too large");

    ByteArray source;
    if (info.InlineText) {
        std::string encoding = "base64";
        // An encoding attribute comes first, then the part after the colon of the location, so
        // "inline:hex" means hex; with neither, the text is taken as Base64.
        if (info.Encoding)
            encoding = *info.Encoding;
        else if (const std::size_t colon = info.DataLocation.find(':'); colon != std::string::npos)
            encoding = info.DataLocation.substr(colon + 1);
        const std::string_view text = TrimAscii(*info.InlineText);
        std::vector<std::uint8_t> decoded;
        if (encoding == "base64")
            decoded = DecodeBase64(text);
        else if (encoding == "hex")
            decoded = DecodeHex(text);
        else
            throw NotSupportedException("XISF inline encoding " + encoding);
        source.assign(decoded.begin(), decoded.end());
    } else {
        const auto parts = Split(info.DataLocation, ':');
        // An attachment is written as attachment:position:size, with the position counted from the
        // start of the file.
        if (parts.size() != 3 || parts[0] != "attachment")
            throw NotSupportedException("XISF data location " + info.DataLocation);
        const std::int64_t position = ParseInt64Or(parts[1], "attachment position");
        const std::int64_t size = ParseInt64Or(parts[2], "attachment size");
        if (size > MaxReadBytes)
            throw NotSupportedException("Frame too large");
        const std::int64_t fileSize = stream.Size();
        // The position is compared with the file size first, so the subtraction cannot go below
        // zero. Adding position and size instead could overflow for large values in the header.
        if (position < 0 || size < 0 || position > fileSize || size > fileSize - position)
            throw InvalidDataException("XISF data block lies outside the file");
        stream.Seek(position);
        source.resize(static_cast<std::size_t>(size));
        FrameLayout::PreferHugePages(source.data(), source.size());
        if (!stream.ReadExactlyInParallel(std::as_writable_bytes(std::span(source))))
            throw InvalidDataException("Truncated XISF file");
    }

    if (!info.Compression) {
        // Too few bytes are an error, while extra ones behind the image are cut off.
        if (static_cast<std::int64_t>(source.size()) < expected)
            throw InvalidDataException("Truncated XISF data");
        source.resize(static_cast<std::size_t>(expected));
        return source;
    }

    // The form is codec:size or codec:size:item, for example "lz4+sh:48000000:2". The parts are
    // views into info.Compression.
    const auto parts = Split(*info.Compression, ':');
    std::string_view codec = parts[0];
    bool shuffled = false;
    // The suffix marks shuffled data and is removed, so the codec comparisons below see the bare
    // name: "zlib+sh" becomes "zlib".
    if (codec.size() >= 3 && codec.ends_with("+sh")) {
        codec.remove_suffix(3);
        shuffled = true;
    }
    if (parts.size() < 2)
        throw IndexOutOfRangeException("XISF compression without an uncompressed size: '" + *info.Compression + "'");
    // A size below what the image needs is let through here; Plane refuses it when the last sample
    // of a channel would lie beyond the bytes.
    const std::int64_t uncompressed = ParseInt64Or(parts[1], "uncompressed size");
    const std::int32_t itemSize =
        parts.size() >= 3 ? ParseInt32Or(parts[2], "shuffling item size") : static_cast<std::int32_t>(sampleBytes);
    if (uncompressed > MaxReadBytes)
        throw NotSupportedException("Frame too large");
    // More than the image needs can only come from a damaged or hostile header; it is never allocated.
    if (uncompressed < 0 || uncompressed > expected)
        throw InvalidDataException("XISF uncompressed size " + std::to_string(uncompressed) +
                                   " does not fit the image of " + std::to_string(expected) + " bytes");
    // Decompress would refuse an unknown codec too, but only after the output had been allocated.
    if (codec != "zlib" && codec != "lz4" && codec != "lz4hc" && codec != "zstd")
        throw NotSupportedException("XISF compression " + std::string(codec));

    std::vector<std::pair<std::int64_t, std::int64_t>> blocks; // compressed size, uncompressed size
    // Sub-blocks are written as packed,unpacked pairs split by colons. "1000,4000:900,3500"
    // describes two blocks that are read at 0 and 1000 and written at 0 and 4000. Without such a
    // list the whole data is one block.
    if (info.SubBlocks && !info.SubBlocks->empty()) {
        for (std::string_view item : Split(*info.SubBlocks, ':')) {
            const auto sizes = Split(item, ',');
            if (sizes.size() < 2)
                throw IndexOutOfRangeException("XISF sub-block without its two sizes: '" + std::string(item) + "'");
            blocks.emplace_back(ParseInt64Or(sizes[0], "sub-block size"), ParseInt64Or(sizes[1], "sub-block size"));
        }
    } else {
        blocks.emplace_back(static_cast<std::int64_t>(source.size()), uncompressed);
    }

    // Every block must lie inside the data and could really expand to its size; so the output is allocated only
    // for data the file can hold.
    std::int64_t inAt = 0;
    std::int64_t outAt = 0;
    const std::int64_t inSize = static_cast<std::int64_t>(source.size());
    for (const auto& [packed, unpacked] : blocks) {
        // After each pass inAt stays within the data and outAt within the declared size, so the
        // subtractions here are never negative and no sum can overflow.
        if (packed < 0 || unpacked < 0 || packed > inSize - inAt)
            throw IndexOutOfRangeException("XISF sub-block outside the data");
        // Blocks that expand beyond the declared size do not add up to it either.
        if (unpacked > uncompressed - outAt)
            throw InvalidDataException("XISF sub-blocks do not add up to the data size");
        CheckExpansion(codec, packed, unpacked);
        inAt += packed;
        outAt += unpacked;
    }
    // Blocks that add up to less would leave the end of the buffer without decoded data. Packed
    // bytes after the last block, by contrast, are ignored.
    if (outAt != uncompressed)
        throw InvalidDataException("XISF sub-blocks do not add up to the data size");

    // The sub-blocks are independent streams, each decompressed into its own range of the output. A failure is
    // reported for the first failing block in file order, whichever thread met it.
    ByteArray buffer(static_cast<std::size_t>(uncompressed));
    FrameLayout::PreferHugePages(buffer.data(), buffer.size());
    // One stream decodes on one thread: its output's fresh pages are cleared beforehand on all of them.
    if (blocks.size() == 1)
        FrameLayout::FaultInPages(buffer.data(), buffer.size());
    // The start of a block depends on all blocks before it, so the positions are summed up in
    // advance and the tasks can then run in any order.
    std::vector<std::int64_t> inStarts(blocks.size());
    std::vector<std::int64_t> outStarts(blocks.size());
    inAt = 0;
    outAt = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        inStarts[b] = inAt;
        outStarts[b] = outAt;
        inAt += blocks[b].first;
        outAt += blocks[b].second;
    }
    // One slot per block, written by the task that handles it, so no lock is needed.
    std::vector<std::exception_ptr> failures(blocks.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t b = r.begin(); b < r.end(); ++b) {
                              // Caught here so that one bad block does not cancel the others; an
                              // exception leaving the loop body would stop the remaining work, and
                              // the error reported would depend on timing.
                              try {
                                  Decompress(codec,
                                             std::span<const std::uint8_t>(source.data() + inStarts[b],
                                                                           static_cast<std::size_t>(blocks[b].first)),
                                             std::span<std::uint8_t>(buffer.data() + outStarts[b],
                                                                     static_cast<std::size_t>(blocks[b].second)));
                              } catch (...) {
                                  failures[b] = std::current_exception();
                              }
                          }
                      });
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }

    // Items of one byte form a single plane, so shuffling them changes nothing and there is
    // nothing to undo.
    if (shuffled && itemSize > 1) {
        if (shuffledItem) {
            *shuffledItem = itemSize;
            // The caller can convert from the shuffled form directly, which saves a pass over the
            // data and a second buffer.
            return buffer;
        }
        return Unshuffle(buffer, itemSize);
    }
    return buffer;
}

// Extracts one channel as width * height floats, row after row. The bytes are those of ReadBlock,
// and shuffledItem must describe them: 0 for sample order, otherwise the size of the sample. Any
// other size is treated as sample order, so such bytes must be unshuffled before the call.
FloatArray XisfReader::Plane(std::span<const std::uint8_t> bytes, const ImageInfo& info, std::int32_t channel,
                             std::int32_t shuffledItem, bool pooled) {
    const std::int64_t sampleBytes = info.SampleBytes();
    if (info.Width < 0 || info.Height < 0 || channel < 0 || channel >= std::max(info.Channels, 1))
        throw IndexOutOfRangeException("XISF channel outside the image");
    const std::int64_t count = static_cast<std::int64_t>(info.Width) * info.Height;
    if (count > MaxReadBytes)
        throw NotSupportedException("Frame too large");
    // Returns before the range check below, which subtracts one from the count.
    if (count == 0)
        return FloatArray();

    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    // A planar channel beyond the bytes is refused before its offset is formed (it could pass 64 bits).
    if (!info.NormalStorage && channel > 0 && count * sampleBytes > size / channel)
        throw IndexOutOfRangeException("XISF sample outside the data block");
    // Interleaved storage puts the channels of a pixel side by side, planar storage puts whole
    // channels one after another. For channel 1 of a UInt16 image of 100 x 50 pixels, first is 2
    // when interleaved and 5000 * 2 = 10000 when planar.
    const std::int64_t first =
        info.NormalStorage ? channel * sampleBytes : static_cast<std::int64_t>(channel) * count * sampleBytes;
    // The distance between samples of one channel: with three interleaved UInt16 channels it is 6
    // bytes, in planar storage 2. The check below divides by it instead of multiplying the count,
    // which avoids a product that could overflow.
    const std::int64_t step = info.NormalStorage ? sampleBytes * info.Channels : sampleBytes;
    // The last sample starts at first + (count - 1) * step and must end inside the bytes.
    if (first > size || size - first < sampleBytes || (count - 1) > (size - first - sampleBytes) / step)
        throw IndexOutOfRangeException("XISF sample outside the data block");

    // A pooled array has to be given back to FrameBuffers; ReadFrame attaches the Release function
    // that does so. Each element is written by the conversions below.
    FloatArray plane = pooled ? FrameBuffers::Rent(count) : FloatArray(static_cast<std::size_t>(count));
    // The bytes are reversed exactly when the order of the file and that of the machine differ.
    const bool swap = info.BigEndian != (std::endian::native == std::endian::big);
    const bool floating = info.SampleFormat == "Float32" || info.SampleFormat == "Float64";
    // Floating-point samples are mapped from the bounds onto 0..65535; integer samples are taken as they are.
    const double offset = floating ? info.BoundsLow : 0.0;
    // Bounds of 0 and 1 give the factor 65535, so 0.25 becomes 16383.75. Equal or reversed bounds
    // give the factor 1, which avoids a division by zero; the low bound is still subtracted.
    const double factor =
        floating && info.BoundsLow < info.BoundsHigh ? 65535.0 / (info.BoundsHigh - info.BoundsLow) : 1.0;
    const SampleConverters convert = ConvertersFor(info.SampleFormat);
    float* target = plane.data();
    // Each sample converts on its own, so runs of samples convert in parallel into their own ranges.
    if (shuffledItem > 1 && shuffledItem == sampleBytes) {
        // Still shuffled: byte j of item q is at j x items + q, and the samples are the items.
        const auto items = static_cast<std::size_t>(size / sampleBytes);
        // Both divisions are exact, as first and step are multiples of the sample size. A planar
        // UInt16 channel at byte 10000 starts at item 5000 and advances by 1.
        const std::int64_t firstItem = first / sampleBytes;
        const std::int64_t itemStep = step / sampleBytes;
        tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, SamplesPerTask),
                          [&](const tbb::blocked_range<std::int64_t>& r) {
                              convert.Shuffled(bytes.data(), items, firstItem + r.begin() * itemStep, itemStep, swap,
                                               target + r.begin(), r.end() - r.begin(), offset, factor);
                          });
        return plane;
    }
    // Only the plain conversion may move the pointer to the channel's first sample; the shuffled
    // one needs the start of the block to locate the byte planes.
    const std::uint8_t* source = bytes.data() + first;
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, SamplesPerTask),
                      [&](const tbb::blocked_range<std::int64_t>& r) {
                          convert.Plain(source + r.begin() * step, step, swap, target + r.begin(),
                                        r.end() - r.begin(), offset, factor);
                      });
    return plane;
}

// Reads the header and keeps the stream open, so that ReadFrame can fetch the pixels later from
// the same file.
XisfReader::OpenedFile XisfReader::Open(const std::string& path) {
    OpenedFile file;
    file.Stream = std::make_unique<FileStream>(path);
    file.Info = ReadHeader(*file.Stream);
    // The header moves out of Info into a shared object, so that images can refer to it without
    // copying. From here on file.Header is the one to use, not file.Info.Header.
    file.Header = std::make_shared<HeaderDictionary>(std::move(file.Info.Header));
    return file;
}

FitsImage XisfReader::Read(const std::string& path, bool pooled) {
    OpenedFile file = Open(path);
    return ReadFrame(file, pooled);
}

// Reads the pixels of an opened file. The header alone is settled at this point; the stream is
// moved to the data block by ReadBlock when the data is an attachment.
FitsImage XisfReader::ReadFrame(OpenedFile& file, bool pooled) {
    const ImageInfo& info = file.Info;
    // Shuffled samples are converted straight from the shuffled bytes; other shuffled items are unshuffled first.
    std::int32_t shuffledItem = 0;
    ByteArray bytes = ReadBlock(*file.Stream, info, &shuffledItem);
    // Plane can read shuffled bytes only if the items are the samples. If, say, UInt16 samples
    // were shuffled in items of 4 bytes, the order is restored here and the item size reset, so
    // that Plane takes the plain route.
    if (shuffledItem != 0 && shuffledItem != info.SampleBytes()) {
        bytes = Unshuffle(bytes, shuffledItem);
        shuffledItem = 0;
    }

    FloatArray plane;
    // Three channels are mixed into one luminance plane with the Rec. 709 weights, which add up to
    // 1, so the value range is kept: 1000, 2000 and 500 give 212.6 + 1430.4 + 36.1 = 1679.1. Any
    // other channel count uses channel 0 alone.
    if (info.Channels == 3) {
        // The three planes are temporary and are not taken from the pool, and neither is the mixed
        // plane; the pooled flag has no effect on this path.
        const FloatArray red = Plane(bytes, info, 0, shuffledItem);
        const FloatArray green = Plane(bytes, info, 1, shuffledItem);
        const FloatArray blue = Plane(bytes, info, 2, shuffledItem);
        plane.resize(red.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, plane.size(), SamplesPerTask),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i < r.end(); ++i)
                                  plane[i] = static_cast<float>(0.2126 * static_cast<double>(red[i]) +
                                                                0.7152 * static_cast<double>(green[i]) +
                                                                0.0722 * static_cast<double>(blue[i]));
                          });
    } else {
        plane = Plane(bytes, info, 0, shuffledItem, pooled);
    }

    FitsImage image;
    image.Header = file.Header;
    if (info.Bayer) {
        // The binning reads the full plane, so it has to come before the plane is moved into
        // Mosaic. The image then holds both: the binned pixels for its own size and the mosaic
        // with its original width.
        FrameLayout::Binned binned = FrameLayout::Bin2x2(plane, info.Width, info.Height);
        image.Pixels = std::move(binned.Plane);
        image.Width = binned.Width;
        image.Height = binned.Height;
        image.MosaicWidth = info.Width;
        image.Mosaic = std::move(plane);
    } else {
        image.Pixels = std::move(plane);
        image.Width = info.Width;
        image.Height = info.Height;
    }
    // The same condition under which Plane was asked for a pooled array; a mixed plane did not
    // come from the pool and must not be returned to it.
    if (pooled && info.Channels != 3) {
        // Gives back the pooled plane: the mosaic of a binned frame, else the plane itself.
        image.Release = [](FitsImage& owner) {
            // The image is passed in and not captured, so the function works on whichever object
            // holds the arrays at the time, even after the image has been moved.
            FloatArray& filled = owner.Mosaic ? *owner.Mosaic : owner.Pixels;
            FrameBuffers::Return(std::move(filled));
            // Leaves an empty array behind the moved one, so the owner does not keep one in an
            // unspecified state.
            filled = FloatArray();
        };
    }
    return image;
}

FitsImage XisfReader::ReadHeaderOnly(const std::string& path) {
    return HeaderOnly(Open(path));
}

// Describes the image without pixels: the arrays stay empty and no data block is read. A mosaic is
// reported at half its size in both directions, rounded down.
FitsImage XisfReader::HeaderOnly(const OpenedFile& file) {
    const ImageInfo& info = file.Info;
    FitsImage image;
    image.Header = file.Header;
    image.Width = info.Bayer ? info.Width / 2 : info.Width;
    image.Height = info.Bayer ? info.Height / 2 : info.Height;
    return image;
}

// Reads the header alone. A file that cannot be opened or is not a readable XISF image counts as 0
// pixels, so callers cannot tell these cases apart.
std::int64_t XisfReader::PeekPixelCount(const std::string& path) noexcept {
    try {
        FileStream stream(path);
        const ImageInfo info = ReadHeader(stream);
        // Counts the pixels of the binned image for a mosaic: 6248 x 4176 gives 3124 * 2088 =
        // 6,522,912. The first factor is widened before the multiplication, so the product is
        // formed in 64 bits.
        if (info.Bayer)
            return static_cast<std::int64_t>(info.Width / 2) * (info.Height / 2);
        return static_cast<std::int64_t>(info.Width) * info.Height;
    } catch (...) {
        // The method is noexcept, so an exception that got past this point would end the program.
        return 0;
    }
}

} // namespace vantorel
