// File helpers shared by the tests that write real files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

// A fresh directory, removed however the test ends: under `parent` when given,
// else under TMPDIR, else under /tmp (also when TMPDIR names no usable folder).
class TempDir {
 public:
  explicit TempDir(std::string parent = "") {
    if (parent.empty()) {
      const char* from_environment = std::getenv("TMPDIR");
      parent = from_environment != nullptr && *from_environment != '\0' ? from_environment : "/tmp";
    }
    std::string pattern = parent + "/vanso-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      pattern = "/tmp/vanso-test-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    }
    path_ = std::filesystem::absolute(pattern).string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
