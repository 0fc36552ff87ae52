/*
 * Builds 16-bit FITS images in memory and writes each to disk in one go. A Frame carries all the
 * settings: Light and Dark fill one in, and AddSite and AddPointing append cards, so they have to
 * run before the frame is written. Header turns the cards into text and DataUnit renders the
 * pixels from the seed. Both pad their part to whole 2880-byte blocks, which lets Write and
 * WriteTruncated simply join the two strings.
 */
#include "tools/nightwriter/NightWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vantorel {
namespace {

constexpr std::size_t BlockSize = 2880;
constexpr std::size_t CardSize = 80;

// Lays out one 80-column card: the key in columns 1 to 8, "= " in 9 and 10, then the value. The
// resizes cut as well as pad, so a key has to fit in 8 characters and a value in 70.
std::string Card(const std::string& key, const std::string& value) {
    std::string card = key;
    card.resize(8, ' ');
    card += "= ";
    if (!value.empty() && value.front() == '\'') {
        card += value;
    } else {
        // Numbers and logicals right-aligned in columns 11 to 30, as fixed format has them.
        std::string padded = value;
        // The subtraction is unsigned and would wrap for a longer value, hence the test. "16" gets
        // 18 spaces and ends in column 30.
        if (padded.size() < 20)
            padded.insert(0, 20 - padded.size(), ' ');
        card += padded;
    }
    card.resize(CardSize, ' ');
    return card;
}

// One generator feeds everything: first the noise of the whole plane, then x, y and brightness for
// each star. Changing the order or number of draws changes the image that a seed gives.
std::vector<std::uint16_t> Pixels(const NightWriter::Frame& frame) {
    std::mt19937 random(frame.Seed);
    std::normal_distribution<double> noise(0.0, frame.Noise);
    std::vector<double> plane(static_cast<std::size_t>(frame.Width) * frame.Height);
    for (double& value : plane)
        value = frame.Sky + noise(random);
    // Star centres keep 8 pixels from the edges, so both sides must be at least 16, even for a
    // frame without stars.
    std::uniform_real_distribution<double> across(8.0, frame.Width - 8.0);
    std::uniform_real_distribution<double> down(8.0, frame.Height - 8.0);
    std::uniform_real_distribution<double> brightness(0.15, 1.0);
    // Five sigma is far enough out: the factor there is exp(-12.5), so a peak of 9000 adds about
    // 0.03 ADU. Sigma 1.6 gives a reach of 8, a box of 17 by 17 pixels.
    const int reach = static_cast<int>(std::ceil(frame.StarSigma * 5));
    for (int s = 0; s < frame.Stars; ++s) {
        const double cx = across(random);
        const double cy = down(random);
        const double peak = frame.StarPeak * brightness(random);
        // A wider sigma can push the box over the edge; the limits keep the index inside the
        // plane.
        for (int y = std::max(0, int(cy) - reach); y <= std::min(frame.Height - 1, int(cy) + reach); ++y) {
            for (int x = std::max(0, int(cx) - reach); x <= std::min(frame.Width - 1, int(cx) + reach); ++x) {
                const double dx = x - cx;
                const double dy = y - cy;
                plane[static_cast<std::size_t>(y) * frame.Width + x] +=
                    peak * std::exp(-(dx * dx + dy * dy) / (2 * frame.StarSigma * frame.StarSigma));
            }
        }
    }
    std::vector<std::uint16_t> pixels(plane.size());
    // Overlapping stars have been summed in double, so rounding happens once. Clamping before the
    // cast makes bright pixels saturate at 65535 and negative ones become 0 instead of wrapping.
    for (std::size_t i = 0; i < plane.size(); ++i)
        pixels[i] = static_cast<std::uint16_t>(std::clamp(std::lround(plane[i]), 0L, 65535L));
    return pixels;
}

std::string DataUnit(const NightWriter::Frame& frame) {
    const std::vector<std::uint16_t> pixels = Pixels(frame);
    std::string data;
    data.reserve(pixels.size() * 2 + BlockSize);
    for (std::uint16_t pixel : pixels) {
        // Stored as signed 16-bit big-endian with BZERO 32768.
        const auto stored = static_cast<std::uint16_t>(pixel ^ 0x8000u);
        // High byte first. Pixel 1000 is 0x03E8 and is stored as 0x83E8, which reads as -31768;
        // adding BZERO gives 1000 again.
        data.push_back(static_cast<char>(stored >> 8));
        data.push_back(static_cast<char>(stored & 0xFF));
    }
    // Rounds up to whole blocks: 256 by 256 pixels take 131072 bytes and grow to 46 blocks, 132480
    // bytes.
    data.resize((data.size() + BlockSize - 1) / BlockSize * BlockSize, '\0');
    return data;
}

// A folder that cannot be created throws std::filesystem::filesystem_error, which is also a
// std::runtime_error.
void WriteFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path file(path);
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and the write then does nothing, so this
    // one test covers both.
    if (!out)
        throw std::runtime_error("Could not write " + path);
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Degrees(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Pads the text to at least 8 characters inside the quotes, the minimum for fixed-format strings:
// DARK becomes 'DARK    '. The leading quote also tells Card not to right-align the value.
std::string Quoted(const std::string& text) {
    std::string value = "'" + text;
    if (value.size() < 9)
        value.resize(9, ' ');
    return value + "'";
}

} // namespace

NightWriter::Frame NightWriter::Light(const std::string& target, const std::string& filter, double exposure,
                                      const std::string& dateObs, std::uint32_t seed) {
    Frame frame;
    frame.Seed = seed;
    // The telescope, camera, focal length and pixel size are repeated in DemoSeed's equipment
    // entry, so a change here needs the same change there.
    frame.Cards = {
        {"IMAGETYP", Quoted("LIGHT")},       {"EXPTIME", Number(exposure)},
        {"DATE-OBS", Quoted(dateObs)},       {"OBJECT", Quoted(target)},
        {"FILTER", Quoted(filter)},          {"INSTRUME", Quoted("ZWO ASI2600MM Pro")},
        {"TELESCOP", Quoted("Askar FRA400")}, {"FOCALLEN", "400.0"},
        {"XPIXSZ", "3.76"},                  {"YPIXSZ", "3.76"},
    };
    return frame;
}

// Appends without looking for existing cards, so a second call on the same frame would leave
// duplicates.
void NightWriter::AddSite(Frame& frame, double latitude, double longitude, const std::string& observatory) {
    frame.Cards.emplace_back("SITELAT", Degrees(latitude));
    frame.Cards.emplace_back("SITELONG", Degrees(longitude));
    frame.Cards.emplace_back("OBSERVAT", Quoted(observatory));
}

void NightWriter::AddPointing(Frame& frame, double ra, double dec) {
    frame.Cards.emplace_back("RA", Degrees(ra));
    frame.Cards.emplace_back("DEC", Degrees(dec));
}

// The coordinates are literals that repeat the Demo and M31 constants and have to be kept in step
// by hand. Location 1 lies 0.02 degrees east of DemoLongitude, about 1.4 km at this latitude.
std::string NightWriter::DemoSeed() {
    return R"({"accounts": [
  {"username": "observer", "apiToken": "demo-token",
   "locations": [{"id": 1, "name": "Home", "description": null, "latitude": 52.2297, "longitude": 21.0322,
                  "altitude": 100},
                 {"id": 2, "name": "Dark site", "description": null, "latitude": 40.0, "longitude": -3.0,
                  "altitude": 900}],
   "equipments": [{"id": 11, "name": "FRA400 rig", "telescope": "Askar FRA400", "camera": "ZWO ASI2600MM Pro",
                   "focuser": null, "filterWheel": null, "mount": null, "focalLength": 400, "pixelSize": 3.76,
                   "sensorWidth": 0, "sensorHeight": 0}],
   "projects": [{"id": 31, "name": "M31", "targetName": "M31", "ra": 10.6847, "dec": 41.269, "locationId": 1,
                 "equipmentId": 11, "status": "active", "collaboration": false, "owned": true,
                 "totalExposureTime": 0, "mosaicIds": [], "panelIds": [], "frameCount": 0}]}
 ],
 "places": [{"lat": "52.2297", "lon": "21.0122", "display_name": "Warsaw, Poland"}]}
)";
}

