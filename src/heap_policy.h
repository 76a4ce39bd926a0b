// How the process's heap hands memory back. By default the C library raises
// its threshold for mapping a block apart each time such a block is freed
// (up to 32 MB), and from then on serves blocks below it from the heap,
// which keeps them resident after they are freed: the reader's and the
// rough cores' arrays of a few MB each stayed resident through the whole
// propagation, 31 MB of a 297 MB peak on 10^7 edges. A fixed threshold
// maps every block from 1 MB apart, and freeing it unmaps it.
#pragma once

#include <malloc.h>

inline void give_large_blocks_back() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }
