#include "common/quoted_path.hpp"

#include <cstdint>
#include <cstdio>

namespace norvane {
namespace {

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%x}", code_point);
  out += text;
}

// Characters shown as \u{...}: the C0 and C1 controls, DEL, and the invisible separators and marks
// that would make a path look like something else.
bool is_unprintable(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
  std::size_t i = 0;
  while (i < path.size()) {
    const unsigned char lead = bytes[i];
    // Decode one character; a byte that does not start a valid one is shown as \xHH.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= path.size();
    for (std::size_t j = 1; valid && j < length; ++j) {
      valid = (bytes[i + j] & 0xC0) == 0x80;
      c = (c << 6) | (bytes[i + j] & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, surrogates and code points past 0x10FFFF, which
    // the lead byte alone cannot rule out.
    if (valid && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                  (length == 4 && (c < 0x10000 || c > 0x10FFFF))))
      valid = false;
    if (!valid) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", lead);
      out += text;
      // Only the lead byte is consumed, and the byte after it is decoded afresh: the bytes C3 28
      // give \xC3 and then an unchanged "(".
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (is_unprintable(c)) {
          append_code_point_escape(out, c);
        } else {
          out.append(path.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace norvane
