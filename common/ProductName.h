#pragma once

#include <string_view>

namespace vantorel {

// The program's name as its messages and the files it writes show it to users.
inline constexpr std::string_view ProductName = "Kestrilux";

} // namespace vantorel
