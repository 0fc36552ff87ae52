/*
 * Turns a description of an image into the bytes of a DNG file, built up in memory and saved with
 * one write. A test adjusts a DngLayout and passes it to DngWriter::Write, which collects the tags
 * as Entry records, serialises them into a directory plus a block of longer values, and appends
 * the samples. Offsets depend on the sizes of the parts before them, so the directory is built
 * first and the position of the samples is patched into it afterwards. Put16 and Put32 give all
 * numbers the same little-endian byte order.
 */
#pragma once

// Writes small uncompressed DNG files for the RAW reader's tests: one IFD holding 16-bit samples, either a CFA
// mosaic (2x2 pattern) or a linear (already demosaiced) image, with the metadata tags LibRaw reads.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vantorel::test {

struct DngLayout {
    // Samples supplied by the caller must match these dimensions: the tags take width and height
    // from here, while the byte count comes from the vector's length.
    std::uint32_t Width = 64;
    std::uint32_t Height = 48;
    bool Linear = false;                // LinearRaw with three samples per pixel instead of a CFA mosaic
    std::uint8_t Cfa[4] = {0, 1, 1, 2}; // 0 red, 1 green, 2 blue; row-major 2x2, RGGB by default
    std::string Make = "Vantorel";
    std::string Model = "Test Camera";
    std::string DateTime = "2024:03:09 22:15:30";
    std::uint32_t ExposureNum = 1, ExposureDen = 250;
    std::uint32_t FocalNum = 400, FocalDen = 1;
    std::uint32_t BlackLevel = 0;
    // Equals the largest value SampleAt can return, so generated samples never exceed it.
    std::uint32_t WhiteLevel = 4095;
    // ActiveArea top, left, bottom, right; all 0 leaves the tag out.
    std::uint32_t ActiveArea[4] = {0, 0, 0, 0};
    // DefaultCropOrigin (x, y) and DefaultCropSize (width, height); size 0 leaves the tags out.
    std::uint32_t CropOrigin[2] = {0, 0};
    std::uint32_t CropSize[2] = {0, 0};
    // Bytes of sample data actually written (to make a truncated file); -1 writes them all.
    std::int64_t DataBytes = -1;
    // The samples, row-major (times three, interleaved, for a linear image); filled by SampleAt when empty.
    std::vector<std::uint16_t> Samples;

    // Gives a predictable value for each position, so a test can compute what the reader should
    // return. Row 2, column 3, plane 1 gives 262 + 21 + 1000 = 1283; the modulo keeps results
    // within 12 bits.
    static std::uint16_t SampleAt(std::uint32_t row, std::uint32_t column, std::uint32_t plane) {
        return static_cast<std::uint16_t>((row * 131u + column * 7u + plane * 1000u) % 4096u);
    }
};

class DngWriter {
public:
    // Takes the layout by value, so filling in missing samples leaves the caller's object
    // unchanged.
    static void Write(const std::string& path, DngLayout layout) {
        const std::uint32_t planes = layout.Linear ? 3 : 1;
        if (layout.Samples.empty()) {
            // Widening the first factor makes the whole product use size_t rather than 32-bit
            // arithmetic.
            layout.Samples.resize(std::size_t{layout.Width} * layout.Height * planes);
            for (std::uint32_t r = 0; r < layout.Height; ++r)
                for (std::uint32_t c = 0; c < layout.Width; ++c)
                    for (std::uint32_t p = 0; p < planes; ++p)
                        layout.Samples[(std::size_t{r} * layout.Width + c) * planes + p] = DngLayout::SampleAt(r, c, p);
        }
        // Counts every sample at two bytes each and ignores DataBytes, so a truncated file still
        // declares its full length. The default mosaic has 64 * 48 * 2 = 6144 bytes.
        const std::uint32_t dataBytes = static_cast<std::uint32_t>(layout.Samples.size() * 2);

        std::vector<Entry> entries;
        // The count is in values of the given type, not in bytes: one rational has count 1 but
        // occupies 8 bytes.
        auto add = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> bytes) {
            entries.push_back(Entry{tag, type, count, std::move(bytes)});
        };
        auto shorts = [](std::initializer_list<std::uint32_t> values) {
            std::vector<std::uint8_t> b;
            for (auto v : values)
                Put16(b, static_cast<std::uint16_t>(v));
            return b;
        };
        auto longs = [](std::initializer_list<std::uint32_t> values) {
            std::vector<std::uint8_t> b;
            for (auto v : values)
                Put32(b, v);
            return b;
        };
        auto ascii = [](const std::string& text) {
            std::vector<std::uint8_t> b(text.begin(), text.end());
            // TIFF strings end with a NUL that is included in the count, hence the size() + 1 at
            // each call.
            b.push_back(0);
            return b;
        };
        auto rational = [](std::uint32_t num, std::uint32_t den) {
            std::vector<std::uint8_t> b;
            Put32(b, num);
            Put32(b, den);
            return b;
        };

