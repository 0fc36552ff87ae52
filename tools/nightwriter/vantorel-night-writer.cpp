// Writes a generated imaging night into a folder: lights of one target, darks, a master dark and a truncated
// frame, for trying the program without real frames.
//   vantorel-night-writer FOLDER [LIGHTS [DARKS]] [--stand-in SEED]
// With --stand-in the lights also carry their site and pointing, six lights of M42 from a site the account
// does not know are added, and SEED receives a seed for tools/fake-service whose account matches the night.
#include "tools/nightwriter/NightWriter.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using vantorel::NightWriter;
    std::vector<std::string> args;
    std::string seedPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stand-in" && i + 1 < argc)
            seedPath = argv[++i];
        else
            args.push_back(arg);
    }
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fprintf(stderr, "usage: vantorel-night-writer FOLDER [LIGHTS [DARKS]] [--stand-in SEED]\n");
        return args.empty() ? 2 : 0;
    }
    const std::string folder = args[0];
    const int lights = args.size() > 1 ? std::atoi(args[1].c_str()) : 12;
    const int darks = args.size() > 2 ? std::atoi(args[2].c_str()) : 3;
    const bool demo = !seedPath.empty();
    try {
        for (int i = 0; i < lights; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/M31_L_300s_%04d.fits", i + 1);
            char date[32];
            std::snprintf(date, sizeof date, "2024-10-05T22:%02d:00", (i * 5) % 60);
            NightWriter::Frame frame = NightWriter::Light("M31", "L", 300, date, 100u + i);
            if (demo) {
                NightWriter::AddSite(frame, NightWriter::DemoLatitude, NightWriter::DemoLongitude, "Backyard Obs");
                NightWriter::AddPointing(frame, NightWriter::M31Ra, NightWriter::M31Dec);
            }
            NightWriter::Write(folder + name, frame);
        }
        if (demo) {
            // Taken on a trip: a site 500 km away that no location of the account is near.
            for (int i = 0; i < 6; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "/trip/M42_L_120s_%04d.fits", i + 1);
                char date[32];
                std::snprintf(date, sizeof date, "2024-11-02T23:%02d:00", i * 3);
                NightWriter::Frame frame = NightWriter::Light("M42", "L", 120, date, 300u + i);
                NightWriter::AddSite(frame, 49.2992, 19.9496, "Mountain hut");
                NightWriter::AddPointing(frame, 83.8221, -5.3911);
                NightWriter::Write(folder + name, frame);
            }
        }
        for (int i = 0; i < darks; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/darks/dark_300s_%04d.fits", i + 1);
            NightWriter::Write(folder + name, NightWriter::Dark(300, "2024-10-06T08:00:00", 500u + i));
        }
        NightWriter::Write(folder + "/master_dark.fits", NightWriter::Dark(300, "2024-10-06T09:00:00", 900));
        NightWriter::WriteTruncated(folder + "/M31_L_300s_broken.fits",
                                    NightWriter::Light("M31", "L", 300, "2024-10-05T23:59:00", 999));
        if (demo) {
            std::ofstream seed(seedPath, std::ios::binary | std::ios::trunc);
            seed << NightWriter::DemoSeed();
            if (!seed)
                throw std::runtime_error("Could not write " + seedPath);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantorel-night-writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
