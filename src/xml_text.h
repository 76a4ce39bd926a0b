// Node names as XML attribute text. Names are bytes, XML is characters, so
// each name is written so that distinct names stay distinct and every name
// can be read back byte for byte: UTF-8 characters that XML allows stand as
// they are, markup characters and the blanks a parser would fold (tab, line
// feed, carriage return) become character references, and each other byte,
// and the backslash itself, becomes \xHH (two upper-case hex digits).
#pragma once

#include <string>
#include <string_view>

// Appends `name` to `out` as described above.
void append_xml_name(std::string_view name, std::string& out);

// The length of the character of valid UTF-8 that XML allows at the start of
// `text`, or 0 when there is none.
std::size_t xml_character_length(std::string_view text);
