// The result writer on arbitrary names and communities, against the layouts
// as the README describes them, in memory and through files in a private
// temporary directory: the file holds exactly the formatted bytes, a file
// replaced keeps its mode, a link keeps pointing at the file, a descriptor of
// the process's own (/dev/fd/N) is written at its offset, and no temporary
// file is left behind.
//
// Layout: a flags byte, the node count, each name (length, bytes), then the
// communities (count; each a label step, a member count and member picks).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "community_map.h"
#include "fuzz_bytes.h"
#include "name_index.h"
#include "result_writer.h"

namespace {

constexpr std::uint32_t kMaxNodes = 24;
constexpr std::size_t kMaxCommunities = 24;
// One name may be stretched past the writer's 1 MiB buffer, so that both of
// its ways of passing text on are taken: up to 1.5 MiB, in steps of 32 KiB.
constexpr std::size_t kStretchStep = std::size_t{32} << 10;
constexpr std::size_t kStretchSteps = 48;

enum Flag : std::uint8_t {
  kEarlierFile = 1,     // the target exists already, with other bytes and mode 0640
  kThroughLink = 2,     // the target is a symbolic link to the file
  kLongBase = 4,        // a base name too long to go into the temporary name
  kStretch = 8,         // one name is made very long
  kUnknownType = 16,    // also ask for a layout that does not exist
  kOwnDescriptor = 32,  // also write through /dev/fd/N after a line of our own
};

struct Case {
  std::vector<std::string> names;
  std::vector<std::pair<Label, std::vector<NodeId>>> communities;  // ascending labels
};

Case decode(FuzzBytes& in, std::uint8_t flags) {
  Case c;
  const std::uint32_t n = in.byte() % (kMaxNodes + 1);
  for (std::uint32_t v = 0; v < n; ++v) c.names.emplace_back(in.take(in.byte() % 16));
  if (n > 0 && (flags & kStretch)) {
    std::string& name = c.names[in.byte() % n];
    const std::size_t length = in.byte() % (kStretchSteps + 1) * kStretchStep;
    const std::string seed = name.empty() ? std::string("s") : name;
    name.clear();
    while (name.size() < length) name += seed;
  }
  if (n == 0) return c;
  // Labels as the engine hands them out: ascending, anywhere in 32 bits.
  const std::size_t count = in.byte() % (flags & kStretch ? 3 : kMaxCommunities + 1);
  std::uint64_t label = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t step = in.byte();
    label += k == 0 ? 0 : 1;
    label += step == 255 ? in.u32() : step % 8;
    if (label > UINT32_MAX) break;
    // Distinct members in any order, picked from the nodes not yet taken.
    std::vector<NodeId> pool(n);
    for (NodeId v = 0; v < n; ++v) pool[v] = v;
    const std::size_t members = 1 + in.byte() % n;
    std::vector<NodeId> picked;
    for (std::size_t i = 0; i < members; ++i) {
      const std::size_t at = in.byte() % pool.size();
      picked.push_back(pool[at]);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
    }
    c.communities.push_back({static_cast<Label>(label), picked});
  }
  return c;
}

// "c2n": a line per community in ascending label order, each member's name
// followed by a blank.
std::string plain_c2n(const Case& c) {
  std::string out;
  for (const auto& [label, members] : c.communities) {
    for (NodeId m : members) out += c.names[m] + " ";
    out += "\n";
  }
  return out;
}

// "n2c": a line per node in id order, its name, then a blank and a label for
// each community holding it, ascending.
std::string plain_n2c(const Case& c) {
  std::string out;
  for (NodeId v = 0; v < c.names.size(); ++v) {
    out += c.names[v];
    for (const auto& [label, members] : c.communities) {
      for (NodeId m : members) {
        if (m == v) out += " " + std::to_string(label);
      }
    }
    out += "\n";
  }
  return out;
}

void expect_same_text(const std::string& what, const std::string& got, const std::string& expected) {
  if (got == expected) return;
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  mismatch(what + ": " + std::to_string(got.size()) + " bytes, expected " +
           std::to_string(expected.size()) + "; first difference at byte " + std::to_string(at) +
           ": " + escaped(std::string_view(got).substr(at, 40)) + " against " +
           escaped(std::string_view(expected).substr(at, 40)));
}

// A directory of this process's own, removed at exit. Memory-backed where the
// machine has it: every write ends in an fsync.
class PrivateDirectory {
 public:
  PrivateDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    struct stat info {};
    if (!(tmp && *tmp) && ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) &&
        ::access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    }
    std::string pattern = base + "/vanso-fuzz-writer-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) mismatch("cannot make a temporary directory");
    path_ = pattern;
  }
  ~PrivateDirectory() { ::rmdir(path_.c_str()); }
  const std::string& path() const { return path_; }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    DIR* dir = ::opendir(path_.c_str());
    if (dir == nullptr) mismatch("cannot list " + path_);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
    return names;
  }

 private:
  std::string path_;
};

