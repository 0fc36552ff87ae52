// Writes small, valid frames to start the fuzzers from: plain FITS of every BITPIX (scripts/fuzz.sh packs the
// integer ones with fpack for the tile-compressed fuzzer) and XISF files of every codec, location and layout.
// The harnesses' second input form (parameters, then a table and heap or a data block) gets seeds of its own.
// Usage: vantorel-fuzz-seeds <fits folder> <xisf folder> <tile-table folder> <xisf-block folder>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Generates small image files and raw parameter blocks from fixed arithmetic patterns, needing
// nothing but the four target folders. The FITS path joins 80-character cards into padded header
// blocks and appends big-endian samples. The XISF path takes a description struct, makes
// little-endian samples, optionally shuffles and compresses them, and writes an XML header whose
// attributes match those steps. main lists the variants and creates each folder before writing to
// it, since opening an output stream does not create folders.
void Write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Pads the key to 8 characters, adds "= " and the value, and fills up to 80. BITPIX with 16 gives
// "BITPIX  = 16" and 68 spaces. Both resizes also cut, so a key over 8 or a value over 70
// characters would lose its end.
std::string Card(const std::string& key, const std::string& value) {
    std::string card = key;
    card.resize(8, ' ');
    card += "= " + value;
    card.resize(80, ' ');
    return card;
}

// Adds the END card and pads with spaces to a multiple of 2880 bytes. Seven cards plus END take
// 640 bytes, so 2240 spaces follow. Padding looks at the whole buffer, so whatever is already in
// `out` must end on a block boundary.
void Header(Bytes& out, std::vector<std::string> cards) {
    std::string end = "END";
    end.resize(80, ' ');
    cards.push_back(end);
    for (const auto& card : cards)
        out.insert(out.end(), card.begin(), card.end());
    while (out.size() % 2880 != 0)
        out.push_back(' ');
}

// `axes` lists the fastest-varying axis first, as NAXIS1, NAXIS2 and so on. A negative `bitpix`
// means floating point, and its absolute value is the sample size in bits.
Bytes Fits(int bitpix, std::vector<int> axes, std::vector<std::string> extra = {}, bool extension = false) {
    Bytes out;
    std::vector<std::string> cards;
    if (extension) {
        // An extension cannot open a file, so a primary header without data fills the first 2880
        // bytes and the image header starts after it.
        Header(out, {Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0"), Card("EXTEND", "T")});
        cards = {Card("XTENSION", "'IMAGE   '")};
    } else {
        cards = {Card("SIMPLE", "T")};
    }
    cards.push_back(Card("BITPIX", std::to_string(bitpix)));
    cards.push_back(Card("NAXIS", std::to_string(axes.size())));
    std::size_t count = 1;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        cards.push_back(Card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i])));
        count *= static_cast<std::size_t>(axes[i]);
    }
    cards.insert(cards.end(), extra.begin(), extra.end());
    Header(out, cards);
    const int width = std::abs(bitpix) / 8;
    for (std::size_t i = 0; i < count; ++i) {
        // Values stay below 40000, so 16-bit samples can have the sign bit set: i = 1 gives 35761,
        // stored as 8B B1, which reads as -29775 before any BZERO is added.
        std::uint64_t bits = (i * 2654435761u) % (bitpix == 8 ? 256 : 40000);
        if (i % 5 == 0)
            bits = 100;
        if (bitpix == -32) {
            const float f = static_cast<float>(bits) / 3.0f;
            std::uint32_t u;
            // memcpy takes the float's bit pattern; a cast would convert the number instead.
            std::memcpy(&u, &f, 4);
            bits = u;
        } else if (bitpix == -64) {
            const double d = static_cast<double>(bits) / 3.0;
            std::memcpy(&bits, &d, 8);
        }
        // FITS data are big-endian, so the highest byte goes out first.
        for (int b = width - 1; b >= 0; --b)
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
    // Data blocks are filled with zeros, not the spaces used for headers: 32 x 24 samples of 2
    // bytes take 1536, so 1344 zeros follow.
    while (out.size() % 2880 != 0)
        out.push_back(0);
    return out;
}

