/*
 * Checks the decoding of RICE_1 tile-compressed FITS images, from single bit streams up to whole
 * files. BuildCompressed turns a CompressedLayout and pixel values into file bytes, and DecodeFile
 * takes them back through the header rewrite and the tile reader, so the tests can compare pixels
 * or expect a given failure. RiceDecode is also run alone on hand-made streams and against the
 * slow ReferenceDecode. Files packed by fpack are read through FitsReader as well, and those tests
 * are skipped where the tool is not installed. Random data come from fixed seeds, so runs repeat.
 */
#include "engine/readers/TileCompressed.h"

#include "FormatFixtures.h"
#include "common/Errors.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/FitsReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// What a synthetic tile-compressed file looks like; the defaults give a plain 16-bit row-tiled frame.
struct CompressedLayout {
    int ZBitpix = 16;
    std::vector<std::int64_t> Axes{53, 31};
    std::vector<std::int64_t> Tile; // empty: no ZTILEn keys (one row per tile)
    std::optional<int> BlockSize;   // ZNAME BLOCKSIZE
    std::optional<int> BytePix;     // ZNAME BYTEPIX
    // Kept apart from ZBitpix so that a header can announce a width RiceEncode cannot write, such
    // as 64 bits, while the tiles are still built from encodable pixels.
    int EncodeBytes = 0;            // pixel width the tiles are encoded with (0: ZBITPIX / 8)
    int EncodeBlock = 32;           // block size the tiles are encoded with
    std::optional<std::string> Codec = "RICE_1";
    bool Wide = false;                                              // 1QB descriptors
    std::vector<std::pair<std::string, std::string>> ColumnsBefore; // (TTYPE, TFORM) before the data column
    std::int64_t Gap = 0;                                           // bytes between the main table and the heap (THEAP)
    int ExtraRows = 0;                                              // rows beyond the tile count
    bool EmptyFirstTile = false;                                    // a descriptor with byte count 0
    // Added after the generated cards. The header scan sets keys in file order, so a card here
    // replaces an earlier one with the same key; this is how the refusal cases falsify one key and
    // leave the data as they were.
    std::vector<std::string> ExtraCards;
};

// Gives the tile lengths the encoder uses. With no Tile set they are one full row, so axes 53 x 31
// give tiles of 53 x 1, the shape a reader must assume when the ZTILEn keys are absent.
std::vector<std::int64_t> TileAxes(const CompressedLayout& layout) {
    std::vector<std::int64_t> tile = layout.Tile;
    if (tile.empty()) {
        tile.assign(layout.Axes.size(), 1);
        if (!tile.empty())
            tile[0] = layout.Axes[0];
    }
    return tile;
}

