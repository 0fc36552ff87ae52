#pragma once

#include <string>

namespace vantorel {

// The program's two per-user data folders. On Linux the roaming folder is $XDG_CONFIG_HOME (default ~/.config)
// and the local one $XDG_DATA_HOME (default ~/.local/share), each joined with AppFolder; on Windows they are
// AppData\Roaming and AppData\Local.
class SyncPaths {
public:
    enum class Kind {
        Roaming, // settings, sync settings, the stored credential reference
        Local,   // the scan cache, the upload ledger, the sign-in log, crash reports, the lock file
    };

    // The folder name under the user's data folders. Set once by the entry point ("Vantorel") before any other
    // thread exists; it has no default.
    static void SetAppFolder(std::string name);
    static const std::string& AppFolder() noexcept;

    // The per-user special folder of the kind, created if it is missing. When the platform gives no path for it,
    // the home folder joined with ".config" (so both kinds are then the same folder). Never fails.
    static std::string UserFolder(Kind kind);

    // UserFolder(Roaming) / AppFolder and UserFolder(Local) / AppFolder, computed on every call.
    static std::string Directory();
    static std::string LocalDirectory();
};

} // namespace vantorel
