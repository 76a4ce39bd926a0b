// Writes a large "n2c" result to argv[1] with little address space to spare,
// as the program's writing phase would when memory runs out. A process of its
// own, so that no memory freed by earlier tests can serve the write.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "community_map.h"
#include "failure.h"
#include "name_index.h"
#include "atomic_file.h"
#include "result_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The layout's per-node arrays take 20 bytes a node, far beyond the room.
  constexpr NodeId kNodes = 1 << 20;
  NameTable names;
  for (NodeId v = 0; v < kNodes; ++v) names.push_back("n");
  std::vector<NodeId> everyone(kNodes);
  for (NodeId v = 0; v < kNodes; ++v) everyone[v] = v;
  CommunityMap coms;
  coms.add(0, everyone.begin(), everyone.end());

  install_out_of_memory_handler(discard_temporary_file);
  set_run_phase("writing");
  // Room for 8 MB more than the process holds now.
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  if (!(statm >> pages)) return 3;
  const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{8} << 20);
  const struct rlimit limit {room, room};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 4;
  write_result_file(argv[1], "n2c", coms, names, kNodes);
  return 5;  // the write should not have found room
}
