// Writes a generated imaging night into a folder: lights of one target, darks, a master dark and a truncated
// frame, for trying the program without real frames.
//   vantorel-night-writer FOLDER [LIGHTS [DARKS]]
#include "tools/nightwriter/NightWriter.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    using vantorel::NightWriter;
    if (argc < 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: vantorel-night-writer FOLDER [LIGHTS [DARKS]]\n");
        return argc < 2 ? 2 : 0;
    }
    const std::string folder = argv[1];
    const int lights = argc > 2 ? std::atoi(argv[2]) : 12;
    const int darks = argc > 3 ? std::atoi(argv[3]) : 3;
    try {
        for (int i = 0; i < lights; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/M31_L_300s_%04d.fits", i + 1);
            char date[32];
            std::snprintf(date, sizeof date, "2024-10-05T22:%02d:00", (i * 5) % 60);
            NightWriter::Write(folder + name, NightWriter::Light("M31", "L", 300, date, 100u + i));
        }
        for (int i = 0; i < darks; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/darks/dark_300s_%04d.fits", i + 1);
            NightWriter::Write(folder + name, NightWriter::Dark(300, "2024-10-06T08:00:00", 500u + i));
        }
        NightWriter::Write(folder + "/master_dark.fits", NightWriter::Dark(300, "2024-10-06T09:00:00", 900));
        NightWriter::WriteTruncated(folder + "/M31_L_300s_broken.fits",
                                    NightWriter::Light("M31", "L", 300, "2024-10-05T23:59:00", 999));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantorel-night-writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
