// Paths as the program shows them to people: in warnings and in the notes of errors.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

// The path in double quotes, with quotes and backslashes escaped, \t \r \n \0 for those controls,
// \u{hex} for other unprintable characters and \xHH for bytes that are not UTF-8.
std::string quoted_path(std::string_view path);

}  // namespace norvane
