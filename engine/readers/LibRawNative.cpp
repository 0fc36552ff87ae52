#include "engine/readers/LibRawNative.h"
#include "common/ProductName.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vantorel {

const std::string LibRawNative::kNotInstalledText = "the LibRaw library is not installed next to " +
                                                    std::string(ProductName) +
                                                    " (libraw.so.25 or .23, libraw.25.dylib or libraw.dll)";

namespace {

// Everything decided once per process: the loaded library, its functions and whether RAW files can be read.
struct LoadedLibrary {
    LibRawNative::Functions Functions;
    std::optional<std::string> Unavailable;
    std::string Path;
    int Version = 0;
};

template <typename Fn>
bool Resolve(void* library, const char* name, Fn& target) {
    void* symbol = dlsym(library, name);
    if (!symbol)
        return false;
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

bool ResolveAll(void* library, LibRawNative::Functions& f) {
    return Resolve(library, "libraw_init", f.Init) && Resolve(library, "libraw_open_file", f.OpenFile) &&
           Resolve(library, "libraw_unpack", f.Unpack) && Resolve(library, "libraw_close", f.Close) &&
           Resolve(library, "libraw_strerror", f.StrError) &&
           Resolve(library, "libraw_versionNumber", f.VersionNumber) &&
           Resolve(library, "libraw_get_raw_height", f.GetRawHeight) &&
           Resolve(library, "libraw_get_raw_width", f.GetRawWidth) &&
           Resolve(library, "libraw_get_color_maximum", f.GetColorMaximum) &&
           Resolve(library, "libraw_get_iparams", f.GetIparams) &&
           Resolve(library, "libraw_get_imgother", f.GetImgother) &&
           (Resolve(library, "libraw_set_dataerror_handler", f.SetDataErrorHandler), true);
}

// The program's folder first, by full path, then the bare names through the system's search; the first file
// that loads is kept (a library for another machine, or not a library at all, is passed over).
void* OpenLibrary(std::string& path) {
    const std::string folder = LibRawNative::ProgramFolder();
    std::vector<std::string> candidates;
    if (!folder.empty())
        for (const auto& name : LibRawNative::LibraryNames())
            candidates.push_back((std::filesystem::path(folder) / name).string());
    for (const auto& name : LibRawNative::LibraryNames())
        candidates.push_back(name);
    for (const auto& candidate : candidates) {
        if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            path = candidate;
            return library;
        }
    }
    return nullptr;
}

LoadedLibrary Load() {
    LoadedLibrary loaded;
    void* library = OpenLibrary(loaded.Path);
    if (!library || !ResolveAll(library, loaded.Functions)) {
        // The library stays loaded when it lacks a function: its code may already be in use elsewhere in the
        // process, and unloading buys nothing. Nothing of it is called.
        loaded.Functions = {};
        loaded.Unavailable = LibRawNative::kNotInstalledText;
        return loaded;
    }
    loaded.Version = loaded.Functions.VersionNumber();
    loaded.Unavailable = LibRawNative::CheckVersion(loaded.Version);
    return loaded;
}

const LoadedLibrary& Library() {
    static const LoadedLibrary library = Load(); // initialised once, safely under concurrent first use
    return library;
}

} // namespace

const std::vector<std::string>& LibRawNative::LibraryNames() {
    // Sonames of the thread-safe library: 0.21 is .so.23, 0.22 is .so.24 or .so.25 depending on the build.
    static const std::vector<std::string> names{"libraw_r.so.25", "libraw_r.so.24", "libraw_r.so.23"};
    return names;
}

std::string LibRawNative::ProgramFolder() {
    if (const char* folder = std::getenv("VANTOREL_LIBRAW_DIR"); folder && *folder)
        return folder;
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return executable.parent_path().string();
}

const std::optional<std::string>& LibRawNative::Unavailable() {
    return Library().Unavailable;
}

const LibRawNative::Functions& LibRawNative::Api() {
    return Library().Functions;
}

int LibRawNative::VersionNumber() {
    return Library().Version;
}

const std::string& LibRawNative::LoadedPath() {
    return Library().Path;
}

std::optional<std::string> LibRawNative::CheckVersion(int versionNumber) {
    const unsigned version = static_cast<unsigned>(versionNumber);
    const unsigned major = version >> 16;
    const unsigned minor = (version >> 8) & 255u;
    const unsigned patch = version & 255u;
    if (major == 0 && (minor == 0x15 || minor == 0x16))
        return std::nullopt;
    return "the LibRaw library found is version " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(patch) + "; " + std::string(ProductName) + " needs 0.21 or 0.22";
}

std::string LibRawNative::Error(int code) {
    const auto& api = Api();
    if (api.StrError) {
        if (const char* text = api.StrError(code))
            return text;
    }
    return "error " + std::to_string(code);
}

} // namespace vantorel
