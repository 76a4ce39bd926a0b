#include "xml_text.h"

#include <cstdint>

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// XML 1.0's Char production, beyond the ASCII controls tested apart.
bool xml_allows(std::uint32_t code) {
  return (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
         (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace

std::size_t xml_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (b[0] < 0x80) return xml_allows(b[0]) || b[0] == '\t' || b[0] == '\n' || b[0] == '\r' ? 1 : 0;
  // The lead byte gives the length and the least code point that length may
  // hold (no overlong forms); surrogates and values past U+10FFFF fail below.
  std::size_t length = 0;
  std::uint32_t code = 0, least = 0;
  if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    length = 2, code = b[0] & 0x1F, least = 0x80;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    length = 3, code = b[0] & 0x0F, least = 0x800;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    length = 4, code = b[0] & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!is_continuation(b[k])) return 0;
    code = (code << 6) | (b[k] & 0x3F);
  }
  return code >= least && xml_allows(code) ? length : 0;
}

namespace {

// Printable ASCII but for the characters written otherwise: most names are
// nothing else, and are appended whole.
bool is_plain(std::string_view name) {
  for (const char c : name) {
    if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>' || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void append_xml_name(std::string_view name, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (is_plain(name)) {
    out.append(name);
    return;
  }
  while (!name.empty()) {
    const char c = name.front();
    const std::size_t length = xml_character_length(name);
    if (length == 0 || c == '\\') {
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
    } else {
      out.append(name.data(), length);
    }
    name.remove_prefix(length == 0 ? 1 : length);
  }
}