// Builds a whole file: an empty primary header, a binary table header, one row per tile with its
// descriptor, an optional gap, the heap of encoded tiles, and padding. The heap is made first
// because the header and the rows need its size and offsets. The values must cover the product of
// the axes, first axis fastest.
Bytes BuildCompressed(const CompressedLayout& layout, const std::vector<std::int64_t>& values) {
    const std::size_t dims = layout.Axes.size();
    const std::vector<std::int64_t> tile = TileAxes(layout);
    std::vector<std::int64_t> along(dims);
    std::int64_t tiles = 1;
    for (std::size_t j = 0; j < dims; ++j) {
        // Rounds up so that a partial tile at the edge counts: 101 pixels in tiles of 30 give 130
        // / 30 = 4. An axis of length 0 gives 0, so the file then has no tiles and no rows.
        along[j] = (layout.Axes[j] + tile[j] - 1) / tile[j];
        tiles *= along[j];
    }
    const int encodeBytes = layout.EncodeBytes != 0 ? layout.EncodeBytes : layout.ZBitpix / 8;

    // Tiles in table order, first axis fastest; values inside a tile likewise.
    Bytes heap;
    std::vector<std::pair<std::int64_t, std::int64_t>> descriptors;
    std::vector<std::int64_t> index(dims, 0);
    for (std::int64_t t = 0; t < tiles; ++t) {
        std::vector<std::int64_t> extent(dims);
        std::int64_t pixels = 1;
        for (std::size_t j = 0; j < dims; ++j) {
            // Tiles at the far edge are cut to the image. For 101 pixels in tiles of 30, the
            // fourth tile has min(30, 101 - 90) = 11.
            extent[j] = std::min(tile[j], layout.Axes[j] - index[j] * tile[j]);
            pixels *= extent[j];
        }
        std::vector<std::int64_t> tileValues;
        std::vector<std::int64_t> pos(dims, 0);
        for (std::int64_t k = 0; k < pixels; ++k) {
            std::int64_t at = 0, stride = 1;
            for (std::size_t j = 0; j < dims; ++j) {
                // Turns a position inside the tile into an index in the whole image. In a 101 x 67
                // image with 30 x 20 tiles, the first pixel of tile (3, 1) lies at 90 + 20 * 101 =
                // 2110.
                at += (index[j] * tile[j] + pos[j]) * stride;
                stride *= layout.Axes[j];
            }
            tileValues.push_back(values[static_cast<std::size_t>(at)]);
            // Counts like an odometer: the first axis advances, and an axis that reaches its
            // extent returns to 0 and carries into the next. The tile index below moves in the
            // same way.
            for (std::size_t j = 0; j < dims; ++j) {
                if (++pos[j] < extent[j])
                    break;
                pos[j] = 0;
            }
        }
        // Each tile is encoded by itself and begins with its own starting value, so the tiles can
        // be decoded independently of each other.
        const Bytes encoded = RiceEncode(tileValues, layout.EncodeBlock, encodeBytes);
        const bool empty = layout.EmptyFirstTile && t == 0;
        // Only the byte count is set to 0 for an empty tile. Its encoded bytes still enter the
        // heap, so the offsets of the later tiles stay right.
        descriptors.emplace_back(empty ? 0 : static_cast<std::int64_t>(encoded.size()),
                                 static_cast<std::int64_t>(heap.size()));
        heap.insert(heap.end(), encoded.begin(), encoded.end());
        for (std::size_t j = 0; j < dims; ++j) {
            if (++index[j] < along[j])
                break;
            index[j] = 0;
        }
    }
    // Extra rows repeat the last descriptor. They point at valid tile data, so the row count is
    // the one thing wrong with the table. At least one tile must exist here.
    for (int r = 0; r < layout.ExtraRows; ++r)
        descriptors.push_back(descriptors.back());

    std::int64_t before = 0;
    // Sums the widths of the columns ahead of the descriptor. For 9X, 1D and 2I that is 2 + 8 + 4
    // = 14 bytes, so a row with a 32-bit descriptor takes 14 + 8 = 22 bytes.
    for (const auto& [ttype, tform] : layout.ColumnsBefore)
        before += TileCompressed::FieldWidth(tform);
    const int descriptorBytes = layout.Wide ? 8 : 4;
    const std::int64_t rowBytes = before + 2 * descriptorBytes;
    const std::int64_t rows = static_cast<std::int64_t>(descriptors.size());

    Bytes file;
    // The primary HDU holds no data, and its NAXIS of 0 is what makes ScanImageHeader go on to the
    // extension.
    AppendHeader(file, {Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0"), Card("EXTEND", "T")});
    // BITPIX and the NAXIS keys describe the table's bytes, not the image, whose shape is given by
    // the Z keys further down. PCOUNT covers the gap as well as the heap, since both come after
    // the rows.
    std::vector<std::string> cards{Card("XTENSION", Quoted("BINTABLE")),
                                   Card("BITPIX", "8"),
                                   Card("NAXIS", "2"),
                                   Card("NAXIS1", std::to_string(rowBytes)),
                                   Card("NAXIS2", std::to_string(rows)),
                                   Card("PCOUNT", std::to_string(layout.Gap + static_cast<std::int64_t>(heap.size()))),
                                   Card("GCOUNT", "1"),
                                   Card("TFIELDS", std::to_string(layout.ColumnsBefore.size() + 1))};
    int column = 1;
    for (const auto& [ttype, tform] : layout.ColumnsBefore) {
        cards.push_back(Card("TTYPE" + std::to_string(column), Quoted(ttype)));
        cards.push_back(Card("TFORM" + std::to_string(column), Quoted(tform)));
        ++column;
    }
    // The data column comes last, so a reader must add up the preceding field widths to find the
    // descriptor.
    cards.push_back(Card("TTYPE" + std::to_string(column), Quoted("COMPRESSED_DATA")));
    cards.push_back(Card("TFORM" + std::to_string(column), Quoted(layout.Wide ? "1QB(999)" : "1PB(999)")));
    cards.push_back(Card("ZIMAGE", "T"));
    // Uses layout.Tile, not the filled-in tile lengths, so the default layout leaves the ZTILEn
    // keys out and the reader's own default is tested.
    for (std::size_t j = 0; j < layout.Tile.size(); ++j)
        cards.push_back(Card("ZTILE" + std::to_string(j + 1), std::to_string(layout.Tile[j])));
    if (layout.Codec)
        cards.push_back(Card("ZCMPTYPE", Quoted(*layout.Codec)));
    // ZNAMEn and ZVALn form pairs with a shared number, which advances after the value is written.
    // BYTEPIX therefore gets number 1 when no BLOCKSIZE comes before it.
    int name = 1;
    if (layout.BlockSize) {
        cards.push_back(Card("ZNAME" + std::to_string(name), Quoted("BLOCKSIZE")));
        cards.push_back(Card("ZVAL" + std::to_string(name++), std::to_string(*layout.BlockSize)));
    }
    if (layout.BytePix) {
        cards.push_back(Card("ZNAME" + std::to_string(name), Quoted("BYTEPIX")));
        cards.push_back(Card("ZVAL" + std::to_string(name++), std::to_string(*layout.BytePix)));
    }
    cards.push_back(Card("ZBITPIX", std::to_string(layout.ZBitpix)));
    cards.push_back(Card("ZNAXIS", std::to_string(dims)));
    for (std::size_t j = 0; j < dims; ++j)
        cards.push_back(Card("ZNAXIS" + std::to_string(j + 1), std::to_string(layout.Axes[j])));
    // THEAP counts from the start of the table data, not from the end of the rows. With 31 rows of
    // 8 bytes and a gap of 4000 it is 248 + 4000 = 4248.
    if (layout.Gap > 0)
        cards.push_back(Card("THEAP", std::to_string(rowBytes * rows + layout.Gap)));
    cards.insert(cards.end(), layout.ExtraCards.begin(), layout.ExtraCards.end());
    AppendHeader(file, cards);

    // Each descriptor is a big-endian byte count followed by an offset into the heap. The other
    // columns and the gap are filled with nonzero bytes, so reading at a wrong place is unlikely
    // to pass for valid numbers.
    for (const auto& [count, offset] : descriptors) {
        for (const auto& [ttype, tform] : layout.ColumnsBefore)
            file.insert(file.end(), static_cast<std::size_t>(TileCompressed::FieldWidth(tform)), 0x5A);
        PutBigEndian(file, static_cast<std::uint64_t>(count), descriptorBytes);
        PutBigEndian(file, static_cast<std::uint64_t>(offset), descriptorBytes);
    }
    file.insert(file.end(), static_cast<std::size_t>(layout.Gap), 0xEE);
    file.insert(file.end(), heap.begin(), heap.end());
    PadData(file);
    return file;
}

// The image a reader gets from a compressed file: the header rewritten to the image's keys and the decoded values.
struct Decoded {
    HeaderDictionary Header;
    FloatArray Values;
};

// Separates a missing key from one whose text is no 32-bit integer, so the damaged-header tests
// can expect a precise failure.
std::int32_t HeaderInt(const HeaderDictionary& header, std::string_view key) {
    const std::string* text = header.Find(key);
    if (text == nullptr)
        throw KeyNotFoundException(std::string(key));
    auto value = ParseInt32(*text);
    if (!value)
        throw FormatException(std::string(key));
    return *value;
}

// Decodes a compressed file without FitsReader. It scans both headers, has the Z keys rewritten
// into image keys, and passes the resulting axes and scaling to the tile reader. Failures of these
// steps pass through to the caller.
Decoded DecodeFile(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    ScannedHeader scanned = ScanImageHeader(bytes);
    Decoded decoded;
    decoded.Header = scanned.Header;
    // Must come before the axes are read: until this call NAXISn gives the table's shape,
    // afterwards the image's. The returned table keeps the row length, row count and heap size,
    // which the rewritten keys no longer tell.
    const CompressedTable table = TileCompressed::DescribeImageFromZKeys(decoded.Header);
    std::vector<std::int32_t> axes;
    const std::int32_t naxis = HeaderInt(decoded.Header, "NAXIS");
    for (std::int32_t i = 1; i <= naxis; ++i)
        axes.push_back(HeaderInt(decoded.Header, "NAXIS" + std::to_string(i)));
    const std::string* bzero = decoded.Header.Find("BZERO");
    const std::string* bscale = decoded.Header.Find("BSCALE");
    // A missing or unreadable BZERO counts as 0 and BSCALE as 1, which leaves the stored values
    // unscaled.
    const double zero = bzero ? ParseDouble(*bzero).value_or(0.0) : 0.0;
    const double scale = bscale ? ParseDouble(*bscale).value_or(1.0) : 1.0;
    FileStream stream(path);
    // DataStart is that of the extension after the headers were merged, so the stream stands on
    // the first table row.
    stream.Seek(static_cast<std::int64_t>(scanned.DataStart));
    decoded.Values = TileCompressed::ReadTileCompressed(stream, decoded.Header, table, axes, zero, scale);
    return decoded;
}

// Compares exactly, with no tolerance. The offset is added in double and the sum rounded once to
// float, so 2147483647 is expected as 2147483648.0f. The first mismatch ends the helper, which
// keeps a wrong frame from printing thousands of lines.
void ExpectValues(const FloatArray& actual, const std::vector<std::int64_t>& stored, double zero = 0.0) {
    ASSERT_EQ(actual.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        ASSERT_EQ(actual[i], static_cast<float>(static_cast<double>(stored[i]) + zero)) << "at index " << i;
}

// Runs the action and requires a failure of the given type with exactly this message. The specific
// handler stands first; another standard exception is reported with its own text, so a wrong
// failure type can be read from the test output.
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

// Gives the stored range of a FITS integer type: 8-bit pixels are unsigned, 16-bit and 32-bit ones
// signed. Other values of bitpix also get the 32-bit range.
std::pair<std::int64_t, std::int64_t> RangeOf(int bitpix) {
    switch (bitpix) {
    case 8:
        return {0, 255};
    case 16:
        return {-32768, 32767};
    default:
        return {INT32_MIN, INT32_MAX};
    }
}

std::int64_t Product(const std::vector<std::int64_t>& axes) {
    std::int64_t n = 1;
    for (auto a : axes)
        n *= a;
    return n;
}

// --- Decoding synthetic files made with the reference encoder ------------------------------------------------

struct SyntheticCase {
    std::string Name;
    CompressedLayout Layout;
};

class SyntheticDecode : public ::testing::TestWithParam<SyntheticCase> {};

// Builds, writes and decodes one layout, then compares all pixels by position. MixedValues puts
// flat runs, ramps and noise into the image, so the tiles can use different kinds of Rice blocks.
TEST_P(SyntheticDecode, EveryPixelLandsAtItsPlace) {
    const CompressedLayout& layout = GetParam().Layout;
    const auto [low, high] = RangeOf(layout.ZBitpix);
    const auto values = MixedValues(static_cast<std::size_t>(Product(layout.Axes)), low, high, 7);
    TempFolder dir;
    const std::string path = dir.File("frame.fits.fz");
    WriteBytes(path, BuildCompressed(layout, values));
    const Decoded decoded = DecodeFile(path);
    ExpectValues(decoded.Values, values);
}

// Starts from the default layout and applies one change, so each case below names only what sets
// it apart.
CompressedLayout With(std::function<void(CompressedLayout&)> change) {
    CompressedLayout layout;
    change(layout);
    return layout;
}

INSTANTIATE_TEST_SUITE_P(
    TileCompressed, SyntheticDecode,
    ::testing::Values(SyntheticCase{"RowTiles16", CompressedLayout{}},
                      SyntheticCase{"Tiles300On1000Frame", With([](auto& s) {
                                        // 1000 is not a multiple of 300, so there are 4 x 4 tiles
                                        // and the last one along each axis is 100 pixels long.
                                        s.Axes = {1000, 1000}, s.Tile = {300, 300};
                                    })},
                      SyntheticCase{"TilesNotDividing", With([](auto& s) {
                                        // Gives 4 x 4 tiles, with the corner tile cut to 11 x 7
                                        // pixels.
                                        s.Axes = {101, 67}, s.Tile = {30, 20};
                                    })},
                      SyntheticCase{"EightBit", With([](auto& s) { s.ZBitpix = 8; })},
                      SyntheticCase{"ThirtyTwoBitFullRange", With([](auto& s) { s.ZBitpix = 32; })},
                      SyntheticCase{"BlockSize16", With([](auto& s) { s.BlockSize = 16, s.EncodeBlock = 16; })},
                      SyntheticCase{"ExplicitBytePix", With([](auto& s) { s.BytePix = 2; })},
                      SyntheticCase{"SixtyFourBitDescriptors", With([](auto& s) { s.Wide = true; })},
                      SyntheticCase{"BitAndIntegerColumnsBefore", With([](auto& s) {
                                        s.ColumnsBefore = {{"FLAGS", "9X"}, {"ZSCALE", "1D"}, {"N", "2I"}};
                                    })},
                      SyntheticCase{"HeapAfterAGapLongerThanThePadding", With([](auto& s) { s.Gap = 4000; })},
                      SyntheticCase{"ThreeAxesWithCubeTiles", With([](auto& s) {
                                        // Makes 3 x 4 x 2 = 24 tiles. Most span two planes, so a
                                        // decoder that steps only through rows and columns would
                                        // misplace their pixels.
                                        s.Axes = {20, 15, 3}, s.Tile = {7, 4, 2};
                                    })},
                      SyntheticCase{"OneColumnTiles", With([](auto& s) {
                                        // Each of the 9 tiles is one image column, so neighbouring
                                        // values of a tile lie 9 pixels apart in the output.
                                        s.Axes = {9, 40}, s.Tile = {1, 40};
                                    })},
                      SyntheticCase{"TileLargerThanImage", With([](auto& s) {
                                        // Both tile lengths exceed the image, so a single tile is
                                        // cut to 20 x 10 pixels.
                                        s.Axes = {20, 10}, s.Tile = {5000, 4000};
                                    })}),
    [](const auto& info) { return info.param.Name; });

// --- Refusals and damaged tables ------------------------------------------------------------------------------

struct RefusalCase {
    std::string Name;
    CompressedLayout Layout;
    FailureKind Kind;
    std::string Message; // empty: any message of that kind
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, FailsWithTheRightKindAndText) {
    const RefusalCase& c = GetParam();
    const auto [low, high] = RangeOf(c.Layout.ZBitpix < 0 ? 16 : c.Layout.ZBitpix);
    const auto values = MixedValues(static_cast<std::size_t>(Product(c.Layout.Axes)), low, high, 3);
    // The encoder handles pixels of 1, 2 and 4 bytes. For ZBITPIX -32 or 64 the tiles are encoded
    // with 2 bytes, while the header still announces the original type and so brings about the
    // refusal.
    CompressedLayout encodable = c.Layout;
    if (encodable.ZBitpix < 0 || encodable.ZBitpix > 32)
        encodable.EncodeBytes = 2;
    TempFolder dir;
    const std::string path = dir.File("bad.fits.fz");
    WriteBytes(path, BuildCompressed(encodable, values));
    // Only the program's own error type is caught. Another exception leaves the test body, and
    // GoogleTest then reports it as a failure.
    try {
        DecodeFile(path);
        FAIL() << "decoded a file that should be refused";
    } catch (const VantorelError& failure) {
        EXPECT_EQ(failure.Kind(), c.Kind) << failure.what();
        if (!c.Message.empty()) {
            EXPECT_EQ(std::string(failure.what()), c.Message);
        }
    }
}

// These two texts are also expected for files packed by fpack near the end, so synthetic and real
// files must be refused in the same words.
const std::string Gzip = "compressed FITS (GZIP_1) - only RICE_1 is supported; decompress it first";
const std::string FloatingPoint =
    "compressed floating-point FITS - a processed file (e.g. Siril's pp_/r_ or a stack), not a camera frame";

// Most cases change a single key through ExtraCards. Where a file could fail in more than one way,
// the expected text also fixes which check must come first.
INSTANTIATE_TEST_SUITE_P(
    TileCompressed, Refusal,
    ::testing::Values(
        RefusalCase{"OtherCodec", With([](auto& s) { s.Codec = "GZIP_1"; }), FailureKind::NotSupported, Gzip},
        RefusalCase{"NoCodec", With([](auto& s) { s.Codec.reset(); }), FailureKind::NotSupported,
                    "compressed FITS () - only RICE_1 is supported; decompress it first"},
        RefusalCase{"CodecInOtherLetterCase", With([](auto& s) { s.Codec = "rice_1"; }), FailureKind::NotSupported,
                    "compressed FITS (rice_1) - only RICE_1 is supported; decompress it first"},
        RefusalCase{"FloatingPointBeforeColumns", With([](auto& s) {
                        // The file has two faults, a floating-point image and an unknown column
                        // format. The floating-point message must win, because it tells the user
                        // more about the file.
                        s.ZBitpix = -32;
                        s.ExtraCards = {Card("TFORM1", Quoted("1Z"))};
                    }),
                    FailureKind::NotSupported, FloatingPoint},
        RefusalCase{"NoCompressedDataColumn", With([](auto& s) { s.ExtraCards = {Card("TTYPE1", Quoted("DATA"))}; }),
                    FailureKind::InvalidData, "compressed FITS without a COMPRESSED_DATA column"},
        RefusalCase{"UnknownFieldFormat", With([](auto& s) { s.ExtraCards = {Card("TFORM1", Quoted("1Z"))}; }),
                    FailureKind::NotSupported, "FITS table field format 1Z"},
        RefusalCase{"OneRowTooMany", With([](auto& s) {
                        // An image of 1000 rows in tiles of 100 needs 10 table rows, and this
                        // table has 11.
                        s.Axes = {40, 1000}, s.Tile = {40, 100};
                        s.ExtraRows = 1;
                    }),
                    FailureKind::InvalidData, "compressed FITS: tile count does not match the table"},
        RefusalCase{"UncompressedTile", With([](auto& s) { s.EmptyFirstTile = true; }), FailureKind::NotSupported,
                    "compressed FITS with uncompressed tiles"},
        RefusalCase{"EightBytePixels", With([](auto& s) { s.BytePix = 8; }), FailureKind::NotSupported,
                    "RICE_1 with 8-byte pixels"},
        RefusalCase{"SixtyFourBitImage", With([](auto& s) { s.ZBitpix = 64; }), FailureKind::NotSupported,
                    "RICE_1 with 8-byte pixels"},
        // Faults of hostile headers: each would divide by zero, overflow or allocate without bound.
        RefusalCase{"ZeroTileLength", With([](auto& s) { s.ExtraCards = {Card("ZTILE1", "0")}; }),
                    FailureKind::InvalidData, "compressed FITS with ZTILE1 = 0"},
        RefusalCase{"NegativeTileLength", With([](auto& s) {
                        // Setting Tile makes the builder write both ZTILE cards; the extra card
                        // then replaces the second with -4.
                        s.Tile = {53, 1};
                        s.ExtraCards = {Card("ZTILE2", "-4")};
                    }),
                    FailureKind::InvalidData, "compressed FITS with ZTILE2 = -4"},
        RefusalCase{"NegativeImageAxis", With([](auto& s) { s.ExtraCards = {Card("ZNAXIS2", "-31")}; }),
                    FailureKind::InvalidData, "compressed FITS with a negative image axis"},
        RefusalCase{"ImageTooLarge", With([](auto& s) {
                        // The altered keys still describe 2 x 2 tiles, which matches the four
                        // table rows. The tile count check therefore passes, and the 10^10 pixels
                        // cause the refusal.
                        s.Axes = {4, 4}, s.Tile = {2, 2};
                        s.ExtraCards = {Card("ZNAXIS1", "100000"), Card("ZNAXIS2", "100000"), Card("ZTILE1", "50000"),
                                        Card("ZTILE2", "50000")};
                    }),
                    FailureKind::NotSupported, "Frame too large"},
        RefusalCase{"TinyTileForAHugeImage", With([](auto& s) {
                        // 1.6e9 pixels from a few bytes: refused before the output is allocated.
                        s.Axes = {4, 4}, s.Tile = {4, 4};
                        // 40000 x 40000 is 1.6 * 10^9, still below 2^31, so the size limit does
                        // not apply. One tile matches the one row, and the lack of data must stop
                        // the read.
                        s.ExtraCards = {Card("ZNAXIS1", "40000"), Card("ZNAXIS2", "40000"), Card("ZTILE1", "40000"),
                                        Card("ZTILE2", "40000")};
                    }),
                    FailureKind::IndexOutOfRange, "RICE_1 tile data end before the tile is complete"},
        RefusalCase{"HeapLargerThanFile", With([](auto& s) { s.ExtraCards = {Card("PCOUNT", "2000000000")}; }),
                    FailureKind::InvalidData, "Truncated FITS data"},
        RefusalCase{"HeapBeyondTheLimit", With([](auto& s) { s.ExtraCards = {Card("PCOUNT", "3000000000")}; }),
                    FailureKind::NotSupported, "Frame too large"},
        RefusalCase{"TableLargerThanFile", With([](auto& s) { s.ExtraCards = {Card("NAXIS1", "60000000")}; }),
                    FailureKind::InvalidData, "Truncated FITS data"},
        RefusalCase{"NegativeHeapSize", With([](auto& s) { s.ExtraCards = {Card("PCOUNT", "-8")}; }),
                    FailureKind::InvalidData, ""},
        RefusalCase{"NegativeHeapStart", With([](auto& s) { s.ExtraCards = {Card("THEAP", "-8")}; }),
                    FailureKind::InvalidData, ""},
        RefusalCase{"HeapStartBeyondData", With([](auto& s) { s.ExtraCards = {Card("THEAP", "90000")}; }),
                    FailureKind::IndexOutOfRange, ""},
        RefusalCase{"ZeroBlockSize", With([](auto& s) { s.BlockSize = 0; }), FailureKind::InvalidData,
                    "RICE_1 with a block size of 0"},
        RefusalCase{"MalformedZBitpix", With([](auto& s) { s.ExtraCards = {Card("ZBITPIX", "x")}; }),
                    FailureKind::MalformedNumber, ""}),
    [](const auto& info) { return info.param.Name; });

TEST(TileCompressed, AnEmptyAxisGivesAnEmptyImageWithoutOverflow) {
    // The lengths of the other axes multiply beyond 64 bits; the empty last axis makes the image empty.
    CompressedLayout layout;
    // The default tile is one row, so the builder's tile count goes 1, 2147483647, then about 4.6
    // * 10^18, which still fits 64 bits, and finally 0. No values are needed because no tile is
    // encoded.
    layout.Axes = {2147483647, 2147483647, 2147483647, 0};
    TempFolder dir;
    const std::string path = dir.File("empty.fits.fz");
    WriteBytes(path, BuildCompressed(layout, {}));
    const Decoded decoded = DecodeFile(path);
    EXPECT_TRUE(decoded.Values.empty());
    EXPECT_EQ(*decoded.Header.Find("NAXIS4"), "0");
}

// Leaves out one key at a time from a header that is otherwise complete. NAXIS1 and NAXIS2 belong
// to the list because they hold the table's row length and row count, without which the data
// cannot be located.
TEST(TileCompressed, MissingImageKeysFailAsMissingKeys) {
    for (const char* key : {"ZBITPIX", "ZNAXIS", "ZNAXIS2", "NAXIS1", "NAXIS2"}) {
        HeaderDictionary header;
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"NAXIS1", "8"},
                                                                                   {"NAXIS2", "3"},
                                                                                   {"ZBITPIX", "16"},
                                                                                   {"ZNAXIS", "2"},
                                                                                   {"ZNAXIS1", "5"},
                                                                                   {"ZNAXIS2", "3"}})
            if (k != key)
                header.Set(k, v);
        EXPECT_THROW(TileCompressed::DescribeImageFromZKeys(header), KeyNotFoundException) << key;
    }
}

