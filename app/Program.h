#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// The single-instance lock: "uploader.lock" in the local data folder, held open with an exclusive advisory lock
// for the whole run. Nothing is written to it and it stays on disk. Opened close-on-exec, so programs started
// from here (the browser of a sign-in) do not keep holding it after the program ends.
class InstanceLock {
public:
    explicit InstanceLock(int fd) noexcept : m_fd(fd) {}
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Creates the folder and takes the lock on `path`. None when the lock cannot be had for an input/output
    // reason (above all: a running instance holds it). Access denied (EACCES, EPERM) throws std::system_error.
    static std::unique_ptr<InstanceLock> TryTake(const std::string& path);

private:
    int m_fd;
};

// The process entry point: product-wide values, crash hooks, the single-instance lock, the rendering choice and
// the application's event loop.
class Program {
public:
    static constexpr const char* AppFolder = "Vantorel";
    static constexpr const char* ClientId = "vantorel-uploader";
    static constexpr const char* AppName = "Vantorel Uploader";
    static constexpr const char* AlreadyRunning = "Vantorel is already running.";
    static constexpr const char* SoftwareRenderingOption = "--software-rendering";
    static constexpr const char* SoftwareRenderingVariable = "VANTOREL_SOFTWARE_RENDERING";

    // The whole program; gives the process exit code (0 on every orderly path, the second instance included).
    static int Main(int argc, char** argv);

    // The service address given by the last "--server VALUE" or "--server=VALUE", normalised to scheme, "://",
    // host, a port other than the scheme's default and the path without trailing slashes; none when there is
    // none. A value that is no absolute http(s) address writes one line to `err` and gives none.
    static std::optional<std::string> ServerArgument(const std::vector<std::string>& arguments, std::ostream& err);

    // Software rendering: the option anywhere in the arguments, else the variable's value exactly "1".
    static bool WantsSoftwareRendering(const std::vector<std::string>& arguments, const char* variableValue);

    // The path of the lock file in the local data folder.
    static std::string LockPath();

    // The choice Main made; read when the application is built.
    static bool SoftwareRendering;
    // The service address from the command line, or none.
    static std::optional<std::string> ServerOverride;
};

} // namespace vantorel
