// A temporary folder for morla-pack's unit tests, made through the tool's own
// platform layer and removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/tool_platform.h"

namespace morla::pack::test {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string error;
    EXPECT_TRUE(platform::makeTemporaryDirectory(path, error)) << error;
  }
  ~ScratchFolder() { platform::removeTree(path); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes `name` (with the folders it needs) and gives its path.
  std::string file(const std::string& name, const std::string& contents) const {
    std::string p = path + "/" + name;
    std::string error;
    EXPECT_TRUE(platform::makeDirectories(p.substr(0, p.find_last_of('/')), error)) << error;
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (f == nullptr) return p;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    return p;
  }
  // The contents of `name`, or "<missing>".
  std::string read(const std::string& name) const {
    std::string contents;
    FILE* f = std::fopen((path + "/" + name).c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char block[256];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) contents.append(block, n);
    std::fclose(f);
    return contents;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::string error;
    platform::listDirectory(path, out, error);
    return out;
  }
  std::string path;
};

}  // namespace morla::pack::test