TEST(TileCompressed, DescribeRewritesTheImageKeysAndKeepsTheRest) {
    HeaderDictionary header;
    header.Set("BITPIX", "8");
    header.Set("NAXIS", "2");
    header.Set("NAXIS1", "8");
    header.Set("NAXIS2", "300");
    header.Set("PCOUNT", "66896");
    header.Set("ZBITPIX", "16");
    header.Set("ZNAXIS", "2");
    header.Set("ZNAXIS1", "440");
    header.Set("ZNAXIS2", "300");
    header.Set("ZCMPTYPE", "RICE_1");
    // The result takes the old NAXIS1, NAXIS2 and PCOUNT as row length, row count and heap size,
    // here 8, 300 and 66896, before the image's values replace the axis keys.
    const CompressedTable table = TileCompressed::DescribeImageFromZKeys(header);
    EXPECT_EQ(table, (CompressedTable{8, 300, 66896}));
    EXPECT_EQ(*header.Find("BITPIX"), "16");
    EXPECT_EQ(*header.Find("NAXIS1"), "440");
    EXPECT_EQ(*header.Find("NAXIS2"), "300");
    EXPECT_EQ(*header.Find("ZCMPTYPE"), "RICE_1");

    // A table without PCOUNT has no heap. NAXIS1 is put back to 8 because the first call changed
    // it to the image's 440.
    header.Remove("PCOUNT");
    header.Set("NAXIS1", "8");
    EXPECT_EQ(TileCompressed::DescribeImageFromZKeys(header).HeapSize, 0);
}