// Each branch sizes the buffer to the library's worst case, compresses, then shrinks it to the
// length produced. A codec name other than zlib, zstd or lz4 ends up as high-compression LZ4.
Bytes Compress(const std::string& codec, const Bytes& in) {
    Bytes out;
    if (codec == "zlib") {
        // `size` works both ways: the buffer's capacity on entry to compress2, the compressed
        // length afterwards.
        uLongf size = compressBound(static_cast<uLong>(in.size()));
        out.resize(size);
        compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6);
        out.resize(size);
    } else if (codec == "zstd") {
        out.resize(ZSTD_compressBound(in.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    } else {
        out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
        const int n =
            codec == "lz4"
                ? LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(in.size()), static_cast<int>(out.size()))
                : LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                  static_cast<int>(in.size()), static_cast<int>(out.size()), 9);
        out.resize(static_cast<std::size_t>(n));
    }
    return out;
}

std::string Base64(const Bytes& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // Three bytes form one 24-bit group, with missing ones taken as 0 and shown as '=' below.
        // The single byte 4D gives "TQ==".
        const std::uint32_t g =
            in[i] << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        s += a[g >> 18 & 63];
        s += a[g >> 12 & 63];
        s += i + 1 < in.size() ? a[g >> 6 & 63] : '=';
        s += i + 2 < in.size() ? a[g & 63] : '=';
    }
    return s;
}

// The defaults describe an uncompressed 8 x 6 single-channel UInt16 image. main fills this with
// designated initializers, which must follow the order of declaration, so reordering the fields
// breaks those calls.
struct Xisf {
    std::string Format = "UInt16";
    int Width = 8, Height = 6, Channels = 1;
    std::string Location = "attachment"; // attachment, inline:base64, inline:hex, embedded
    std::string Codec;                   // "", zlib, lz4, lz4hc, zstd
    // This flag and SubBlocks take effect only when Codec is set.
    bool Shuffle = false;
    bool SubBlocks = false;
    // Pasted directly after the sampleFormat attribute, so a non-empty value has to begin with a
    // space.
    std::string Attributes;
    std::string Children;
};

