#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// The program's side of the LibRaw boundary: finds and loads the thread-safe LibRaw library at run time (it is
// never linked), resolves the C functions the RAW reader calls, checks the library's release once per process
// and turns LibRaw error codes into text. Only releases 0.21 and 0.22 are accepted: their data layout is the one
// RawLayout knows.
//
// Where the library is looked for, first that loads wins: libraw_r.so.25, .24 and .23 in the program's own
// folder (the folder of the running executable; the environment variable VANTOREL_LIBRAW_DIR, when set and not
// empty, names another folder to search in its place), then the same names through the system's library search.
// The search and the release check run once, on first use; a failed load is not retried.
class LibRawNative {
public:
    // LibRaw's C interface as called here; the handle is LibRaw's opaque pointer to its libraw_data_t.
    struct Functions {
        void* (*Init)(unsigned int flags) = nullptr;
        int (*OpenFile)(void* handle, const char* path) = nullptr;
        int (*Unpack)(void* handle) = nullptr;
        void (*Close)(void* handle) = nullptr;
        const char* (*StrError)(int code) = nullptr;
        int (*VersionNumber)() = nullptr;
        int (*GetRawHeight)(void* handle) = nullptr;
        int (*GetRawWidth)(void* handle) = nullptr;
        int (*GetColorMaximum)(void* handle) = nullptr;
        void* (*GetIparams)(void* handle) = nullptr;
        void* (*GetImgother)(void* handle) = nullptr;
        // Replaces LibRaw's report of damaged data (which it prints on standard error): the callback receives the
        // context, the file name and the byte offset (negative for an unexpected end of the file). May be null.
        void (*SetDataErrorHandler)(void* handle, void (*callback)(void* context, const char* file, int offset),
                                    void* context) = nullptr;
    };

    // Why RAW files cannot be read, or none when LibRaw is loaded and of a supported release. Decided on the first
    // call and kept for the life of the process.
    static const std::optional<std::string>& Unavailable();

    // The resolved functions; every pointer is set when Unavailable() gives none.
    static const Functions& Api();

    // The loaded library's version number ((major << 16) + (minor << 8) + patch), 0 when none was loaded.
    static int VersionNumber();

    // The path that was loaded, empty when none was.
    static const std::string& LoadedPath();

    // LibRaw's text for an error code, or "error " and the code when LibRaw gives none (or is not loaded).
    static std::string Error(int code);

    // The refusal text for a version number, none for releases 0.21.x and 0.22.x.
    static std::optional<std::string> CheckVersion(int versionNumber);

    // The text when no usable library could be loaded.
    static const std::string kNotInstalledText;

    // The library file names tried, in order, in the program's folder and then through the system's search.
    static const std::vector<std::string>& LibraryNames();

    // The folder searched before the system's search: VANTOREL_LIBRAW_DIR when set, else the executable's folder.
    static std::string ProgramFolder();
};

} // namespace vantorel
