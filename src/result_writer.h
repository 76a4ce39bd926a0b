// The two result layouts, "c2n" (one line per community: member names, each
// followed by a blank) and "n2c" (one line per node: its name, then a blank and
// a label for each community holding it), and the file writing behind
// saveResult, which replaces a file atomically (atomic_file).
#pragma once

#include <cstdint>
#include <string>

#include "community_map.h"
#include "name_index.h"

// The whole layout as text, for tests and small outputs.
std::string format_c2n(const CommunityMap& coms, const NameTable& names);
std::string format_n2c(const CommunityMap& coms, const NameTable& names, std::uint32_t node_count);

enum class WriteStatus { ok, cannot_open, cannot_write, unknown_type };

// Writes `coms` to `path` in layout `type` ("c2n" or "n2c"), as
// write_file_atomically does. Reports nothing; the caller prints the message.
WriteStatus write_result_file(const std::string& path, const std::string& type,
                              const CommunityMap& coms, const NameTable& names,
                              std::uint32_t node_count);