// --- Field widths ---------------------------------------------------------------------------------------------

TEST(TileCompressed, FieldWidths) {
    // A descriptor is two integers, so P takes 8 bytes and Q 16, and the number in brackets adds
    // nothing. X counts bits and rounds up to whole bytes, so 9X takes 2. A missing repeat count
    // means 1, and a count of 0 gives an empty field.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"1PB(2880)", 8}, {"1QB(2880)", 16}, {"1PB", 8}, {"8X", 1},  {"16X", 2}, {"9X", 2},
        {"X", 1},         {"1J", 4},         {"3E", 12}, {"D", 8},   {"2K", 16}, {"4A", 4},
        {"L", 1},         {"2I", 4},         {"1C", 8},  {"1M", 16}, {"0B", 0}};
    for (const auto& [tform, width] : cases)
        EXPECT_EQ(TileCompressed::FieldWidth(tform), width) << tform;
    ExpectFailure<NotSupportedException>([] { TileCompressed::FieldWidth("2b"); }, "FITS table field format 2b");
    // Digits without a type letter, or no text at all, end before the letter is found. A repeat
    // count that is too large fails as a malformed number instead.
    EXPECT_THROW(TileCompressed::FieldWidth("12"), IndexOutOfRangeException);
    EXPECT_THROW(TileCompressed::FieldWidth(""), IndexOutOfRangeException);
    EXPECT_THROW(TileCompressed::FieldWidth("99999999999J"), FormatException);
}

