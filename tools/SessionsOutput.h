#pragma once

// Kept free of Qt headers: the driver's own code uses names that Qt defines as macros.

#include "state/ScanCache.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// The driver's session output (`vantorel-measure --sessions [--match FILE]`): the frames are measured, each gets a
// frame row as the program's frame table makes it, and after the frame lines come one compact JSON line per upload
// session of BatchGroupBuilder::Build, in its order, and a last line listing the frames Build left out with their
// reasons. Texts are written under the invariant culture.
class SessionsOutput {
public:
    struct Request {
        std::vector<std::string> Frames;
        int Workers = 1;
        bool DescribeOnly = false;
        bool WithHeader = false;
        std::shared_ptr<ScanCache> Cache; // may be null
        // {"locations": [...], "equipments": [...], "projects": [...]} in the service's record form: the sessions
        // are matched against these lists and the lines carry the matches.
        std::optional<std::string> MatchFile;
        // After the session lines, one line per session with the upload line of its first uploadable frame
        // (tools/UploadPreview), labelled with this labels text and with NINA's records from the session files near
        // the frames and in these extra folders.
        bool UploadPreview = false;
        std::optional<std::string> Labels;
        std::vector<std::string> NinaFolders;
    };

    // Measures, builds, matches and prints; gives the driver's exit code (1 when the match file cannot be read, an
    // extra NINA folder is no readable folder or the output cannot be written).
    static int Run(const Request& request, std::ostream& out, std::ostream& err);
};

} // namespace vantorel
