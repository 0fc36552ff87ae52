#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// Replaces a file's content so that a crash or a full disk leaves either the old or the new file, never a part:
// the text goes to a temporary file in the same folder, is flushed to the disk and is renamed over the target.
class AtomicFile {
public:
    // Throws IOException when the file cannot be written; the target is then unchanged and no temporary file
    // is left behind.
    static void Write(const std::string& path, std::string_view content);
};

} // namespace vantorel