Bytes XisfFile(const Xisf& x) {
    // Formats not named here, which in these seeds are UInt64 and Float64, get 8 bytes per sample.
    const int sampleBytes = x.Format == "UInt8"                               ? 1
                            : x.Format == "UInt16"                            ? 2
                            : (x.Format == "UInt32" || x.Format == "Float32") ? 4
                                                                              : 8;
    Bytes raw;
    const std::size_t count = static_cast<std::size_t>(x.Width) * x.Height * x.Channels;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t bits = (i * 40503u) % 60000;
        if (x.Format == "Float32") {
            // Dividing by 60000 keeps the samples from 0 to just under 1, which fits the bounds
            // "0:1" that the float32 seed declares.
            const float f = static_cast<float>(bits) / 60000.0f;
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            bits = u;
        } else if (x.Format == "Float64") {
            const double d = static_cast<double>(bits) / 60000.0;
            std::memcpy(&bits, &d, 8);
        }
        // Low byte first, the reverse of the FITS data above. For i = 1 the value 40503 is written
        // as 37 9E in UInt16, while UInt8 keeps only the 37.
        for (int b = 0; b < sampleBytes; ++b)
            raw.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
    Bytes data = raw;
    std::string block;
    if (!x.Codec.empty()) {
        if (x.Shuffle) {
            Bytes shuffled(raw.size());
            // Shuffling gathers the first bytes of all samples, then the second bytes, and so on:
            // A1 A2 B1 B2 becomes A1 B1 A2 B2.
            const std::size_t items = raw.size() / sampleBytes;
            std::size_t at = 0;
            for (int j = 0; j < sampleBytes; ++j)
                for (std::size_t k = 0; k < items; ++k)
                    shuffled[at++] = raw[k * sampleBytes + j];
            data = shuffled;
        }
        if (x.SubBlocks) {
            // The split comes after shuffling and ignores sample boundaries. Each half is
            // compressed on its own and listed as compressed size, then uncompressed size.
            const std::size_t half = data.size() / 2;
            const Bytes a = Compress(x.Codec, Bytes(data.begin(), data.begin() + half));
            const Bytes b = Compress(x.Codec, Bytes(data.begin() + half, data.end()));
            block += " subblocks=\"" + std::to_string(a.size()) + "," + std::to_string(half) + ":" +
                     std::to_string(b.size()) + "," + std::to_string(data.size() - half) + "\"";
            data = a;
            data.insert(data.end(), b.begin(), b.end());
        } else {
            data = Compress(x.Codec, data);
        }
        // Records the size before compression and, when shuffled, the sample size: the 8 x 6
        // UInt16 image gives "zlib+sh:96:2". The subblocks attribute built above has to be kept,
        // so it is appended here.
        block = " compression=\"" + x.Codec + (x.Shuffle ? "+sh" : "") + ":" + std::to_string(raw.size()) +
                (x.Shuffle ? ":" + std::to_string(sampleBytes) : "") + "\"" + block;
    }
    const std::string geometry =
        std::to_string(x.Width) + ":" + std::to_string(x.Height) + ":" + std::to_string(x.Channels);
    // The Image tag is left open, because each location below adds its own attributes before
    // closing it.
    std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">"
        "<Image geometry=\"" +
        geometry + "\" sampleFormat=\"" + x.Format + "\"" + x.Attributes;
    std::string xml;
    Bytes attachment;
    if (x.Location == "attachment") {
        // Data start at offset 1024 (the header is shorter).
        xml = head + block + " location=\"attachment:1024:" + std::to_string(data.size()) + "\">" + x.Children +
              "</Image></xisf>";
        attachment = data;
    } else if (x.Location == "embedded") {
        // For embedded data the compression attribute belongs to the Data element, not to Image.
        xml = head + " location=\"embedded\"><Data" + block + " encoding=\"base64\">" + Base64(data) + "</Data>" +
              x.Children + "</Image></xisf>";
    } else if (x.Location == "inline:hex") {
        std::string hex;
        for (std::uint8_t b : data) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", b);
            hex += pair;
        }
        xml = head + block + " location=\"inline:hex\">" + hex + x.Children + "</Image></xisf>";
    } else {
        xml = head + block + " location=\"inline:base64\">" + Base64(data) + x.Children + "</Image></xisf>";
    }
    Bytes out = {'X', 'I', 'S', 'F', '0', '1', '0', '0'};
    // The XML length follows the signature as four little-endian bytes, then four reserved zeros,
    // so the XML starts at offset 16.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(xml.size() >> (8 * i)));
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), xml.begin(), xml.end());
    if (!attachment.empty()) {
        // Fills the gap up to the offset promised in the location attribute. The XML may take at
        // most 1008 bytes, since resize would cut a longer header.
        out.resize(1024, 0);
        out.insert(out.end(), attachment.begin(), attachment.end());
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <fits folder> <xisf folder> <tile-table folder> <xisf-block folder>\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path fits = argv[1];
    const std::filesystem::path xisf = argv[2];
    std::filesystem::create_directories(fits);
    std::filesystem::create_directories(xisf);

    // BZERO 32768 is the FITS convention for unsigned 16-bit data: a stored -29775 stands for
    // 2993.
    Write(fits / "u16.fits", Fits(16, {32, 24}, {Card("BZERO", "32768"), Card("BSCALE", "1")}));
    Write(fits / "u8.fits", Fits(8, {20, 10}));
    Write(fits / "i32.fits", Fits(32, {16, 8}));
    Write(fits / "f32.fits", Fits(-32, {16, 8}));
    Write(fits / "f64.fits", Fits(-64, {8, 8}));
    Write(fits / "rgb.fits", Fits(16, {12, 8, 3}));
    // The width of 17 is odd, so the last column has no partner in its 2x2 Bayer cell.
    Write(fits / "bayer.fits", Fits(16, {17, 12}, {Card("BAYERPAT", "'RGGB'")}));
    Write(fits / "extension.fits", Fits(16, {16, 8}, {Card("OBJECT", "'M 31'")}, true));

    Write(xisf / "plain.xisf", XisfFile({}));
    Write(xisf / "zlib-sh.xisf", XisfFile({.Codec = "zlib", .Shuffle = true}));
    Write(xisf / "lz4.xisf", XisfFile({.Codec = "lz4"}));
    Write(xisf / "lz4hc-sub.xisf", XisfFile({.Codec = "lz4hc", .SubBlocks = true}));
    Write(xisf / "zstd-sh-sub.xisf", XisfFile({.Codec = "zstd", .Shuffle = true, .SubBlocks = true}));
    Write(xisf / "inline.xisf", XisfFile({.Format = "UInt8", .Location = "inline:base64"}));
    Write(xisf / "hex.xisf", XisfFile({.Location = "inline:hex"}));
    Write(xisf / "embedded-zlib.xisf", XisfFile({.Location = "embedded", .Codec = "zlib"}));
    Write(xisf / "float32.xisf", XisfFile({.Format = "Float32", .Attributes = " bounds=\"0:1\""}));
    Write(xisf / "float64-big.xisf", XisfFile({.Format = "Float64", .Attributes = " byteOrder=\"big\""}));
    Write(xisf / "rgb-normal.xisf",
          XisfFile({.Format = "UInt32", .Channels = 3, .Attributes = " pixelStorage=\"Normal\""}));
    Write(xisf / "u64.xisf", XisfFile({.Format = "UInt64", .Channels = 2}));
    Write(xisf / "cfa.xisf",
          XisfFile({.Width = 9,
                    .Children = "<ColorFilterArray pattern=\"RGGB\"/><FITSKeyword name=\"OBJECT\" value=\"'M 42'\"/>"
                                "<Property id=\"Instrument:ExposureTime\" value=\"30\"/>"}));

    // Tile tables: an 8 x 8 16-bit image in one tile (descriptor: 4 bytes at heap offset 0; an all-zero stream is
    // low-entropy blocks), and 20 x 6 in 7 x 3 tiles of 8-bit pixels (6 tiles of 3 bytes each).
    const std::filesystem::path tiles = argv[3];
    std::filesystem::create_directories(tiles);
    // The first four bytes hold the image and tile sizes, each less one: 7 stands for 8.
    Bytes one{7, 7, 7, 7, 1, 0, 0, 0, 0};
    for (int b : {0, 0, 0, 4, 0, 0, 0, 0})
        one.push_back(static_cast<std::uint8_t>(b));
    one.insert(one.end(), {0x12, 0x34, 0x00, 0x00});
    Write(tiles / "one-tile.bin", one);
    Bytes six{19, 5, 6, 2, 0, 0, 0, 0, 0};
    // Each descriptor is a big-endian length of 3 and an offset of 3 * t. The largest offset is
    // 15, so the low byte is enough.
    for (int t = 0; t < 6; ++t)
        for (int b : {0, 0, 0, 3, 0, 0, 0, 3 * t})
            six.push_back(static_cast<std::uint8_t>(b));
    // The first byte differs per tile, from 0 to 200 in steps of 40, and still fits in one byte.
    for (int t = 0; t < 6; ++t)
        six.insert(six.end(), {static_cast<std::uint8_t>(40 * t), 0x00, 0x00});
    Write(tiles / "six-tiles.bin", six);

    // XISF blocks: 6 x 5 UInt16 uncompressed, and zlib-compressed with shuffling.
    const std::filesystem::path blocks = argv[4];
    std::filesystem::create_directories(blocks);
    Bytes raw;
    // 60 bytes are 6 x 5 samples of 2 bytes. The cast wraps the pattern at 256, so i = 7 gives
    // 259, stored as 3.
    for (int i = 0; i < 60; ++i)
        raw.push_back(static_cast<std::uint8_t>(i * 37));
    // As in the tile tables, the sizes are stored less one, so 5 and 4 mean 6 x 5.
    Bytes plain{5, 4, 0, 1, 0, 0, 0, 0};
    plain.insert(plain.end(), raw.begin(), raw.end());
    Write(blocks / "uint16.bin", plain);
    Bytes packed{5, 4, 0, 1, 0x83, 0, 0, 0}; // codec 0x83 % 5 = zlib, high bit: shuffled
    const Bytes zipped = Compress("zlib", raw);
    packed.insert(packed.end(), zipped.begin(), zipped.end());
    Write(blocks / "zlib-sh.bin", packed);
    return 0;
}