NightWriter::Frame NightWriter::Dark(double exposure, const std::string& dateObs, std::uint32_t seed) {
    Frame frame;
    frame.Seed = seed;
    // Zero stars skips the star loop, leaving the level of 300 plus the default noise.
    frame.Stars = 0;
    frame.Sky = 300;
    frame.Cards = {
        {"IMAGETYP", Quoted("DARK")},
        {"EXPTIME", Number(exposure)},
        {"DATE-OBS", Quoted(dateObs)},
        {"INSTRUME", Quoted("ZWO ASI2600MM Pro")},
    };
    return frame;
}

// FITS requires SIMPLE, BITPIX, NAXIS and the axis lengths first and in this order, so the frame's
// own cards follow them.
std::string NightWriter::Header(const Frame& frame) {
    std::string header;
    header += Card("SIMPLE", "T");
    header += Card("BITPIX", "16");
    header += Card("NAXIS", "2");
    header += Card("NAXIS1", std::to_string(frame.Width));
    header += Card("NAXIS2", std::to_string(frame.Height));
    // Has to match the sign-bit flip in DataUnit.
    header += Card("BZERO", "32768");
    header += Card("BSCALE", "1");
    for (const auto& [key, value] : frame.Cards)
        header += Card(key, value);
    // END carries no "= ", so it cannot go through Card.
    std::string end = "END";
    end.resize(CardSize, ' ');
    header += end;
    // Header padding is spaces, not zeros. A Light frame has 18 cards with END, 1440 bytes, and
    // fills one block.
    header.resize((header.size() + BlockSize - 1) / BlockSize * BlockSize, ' ');
    return header;
}

void NightWriter::Write(const std::string& path, const Frame& frame) {
    WriteFile(path, Header(frame) + DataUnit(frame));
}

void NightWriter::WriteTruncated(const std::string& path, const Frame& frame) {
    std::string data = DataUnit(frame);
    // The header still announces the full size: a default frame keeps 44160 of its 132480 bytes.
    data.resize(data.size() / 3);
    WriteFile(path, Header(frame) + data);
}

} // namespace vantorel