        add(254, kLong, 1, longs({0}));
        add(256, kLong, 1, longs({layout.Width}));
        add(257, kLong, 1, longs({layout.Height}));
        if (layout.Linear)
            add(258, kShort, 3, shorts({16, 16, 16}));
        else
            add(258, kShort, 1, shorts({16}));
        add(259, kShort, 1, shorts({1}));
        add(262, kShort, 1, shorts({layout.Linear ? 34892u : 32803u}));
        add(271, kAscii, static_cast<std::uint32_t>(layout.Make.size() + 1), ascii(layout.Make));
        add(272, kAscii, static_cast<std::uint32_t>(layout.Model.size() + 1), ascii(layout.Model));
        add(273, kLong, 1, longs({0})); // strip offset, patched below
        add(274, kShort, 1, shorts({1}));
        add(277, kShort, 1, shorts({planes}));
        // As many rows per strip as the image has puts all samples in a single strip, so one
        // offset and one byte count are enough.
        add(278, kLong, 1, longs({layout.Height}));
        add(279, kLong, 1, longs({dataBytes}));
        add(284, kShort, 1, shorts({1}));
        add(306, kAscii, static_cast<std::uint32_t>(layout.DateTime.size() + 1), ascii(layout.DateTime));
        if (!layout.Linear) {
            add(33421, kShort, 2, shorts({2, 2}));
            add(33422, kByte, 4, {layout.Cfa[0], layout.Cfa[1], layout.Cfa[2], layout.Cfa[3]});
        }
        add(33434, kRational, 1, rational(layout.ExposureNum, layout.ExposureDen));
        add(36867, kAscii, static_cast<std::uint32_t>(layout.DateTime.size() + 1), ascii(layout.DateTime));
        add(37386, kRational, 1, rational(layout.FocalNum, layout.FocalDen));
        add(50706, kByte, 4, {1, 4, 0, 0});
        add(50707, kByte, 4, {1, 1, 0, 0});
        const std::string unique = layout.Make + " " + layout.Model;
        add(50708, kAscii, static_cast<std::uint32_t>(unique.size() + 1), ascii(unique));
        add(50714, kLong, 1, longs({layout.BlackLevel}));
        add(50717, kLong, 1, longs({layout.WhiteLevel}));
        // Only the crop width is tested, and origin and size are written or left out together.
        if (layout.CropSize[0] > 0) {
            add(50719, kLong, 2, longs({layout.CropOrigin[0], layout.CropOrigin[1]}));
            add(50720, kLong, 2, longs({layout.CropSize[0], layout.CropSize[1]}));
        }
        {
            // ColorMatrix1: an sRGB-like XYZ-to-camera matrix, so that LibRaw has a colour model for the camera.
            std::vector<std::uint8_t> b;
            const std::int32_t m[9] = {32404, -15371, -4985, -9692, 18760, 415, 556, -2040, 10572};
            for (auto v : m) {
                // The cast keeps the two's complement bits, so -15371 is stored as FFFFC3F5 and
                // reads back as -1.5371 over the denominator 10000.
                Put32(b, static_cast<std::uint32_t>(v));
                Put32(b, 10000);
            }
            add(50721, kSRational, 9, b);
        }
        add(50778, kShort, 1, shorts({21}));
        // Tests the bottom edge because top and left can be 0 in a valid area.
        if (layout.ActiveArea[2] > 0)
            add(50829, kLong, 4,
                longs({layout.ActiveArea[0], layout.ActiveArea[1], layout.ActiveArea[2], layout.ActiveArea[3]}));
        // TIFF requires ascending tags in a directory; sorting keeps that true wherever a new add
        // call is placed.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Tag < b.Tag; });

