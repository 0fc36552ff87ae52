#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {

// Writes generated imaging nights for tests and demonstrations: plain FITS frames (16-bit, BZERO 32768) with
// chosen header cards, a chosen size and a star field of Gaussian stars on a noisy sky, plus damaged files.
class NightWriter {
public:
    struct Frame {
        int Width = 256;
        int Height = 256;
        // Header cards after the structural ones, in order: key and value. A value starting with a quote is
        // written as given ('LIGHT'); any other value is written as a number or logical as given (300.0, T).
        std::vector<std::pair<std::string, std::string>> Cards;
        int Stars = 40;             // stars in the field (0 for a dark or a flat)
        double Sky = 1000;          // sky level in ADU
        double Noise = 12;          // standard deviation of the sky noise in ADU
        double StarSigma = 1.6;     // Gaussian sigma of a star in pixels
        double StarPeak = 9000;     // brightest star's peak above the sky in ADU
        std::uint32_t Seed = 1;     // the same seed gives the same pixels
    };

    // A light frame of `target` through `filter`, `exposure` seconds, taken at `dateObs` (ISO text, UTC).
    static Frame Light(const std::string& target, const std::string& filter, double exposure,
                       const std::string& dateObs, std::uint32_t seed);
    // A dark frame: no stars, IMAGETYP 'DARK'.
    static Frame Dark(double exposure, const std::string& dateObs, std::uint32_t seed);

    // Adds where the frame was taken: SITELAT and SITELONG (degrees) and OBSERVAT.
    static void AddSite(Frame& frame, double latitude, double longitude, const std::string& observatory);
    // Adds where the telescope pointed: RA and DEC in degrees.
    static void AddPointing(Frame& frame, double ra, double dec);

    // The demonstration site (a backyard in Warsaw) and M31's position, as the stand-in seed below expects them.
    static constexpr double DemoLatitude = 52.2297;
    static constexpr double DemoLongitude = 21.0122;
    static constexpr double M31Ra = 10.6847;
    static constexpr double M31Dec = 41.2690;
    // A seed for tools/fake-service whose one account ("observer", API token "demo-token") matches lights of
    // M31 taken with Light's rig at the demonstration site: a location 1.4 km from it and one far away, the
    // rig's equipment and a project "M31".
    static std::string DemoSeed();

    // Writes the frame as a FITS file (folders created). Throws std::runtime_error when it cannot be written.
    static void Write(const std::string& path, const Frame& frame);
    // Writes a valid FITS header whose data unit is cut short, as a copy that was interrupted leaves it.
    static void WriteTruncated(const std::string& path, const Frame& frame);

    // The FITS header text of a frame (a multiple of 2880 bytes).
    static std::string Header(const Frame& frame);
};

} // namespace vantorel
