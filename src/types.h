// Value types shared by every unit, so that a signature shows what a number means.
#pragma once

#include <cstdint>

using NodeId = std::uint32_t;  // dense, 0 .. node_count - 1, in order of first appearance
using Label = std::uint32_t;   // community identifier; starting labels are node ids