// --- The Rice decoder itself ----------------------------------------------------------------------------------

TEST(TileCompressed, WrapKeepsValuesInThePixelWidth) {
    // One-byte pixels are unsigned, so 0x1FF keeps its low 8 bits as 255. Wider pixels are signed:
    // 0x18000 keeps 0x8000, which is -32768 in two bytes.
    EXPECT_EQ(TileCompressed::Wrap(0x1FFu, 1), 255);
    EXPECT_EQ(TileCompressed::Wrap(0x100u, 1), 0);
    EXPECT_EQ(TileCompressed::Wrap(0x18000u, 2), -32768);
    EXPECT_EQ(TileCompressed::Wrap(0x7FFFu, 2), 32767);
    EXPECT_EQ(TileCompressed::Wrap(0xFFFFFFFFu, 4), -1);
    EXPECT_EQ(TileCompressed::Narrow(0x80000000u, 4), INT32_MIN);
}

TEST(TileCompressed, LowEntropyBlockRepeatsThePreviousValue) {
    BitWriter bits;
    bits.Put(0x1234, 16); // starting value
    bits.Put(0, 4);       // code 0: the whole block repeats it
    bits.Put(0, 4);       // and the next block too
    const Bytes input = bits.Finish();
    // 40 pixels need one full block of 32 and a second of 8. Filling with -1 makes a pixel the
    // decoder failed to write stand out.
    std::vector<std::int32_t> out(40, -1);
    TileCompressed::RiceDecode(input, out, 40, 32, 2);
    for (int v : out)
        EXPECT_EQ(v, 0x1234);
}

TEST(TileCompressed, BlockSizeSetsTheBlockBoundaries) {
    // Two blocks of 16: the first repeats the start, the second codes +1 for every pixel (fs 0: "01" is mapped 2).
    BitWriter bits;
    bits.Put(100, 16);
    bits.Put(0, 4);
    bits.Put(1, 4);
    // The three bits are two zeros and the closing 1, so the mapped value is 2. Even mapped values
    // stand for half their size, here +1, and odd ones for negative differences.
    for (int i = 0; i < 16; ++i)
        bits.Put(0b001, 3);
    const Bytes input = bits.Finish();
    std::vector<std::int32_t> out(32);
    TileCompressed::RiceDecode(input, out, 32, 16, 2);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], 100);
    // The second block continues from the last value of the first, so pixel 16 is 101 and pixel 31
    // is 116.
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], 100 + (i - 15));
}

TEST(TileCompressed, ValuesWrapAtThePixelWidth) {
    // One-byte pixels from 250 rising by 3: the stored values run past 255 and wrap to small ones.
    std::vector<std::int64_t> rising;
    // Gives 250, 253, 0, 3 and so on. Taken modulo 256 the step from 253 to 0 is still +3, so the
    // wrap costs no longer code.
    for (int i = 0; i < 10; ++i)
        rising.push_back((250 + 3 * i) & 0xFF);
    std::vector<std::int32_t> out(10);
    TileCompressed::RiceDecode(RiceEncode(rising, 32, 1), out, 10, 32, 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], rising[static_cast<std::size_t>(i)]);

    // Two-byte pixels jumping between the ends of the signed range take the shortest way round.
    const std::vector<std::int64_t> jumps{32767, -32768, 32767, 0, -32768, -1};
    // From 32767 to -32768 is -65535, which is +1 modulo 65536. The decoder must add 1 and wrap
    // back to the signed value.
    std::vector<std::int32_t> out16(jumps.size());
    TileCompressed::RiceDecode(RiceEncode(jumps, 32, 2), out16, 6, 32, 2);
    for (std::size_t i = 0; i < jumps.size(); ++i)
        EXPECT_EQ(out16[i], jumps[i]);

    // Four-byte pixels jumping across the whole range wrap modulo 2^32 without overflow.
    const std::vector<std::int64_t> extremes{INT32_MIN, INT32_MAX, INT32_MIN, 0, INT32_MAX, -1};
    // One entry per encoded value; the step from the minimum to the maximum is -1 modulo 2^32.
    std::vector<std::int32_t> out32(extremes.size());
    TileCompressed::RiceDecode(RiceEncode(extremes, 32, 4), out32, 6, 32, 4);
    for (std::size_t i = 0; i < extremes.size(); ++i)
        EXPECT_EQ(out32[i], extremes[i]);
}

TEST(TileCompressed, WideSplitsOfFourBytePixelsAreRiceCodes) {
    // Codes 27..31 of four-byte pixels lie above the raw-block code: they are Rice codes with 26..30 low bits.
    BitWriter bits;
    bits.Put(0, 32);
    bits.Put(31, 5); // fs = 30
    bits.Zeros(2);   // high part 2
    bits.Put(1, 1);
    bits.Put(6, 30); // mapped = 2 << 30 | 6 = 0x80000006, even: difference 0x40000003
    const Bytes input = bits.Finish();
    std::vector<std::int32_t> out(1);
    TileCompressed::RiceDecode(input, out, 1, 32, 4);
    EXPECT_EQ(out[0], 0x40000003);
}

TEST(TileCompressed, DecoderRefusesShortInputAndOddWidths) {
    std::vector<std::int32_t> out(64);
    const Bytes encoded = RiceEncode(MixedValues(64, -32768, 32767, 11), 32, 2);
    // Tries each shorter prefix of the tile. The last encoded byte holds at least one bit of a
    // code, because the writer pads only a started byte, so even a cut of one byte must be
    // noticed.
    for (std::size_t cut = 0; cut < encoded.size(); ++cut) {
        const std::span<const std::uint8_t> part(encoded.data(), cut);
        EXPECT_THROW(TileCompressed::RiceDecode(part, out, 64, 32, 2), IndexOutOfRangeException) << cut;
    }
    ExpectFailure<NotSupportedException>([&] { TileCompressed::RiceDecode(encoded, out, 64, 32, 3); },
                                         "RICE_1 with 3-byte pixels");
    // 65 pixels are more than the output holds and more than were encoded. The negative block size
    // below is a fault of the header, not of the data, and so has another failure type.
    EXPECT_THROW(TileCompressed::RiceDecode(encoded, out, 65, 32, 2), IndexOutOfRangeException);
    EXPECT_THROW(TileCompressed::RiceDecode(encoded, out, 64, -1, 2), InvalidDataException);
}