        // Layout: header (8), IFD, out-of-line values, sample data.
        const std::uint32_t ifdOffset = 8;
        // A 2-byte entry count, 12 bytes per entry and a 4-byte link to the next directory. The
        // default mosaic has 27 entries, giving 330 bytes, so its out-of-line values start at 338.
        const std::uint32_t ifdSize = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        std::uint32_t valueOffset = ifdOffset + ifdSize;
        std::vector<std::uint8_t> values;
        std::vector<std::uint8_t> ifd;
        Put16(ifd, static_cast<std::uint16_t>(entries.size()));
        std::uint32_t stripEntryValuePos = 0;
        for (auto& e : entries) {
            Put16(ifd, e.Tag);
            Put16(ifd, e.Type);
            Put32(ifd, e.Count);
            if (e.Tag == 273)
                stripEntryValuePos = static_cast<std::uint32_t>(ifd.size());
            // Values of up to four bytes sit in the entry itself, padded with zeros at the end;
            // longer ones are replaced by their file offset.
            if (e.Bytes.size() <= 4) {
                auto bytes = e.Bytes;
                bytes.resize(4, 0);
                ifd.insert(ifd.end(), bytes.begin(), bytes.end());
            } else {
                Put32(ifd, valueOffset + static_cast<std::uint32_t>(values.size()));
                values.insert(values.end(), e.Bytes.begin(), e.Bytes.end());
                // Padding keeps the next value on an even offset, as TIFF requires. "Vantorel"
                // with its NUL takes 9 bytes, so the model string starts at 338 + 10 = 348.
                if (values.size() % 2)
                    values.push_back(0);
            }
        }
        // A zero link marks this as the last directory.
        Put32(ifd, 0);
        // Known only now that all longer values are in place. The patch overwrites four bytes
        // already reserved in the entry, so nothing moves.
        const std::uint32_t dataOffset = valueOffset + static_cast<std::uint32_t>(values.size());
        for (int i = 0; i < 4; ++i)
            ifd[stripEntryValuePos + i] = static_cast<std::uint8_t>(dataOffset >> (8 * i));

        // "II" declares little-endian order, which Put16 and Put32 must match.
        std::vector<std::uint8_t> file{'I', 'I', 42, 0};
        Put32(file, ifdOffset);
        file.insert(file.end(), ifd.begin(), ifd.end());
        file.insert(file.end(), values.begin(), values.end());
        std::vector<std::uint8_t> data;
        data.reserve(dataBytes);
        for (auto s : layout.Samples)
            Put16(data, s);
        // The minimum means this can only shorten the data, never pad it; an odd count cuts a
        // sample in half.
        if (layout.DataBytes >= 0)
            data.resize(static_cast<std::size_t>(std::min<std::int64_t>(layout.DataBytes, dataBytes)));
        file.insert(file.end(), data.begin(), data.end());

        // Binary mode prevents newline translation, which would alter sample bytes and shift
        // offsets on Windows.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }

private:
    static constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10;

    // One directory entry before placement; Bytes holds the encoded value whatever its length.
    struct Entry {
        std::uint16_t Tag;
        std::uint16_t Type;
        std::uint32_t Count;
        std::vector<std::uint8_t> Bytes;
    };

    // Appends the low byte first, so 4095 becomes FF 0F.
    static void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

} // namespace vantorel::test