std::string file_bytes(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) mismatch("cannot open " + path);
  char buffer[1 << 16];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) mismatch("cannot read " + path);
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

void put_file(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fchmod(fd, mode) != 0) {
    mismatch("cannot prepare " + path);
  }
  ::close(fd);
}

// Writes one layout through write_result_file and checks the file and the
// directory afterwards; leaves the directory empty.
void check_file(const PrivateDirectory& dir, std::uint8_t flags, const std::string& type,
                const std::string& expected, const CommunityMap& coms, const NameTable& names,
                std::uint32_t node_count) {
  const std::string base = flags & kLongBase ? std::string(230, 'r') : "result." + type;
  const std::string file = dir.path() + "/" + base;
  const std::string link = dir.path() + "/link";
  if (flags & kEarlierFile) put_file(file, "earlier\n", 0640);
  if ((flags & kThroughLink) && ::symlink(base.c_str(), link.c_str()) != 0) mismatch("cannot link");
  const std::string target = flags & kThroughLink ? link : file;

  const WriteStatus status = write_result_file(target, type, coms, names, node_count);
  const bool known = type == "c2n" || type == "n2c";
  if (status != (known ? WriteStatus::ok : WriteStatus::unknown_type)) {
    mismatch("type " + escaped(type) + ": status " + std::to_string(static_cast<int>(status)));
  }
  std::set<std::string> left = {base};
  if (flags & kThroughLink) left.insert("link");
  if (dir.entries() != left) {
    std::string listing;
    for (const std::string& name : dir.entries()) listing += " " + escaped(name);
    mismatch("type " + type + ": the directory holds" + listing);
  }
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) mismatch("no regular file " + file);
  if (flags & kEarlierFile) {
    if ((info.st_mode & 07777) != 0640) mismatch("type " + type + ": the mode was not kept");
  }
  if (flags & kThroughLink) {
    struct stat link_info {};
    if (::lstat(link.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) {
      mismatch("the link was replaced");
    }
  }
  if (known) expect_same_text("the " + type + " file", file_bytes(file), expected);
  ::unlink(file.c_str());
  if (flags & kThroughLink) ::unlink(link.c_str());
}

// Writes one layout to /dev/fd/N for a descriptor open on a file that already
// has a line written through it: the layout must follow that line.
void check_descriptor(const PrivateDirectory& dir, const std::string& type, const std::string& expected,
                      const CommunityMap& coms, const NameTable& names, std::uint32_t node_count) {
  const std::string file = dir.path() + "/shared";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string before = "console line\n";
  if (fd < 0 || ::write(fd, before.data(), before.size()) != static_cast<ssize_t>(before.size())) {
    mismatch("cannot prepare " + file);
  }
  const WriteStatus status =
      write_result_file("/dev/fd/" + std::to_string(fd), type, coms, names, node_count);
  ::close(fd);
  const bool known = type == "c2n" || type == "n2c";
  if (status != (known ? WriteStatus::ok : WriteStatus::unknown_type)) {
    mismatch("descriptor, type " + escaped(type) + ": status " + std::to_string(static_cast<int>(status)));
  }
  if (dir.entries() != std::set<std::string>{"shared"}) mismatch("descriptor: the directory holds more");
  expect_same_text("the " + type + " layout after a line", file_bytes(file), before + (known ? expected : ""));
  ::unlink(file.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static PrivateDirectory dir;
  FuzzBytes in(data, size);
  const std::uint8_t flags = in.byte();
  const Case c = decode(in, flags);

  CommunityMap coms;
  for (const auto& [label, members] : c.communities) coms.add(label, members.begin(), members.end());
  NameTable names;
  for (const std::string& name : c.names) names.push_back(name);
  const auto node_count = static_cast<std::uint32_t>(c.names.size());

  const std::string c2n = plain_c2n(c);
  const std::string n2c = plain_n2c(c);
  expect_same_text("format_c2n", format_c2n(coms, names), c2n);
  expect_same_text("format_n2c", format_n2c(coms, names, node_count), n2c);

  check_file(dir, flags, "c2n", c2n, coms, names, node_count);
  check_file(dir, flags, "n2c", n2c, coms, names, node_count);
  if (flags & kUnknownType) {
    static const char* const kWrong[] = {"", "C2N", "n2c ", "c2", "xyz"};
    const std::string wrong = kWrong[in.byte() % std::size(kWrong)];
    check_file(dir, flags, wrong, "", coms, names, node_count);
    if (flags & kOwnDescriptor) check_descriptor(dir, wrong, "", coms, names, node_count);
  }
  if (flags & kOwnDescriptor) {
    check_descriptor(dir, "c2n", c2n, coms, names, node_count);
    check_descriptor(dir, "n2c", n2c, coms, names, node_count);
  }
  return 0;
}