TEST(TileCompressed, LongZeroRunsNeverOverflow) {
    // A code with fs 0 followed by a very long run of zero bytes: the run length far exceeds 32 bits of the
    // shifted value; the decoder must fail at the end of the input, not misbehave.
    Bytes input{0x00, 0x00, 0x10};
    // The first 20 bits are the starting value 0 and the code 1, which means fs 0. The remaining
    // 1,599,980 bits are zeros without a closing 1.
    input.resize(200000, 0);
    std::vector<std::int32_t> out(4);
    EXPECT_THROW(TileCompressed::RiceDecode(input, out, 4, 32, 2), IndexOutOfRangeException);
}

// A decoder that takes the stream one bit at a time, written straight from the code layout: the fast decoder must
// give the same pixels, or fail the same way, on well-formed tiles and on arbitrary bytes alike.
std::optional<std::vector<std::int32_t>> ReferenceDecode(const Bytes& input, std::int64_t count, int blockSize,
                                                         int bytesPerPixel) {
    // fsBits is the length of the code in front of each block, and fsMax is the split number that
    // marks a raw block. Both depend on the pixel width and must match those of RiceEncode. The
    // function gives nullopt wherever the input ends too early.
    const int fsBits = bytesPerPixel == 1 ? 3 : bytesPerPixel == 2 ? 4 : 5;
    const int fsMax = bytesPerPixel == 1 ? 6 : bytesPerPixel == 2 ? 14 : 25;
    std::size_t bit = 0;
    const std::size_t total = input.size() * 8;
    // Reads from the top bit of each byte downwards, the order in which BitWriter fills them. Bit
    // 9, for example, is byte 1 shifted right by 6.
    auto next = [&]() -> std::optional<std::uint32_t> {
        if (bit >= total)
            return std::nullopt;
        const std::uint32_t value = (input[bit / 8] >> (7 - bit % 8)) & 1u;
        ++bit;
        return value;
    };
    // Collects n bits, first bit highest. Asking for 0 bits gives 0 even at the end of the input,
    // which blocks with fs 0 rely on.
    auto take = [&](int n) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int k = 0; k < n; ++k) {
            const auto b = next();
            if (!b)
                return std::nullopt;
            value = value << 1 | *b;
        }
        return value;
    };
    auto narrow = [&](std::uint32_t value) { return TileCompressed::Wrap(value, bytesPerPixel); };
    const auto start = take(8 * bytesPerPixel);
    // At least one byte must follow the starting value, so two-byte pixels need 3 bytes or more.
    // This holds for a count of 0 too: encoding no values writes the starting value alone, and
    // that tile is expected to fail.
    if (!start || total < 8 * static_cast<std::size_t>(bytesPerPixel) + 8)
        return std::nullopt;
    auto last = static_cast<std::uint32_t>(*start);
    std::vector<std::int32_t> out;
    while (static_cast<std::int64_t>(out.size()) < count) {
        const auto code = take(fsBits);
        if (!code)
            return std::nullopt;
        // Code 0 becomes -1, the block without differences; fsMax marks raw values, and the other
        // numbers are Rice splits. Four-byte pixels can have splits above fsMax, which is why the
        // test below is for equality.
        const int fs = static_cast<int>(*code) - 1;
        // The last block may hold fewer pixels than blockSize, so the pixel count also ends the
        // loop.
        for (int k = 0; k < blockSize && static_cast<std::int64_t>(out.size()) < count; ++k) {
            std::uint32_t mapped = 0;
            if (fs == fsMax) {
                const auto raw = take(8 * bytesPerPixel);
                if (!raw)
                    return std::nullopt;
                mapped = static_cast<std::uint32_t>(*raw);
            } else if (fs >= 0) {
                // A Rice code is a run of zeros, a closing 1 and then fs low bits. With fs 3, two
                // zeros and low bits 5, the mapped value is 2 * 8 + 5 = 21.
                std::uint64_t zeros = 0;
                for (;;) {
                    const auto b = next();
                    if (!b)
                        return std::nullopt;
                    if (*b == 1)
                        break;
                    ++zeros;
                }
                const auto low = take(fs);
                if (!low)
                    return std::nullopt;
                mapped = static_cast<std::uint32_t>(zeros << fs | *low);
            }
            // Undoes the mapping to unsigned: even values are half their size, odd ones negative,
            // so 21 gives ~10 = -11. The sum is unsigned and wraps modulo 2^32. It can stay wide
            // between pixels, because only its low bits reach the narrowed output.
            last += (mapped & 1u) == 0 ? mapped >> 1 : ~(mapped >> 1);
            out.push_back(narrow(last));
        }
    }
    return out;
}

struct DecodeCase {
    std::string Name;
    int BytesPerPixel;
    int BlockSize;
    bool Garbage; // arbitrary bytes instead of an encoded tile
};

