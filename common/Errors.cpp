/*
 * Turns a caught exception into a "type: message" text. The type name comes from the program's own
 * exceptions directly, from a fixed name for some standard ones, or else from the demangled class
 * name.
 */
#include "Errors.h"

#include <cxxabi.h>
#include <memory>
#include <new>
#include <typeinfo>

namespace vantorel {

std::string FailureTypeName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const VantorelError*>(&error))
        return own->TypeName();
    // These casts match derived classes too, so std::bad_array_new_length is also reported as out
    // of memory.
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return "OutOfMemoryException";
    if (dynamic_cast<const std::out_of_range*>(&error))
        return "IndexOutOfRangeException";
    if (dynamic_cast<const std::invalid_argument*>(&error))
        return "ArgumentException";
    // Fall back to the demangled class name without its namespaces.
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    if (const auto colon = name.rfind("::"); colon != std::string::npos)
        name = name.substr(colon + 2);
    return name;
}

std::string FailureText(const std::exception& error) {
    return FailureTypeName(error) + ": " + error.what();
}

std::string CurrentFailureText() {
    try {
        // Rethrows the exception being handled, so call this only from within a catch block; with
        // none active the program terminates.
        throw;
    } catch (const std::exception& error) {
        return FailureText(error);
    } catch (...) {
        return "Exception: Unknown failure";
    }
}

} // namespace vantorel
