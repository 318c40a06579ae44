// Bytes of a file or a name shown in a one-line message: the bytes that
// could cut or split the line written as \xHH.
#pragma once

#include <string>
#include <string_view>

namespace voralex {

/// Which bytes are written as \xHH, and how.
struct ByteEscapes {
  bool from_del;   // every byte from 0x7F up too (else DEL alone of those)
  bool tab_as_t;   // a tab as \t
  bool upper_hex;  // the hex digits A to F in upper case
};

/// The library's table messages: printable ASCII as it stands, a tab as \t,
/// every other byte in lower-case hex.
inline constexpr ByteEscapes kPrintableAscii{.from_del = true, .tab_as_t = true, .upper_hex = false};
/// voralex-batch's messages: control bytes and DEL in upper-case hex, every
/// other byte as it stands.
inline constexpr ByteEscapes kControlBytes{.from_del = false, .tab_as_t = false, .upper_hex = true};

/// `s` with the bytes that `style` names written as \xHH (or \t).
inline std::string escape_bytes(std::string_view s, ByteEscapes style) {
  const std::string_view hex = style.upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7F || (style.from_del && byte > 0x7F);
    if (!control) {
      out += c;
    } else if (c == '\t' && style.tab_as_t) {
      out += "\\t";
    } else {
      out += "\\x";
      out += hex[byte >> 4U];
      out += hex[byte & 0xFU];
    }
  }
  return out;
}

}  // namespace voralex