// Runs RiceDecode and ReferenceDecode on the same input and requires the same pixels, or an
// IndexOutOfRangeException where the reference runs out of bits.
class DecodeAgreesWithReference : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAgreesWithReference, PixelsAndFailures) {
    const DecodeCase& c = GetParam();
    const std::int64_t range = c.BytesPerPixel == 1 ? 255 : c.BytesPerPixel == 2 ? 32767 : INT32_MAX;
    // The seed comes from the case's own settings, so the cases get different data and a failing
    // round can be repeated.
    std::mt19937 random(static_cast<std::uint32_t>(c.BytesPerPixel * 100 + c.BlockSize + c.Garbage));
    for (int round = 0; round < 60; ++round) {
        const auto count = static_cast<std::int64_t>(random() % 300);
        Bytes input;
        if (c.Garbage) {
            input.resize(random() % 200);
            // About a quarter of the bytes are forced to 0, which makes long zero runs and code 0
            // blocks far more common than in even noise.
            for (auto& byte : input)
                byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
        } else {
            // Smooth runs (small codes, zero blocks), noise and full-range jumps (raw blocks).
            std::vector<std::int64_t> values = MixedValues(static_cast<std::size_t>(count),
                                                           round % 3 == 0 ? -range : 0, round % 3 == 0 ? range : 40,
                                                           static_cast<std::uint32_t>(round));
            if (c.BytesPerPixel == 1)
                for (auto& v : values)
                    v &= 0xFF;
            // A constant first half gives blocks with no differences at all.
            if (round % 5 == 1)
                std::fill(values.begin(), values.begin() + count / 2, 7);
            input = RiceEncode(values, c.BlockSize, c.BytesPerPixel);
            // The new length is always less than the old one and may be 0. The cut may remove only
            // pixels' last bits or the starting value itself.
            if (round % 4 == 3 && !input.empty())
                input.resize(random() % input.size()); // cut short
        }
        const auto expected = ReferenceDecode(input, count, c.BlockSize, c.BytesPerPixel);
        // The additional entry keeps the output from being empty when count is 0; it is dropped
        // before the comparison.
        std::vector<std::int32_t> out(static_cast<std::size_t>(count) + 1, 12345);
        if (!expected) {
            EXPECT_THROW(TileCompressed::RiceDecode(input, out, count, c.BlockSize, c.BytesPerPixel),
                         IndexOutOfRangeException)
                << "round " << round;
            continue;
        }
        ASSERT_NO_THROW(TileCompressed::RiceDecode(input, out, count, c.BlockSize, c.BytesPerPixel))
            << "round " << round;
        out.resize(static_cast<std::size_t>(count));
        EXPECT_EQ(out, *expected) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(TileCompressed, DecodeAgreesWithReference,
                         ::testing::Values(DecodeCase{"OneByte", 1, 32, false}, DecodeCase{"TwoBytes", 2, 32, false},
                                           DecodeCase{"TwoBytesBlock16", 2, 16, false},
                                           DecodeCase{"FourBytes", 4, 32, false},
                                           DecodeCase{"OneByteGarbage", 1, 32, true},
                                           DecodeCase{"TwoBytesGarbage", 2, 32, true},
                                           DecodeCase{"FourBytesGarbage", 4, 32, true},
                                           DecodeCase{"TwoBytesBlock1Garbage", 2, 1, true}),
                         [](const auto& info) { return info.param.Name; });

// --- Damaged files ----------------------------------------------------------------------------------------------

TEST(TileCompressed, TruncatedDataFailsCleanly) {
    // Cuts a file at many places in its data unit and requires either all pixels or an
    // InvalidDataException, never a partly decoded image.
    CompressedLayout layout;
    layout.Axes = {64, 48};
    layout.Tile = {20, 16};
    const auto values = MixedValues(64 * 48, -32768, 32767, 5);
    const Bytes file = BuildCompressed(layout, values);
    const ScannedHeader scanned = ScanImageHeader(file);
    // A copy, because describing the table rewrites the header's keys.
    HeaderDictionary header = scanned.Header;
    const CompressedTable table = TileCompressed::DescribeImageFromZKeys(header);
    // The rows and the heap are needed, the zero padding after them is not. Files cut within the
    // padding must therefore still decode completely.
    const std::size_t needed = scanned.DataStart + static_cast<std::size_t>(table.RowBytes) * table.Rows +
                               static_cast<std::size_t>(table.HeapSize);
    TempFolder dir;
    // Starts behind the headers, so both are complete in each copy and the shortage always
    // concerns the data. The last few lengths reach into the padding.
    for (std::size_t length = scanned.DataStart; length <= file.size(); length += 7) {
        const std::string path = dir.File("cut.fz");
        WriteBytes(path, std::span<const std::uint8_t>(file.data(), length));
        if (length >= needed) {
            ExpectValues(DecodeFile(path).Values, values);
        } else {
            EXPECT_THROW(DecodeFile(path), InvalidDataException) << length;
        }
    }
}

TEST(TileCompressed, CorruptHeapNeverCrashes) {
    CompressedLayout layout;
    layout.Axes = {64, 48};
    layout.Tile = {20, 16};
    const auto values = MixedValues(64 * 48, -32768, 32767, 9);
    const Bytes file = BuildCompressed(layout, values);
    const ScannedHeader scanned = ScanImageHeader(file);
    std::mt19937 random(2024);
    TempFolder dir;
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = file;
        for (int flips = 0; flips < 4; ++flips) {
            // Damage starts at the data unit, so the headers stay valid while descriptors, tile
            // bits or padding change.
            std::uniform_int_distribution<std::size_t> where(scanned.DataStart, file.size() - 1);
            damaged[where(random)] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        const std::string path = dir.File("damaged.fz");
        WriteBytes(path, damaged);
        try {
            const Decoded decoded = DecodeFile(path);
            // A flipped bit can yield a valid stream with other pixels, since nothing here checks
            // the content. Only the image size is certain; a foreign exception would escape the
            // handler and fail the test.
            EXPECT_EQ(decoded.Values.size(), values.size());
        } catch (const VantorelError&) {
            ++failures;
        }
    }
    // If all 300 damaged files were accepted, the flips would not be reaching the decoder, and the
    // test would prove nothing.
    EXPECT_GT(failures, 0);
}

// --- cfitsio's fpack as the oracle ------------------------------------------------------------------------------

struct FpackCase {
    std::string Name;
    int Bitpix;
    std::vector<std::int64_t> Axes;
    std::optional<std::int64_t> Bzero; // with BSCALE 1
    // Passed to fpack unchanged: -t gives the tile lengths and -w packs the image as one tile.
    // Without either, fpack makes one tile per row.
    std::string Options;
    bool Bayer = false;
};

class Fpack : public ::testing::TestWithParam<FpackCase> {};

// Runs the command with its output hidden; 0 means success. The same call with command -v tells
// whether a tool is installed.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Compares the size, pixels, mosaic and colour planes of two frames exactly. Sizes and the
// presence of optional parts are asserted first, because the comparisons after them index or
// dereference both sides.
void ExpectSameImage(const FitsImage& actual, const FitsImage& expected) {
    EXPECT_EQ(actual.Width, expected.Width);
    EXPECT_EQ(actual.Height, expected.Height);
    EXPECT_EQ(actual.MosaicWidth, expected.MosaicWidth);
    ASSERT_EQ(actual.Pixels.size(), expected.Pixels.size());
    for (std::size_t i = 0; i < expected.Pixels.size(); ++i)
        ASSERT_EQ(actual.Pixels[i], expected.Pixels[i]) << "at index " << i;
    ASSERT_EQ(actual.Mosaic.has_value(), expected.Mosaic.has_value());
    if (expected.Mosaic) {
        EXPECT_TRUE(*actual.Mosaic == *expected.Mosaic);
    }
    ASSERT_EQ(actual.ColourPlanes.has_value(), expected.ColourPlanes.has_value());
    if (expected.ColourPlanes) {
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_TRUE((*actual.ColourPlanes)[c] == (*expected.ColourPlanes)[c]) << "plane " << c;
    }
}

TEST_P(Fpack, DecodedPlaneEqualsTheUncompressedFile) {
    const FpackCase& c = GetParam();
    if (Shell("command -v fpack") != 0)
        GTEST_SKIP() << "fpack (libcfitsio-bin) is not installed";
    const auto [low, high] = RangeOf(c.Bitpix);
    // These are the values as stored in the file. With BZERO 32768 the reader must deliver 0 for a
    // stored -32768, which is why the offset is passed to ExpectValues below.
    const auto stored = MixedValues(static_cast<std::size_t>(Product(c.Axes)), low, high, 17);
    std::vector<std::string> cards;
    if (c.Bzero)
        cards = {Card("BZERO", std::to_string(*c.Bzero)), Card("BSCALE", "1")};
    if (c.Bayer)
        cards.push_back(Card("BAYERPAT", Quoted("RGGB")));
    TempFolder dir;
    const std::string plain = dir.File("plain.fits");
    const std::string packed = dir.File("plain.fits.fz");
    const std::string unpacked = dir.File("unpacked.fits");
    WriteBytes(plain, PlainFits(c.Bitpix, c.Axes, stored, cards));
    ASSERT_EQ(Shell("fpack " + c.Options + " -O " + packed + " " + plain), 0);
    // Unpacking gives a third file with the same image, written by cfitsio's own decoder.
    ASSERT_EQ(Shell("funpack -O " + unpacked + " " + packed), 0);

    // The decoder alone gives the stored values, scaled.
    const Decoded decoded = DecodeFile(packed);
    ExpectValues(decoded.Values, stored, c.Bzero.value_or(0));
    EXPECT_EQ(*decoded.Header.Find("BITPIX"), std::to_string(c.Bitpix));
    EXPECT_EQ(*decoded.Header.Find("NAXIS1"), std::to_string(c.Axes[0]));

    // Through the FITS reader the compressed frame is the plain frame, and the one funpack restores.
    const FitsImage fromPlain = FitsReader::Read(plain);
    const FitsImage fromPacked = FitsReader::Read(packed);
    ExpectSameImage(fromPacked, fromPlain);
    ExpectSameImage(FitsReader::Read(unpacked), fromPacked);
    // A scan's read decodes into the buffer pool's array and gives a one-plane frame's array back through Release.
    FitsImage pooled = FitsReader::Read(packed, true);
    ExpectSameImage(pooled, fromPlain);
    // Release is set for two-axis frames and not for the three-plane cube. It is called after the
    // comparison, because it gives the pixel array away.
    EXPECT_EQ(static_cast<bool>(pooled.Release), c.Axes.size() == 2);
    if (pooled.Release)
        pooled.Release(pooled);
    const FitsImage header = FitsReader::ReadHeaderOnly(packed);
    EXPECT_EQ(header.Width, fromPlain.Width);
    EXPECT_EQ(header.Height, fromPlain.Height);
    EXPECT_TRUE(header.Pixels.empty());
    // The count must come from the image's own axes. The axis keys of the packed file describe the
    // compressed table and would give a different number.
    EXPECT_EQ(FitsReader::PeekPixelCount(packed), FitsReader::PeekPixelCount(plain));
    if (c.Axes.size() == 2) {
        EXPECT_EQ(FitsReader::PeekPixelCount(packed),
                  static_cast<std::int64_t>(fromPlain.Width) * static_cast<std::int64_t>(fromPlain.Height));
    }
}

INSTANTIATE_TEST_SUITE_P(TileCompressed, Fpack,
                         ::testing::Values(FpackCase{"RowTiles16", 16, {301, 203}, std::nullopt, ""},
                                           FpackCase{"TilesNotDividing16", 16, {301, 203}, std::nullopt, "-t 64,50"},
                                           FpackCase{"Unsigned16WithBzero", 16, {160, 90}, 32768, "-t 40,40"},
                                           FpackCase{"EightBit", 8, {123, 77}, std::nullopt, ""},
                                           FpackCase{"ThirtyTwoBit", 32, {97, 61}, std::nullopt, "-t 30,30"},
                                           FpackCase{"WholeImageOneTile", 16, {120, 80}, std::nullopt, "-w"},
                                           FpackCase{"ThreePlanes", 16, {50, 40, 3}, std::nullopt, ""},
                                           FpackCase{"BayerMosaicOddWidth", 16, {145, 88}, 32768, "-t 50,20", true}),
                         [](const auto& info) { return info.param.Name; });

TEST(TileCompressed, EveryTruncatedCopyFailsCleanlyThroughTheFitsReader) {
    if (Shell("command -v fpack") != 0)
        GTEST_SKIP() << "fpack (libcfitsio-bin) is not installed";
    TempFolder dir;
    const auto stored = MixedValues(120 * 70, -32768, 32767, 21);
    WriteBytes(dir.File("plain.fits"), PlainFits(16, {120, 70}, stored));
    ASSERT_EQ(Shell("fpack -t 50,30 -O " + dir.File("packed.fz") + " " + dir.File("plain.fits")), 0);
    const Bytes file = ReadBytes(dir.File("packed.fz"));
    const ScannedHeader scanned = ScanImageHeader(file);
    HeaderDictionary header = scanned.Header;
    const CompressedTable table = TileCompressed::DescribeImageFromZKeys(header);
    // The end of the heap, without the padding that follows it. Each copy shorter than this lacks
    // data the reader needs.
    const std::size_t dataEnd = scanned.DataStart + static_cast<std::size_t>(table.RowBytes) * table.Rows +
                                static_cast<std::size_t>(table.HeapSize);
    const std::string path = dir.File("cut.fits.fz");
    // Every length over the two headers, then every 5th over the table and heap.
    for (std::size_t length = 0; length < dataEnd; length += length < scanned.DataStart ? 1 : 5) {
        WriteBytes(path, std::span<const std::uint8_t>(file.data(), length));
        EXPECT_THROW(FitsReader::Read(path), VantorelError) << length;
        // While a header is incomplete, reading only the header fails as well. Peeking at the
        // pixel count reports 0 instead of throwing, so its callers see a size of 0 for such a
        // file.
        if (length < scanned.DataStart) {
            EXPECT_THROW(FitsReader::ReadHeaderOnly(path), VantorelError) << length;
            EXPECT_EQ(FitsReader::PeekPixelCount(path), 0) << length;
        }
    }
    // With exactly all rows and the heap the read succeeds, which shows that the failures above
    // come from the cuts.
    WriteBytes(path, std::span<const std::uint8_t>(file.data(), dataEnd));
    EXPECT_EQ(FitsReader::Read(path).Pixels.size(), stored.size());
}

TEST(TileCompressed, FpackGzipAndFloatingPointAreRefused) {
    if (Shell("command -v fpack") != 0)
        GTEST_SKIP() << "fpack (libcfitsio-bin) is not installed";
    TempFolder dir;
    const auto stored = MixedValues(40 * 30, -1000, 1000, 4);
    WriteBytes(dir.File("int.fits"), PlainFits(16, {40, 30}, stored));
    // Written as floats of value / 7, so most pixels have a fraction and the image is truly
    // floating-point.
    WriteBytes(dir.File("float.fits"), PlainFits(-32, {40, 30}, stored));
    // The -g option selects GZIP_1 for an integer image. The second file fails because of its
    // pixel type.
    ASSERT_EQ(Shell("fpack -g -O " + dir.File("gzip.fz") + " " + dir.File("int.fits")), 0);
    ASSERT_EQ(Shell("fpack -O " + dir.File("float.fz") + " " + dir.File("float.fits")), 0);
    ExpectFailure<NotSupportedException>([&] { DecodeFile(dir.File("gzip.fz")); }, Gzip);
    ExpectFailure<NotSupportedException>([&] { DecodeFile(dir.File("float.fz")); }, FloatingPoint);
}

#if VANTOREL_HAVE_FRAMES

TEST(TileCompressed, RealFrameWrittenByAnotherProgram) {
    // astropy's RICE_1 test frame: 440 x 300, 16-bit, tiles of one row, '1PB' columns without a maximum length.
    const std::string path = std::string(VANTOREL_FRAMES_DIR) + "/fz/astropy/comp.fits";
    const FitsImage image = FitsReader::Read(path);
    EXPECT_EQ(image.Width, 440);
    EXPECT_EQ(image.Height, 300);
    ASSERT_EQ(image.Pixels.size(), 132000u);
    // Summed in double because the total of 34417871 lies beyond 2^24 = 16777216, where a float no
    // longer holds every integer. The pixels are whole numbers, so the sum can be compared
    // exactly.
    double sum = 0;
    float low = image.Pixels[0], high = image.Pixels[0];
    for (float v : image.Pixels) {
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_EQ(sum, 34417871.0);
    EXPECT_EQ(image.Pixels[0], 7.0f);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 1037.0f);
    EXPECT_EQ(*image.Header->Find("OBJECT"), "NGC 1316");
    EXPECT_EQ(*image.Header->Find("BITPIX"), "16");
    // The peeked count must be 440 * 300 = 132000, found without decoding the tiles into a frame
    // first.
    EXPECT_EQ(FitsReader::PeekPixelCount(path), 132000);
    const FitsImage header = FitsReader::ReadHeaderOnly(path);
    EXPECT_EQ(header.Width, 440);
    EXPECT_EQ(header.Height, 300);
}

#endif

} // namespace
