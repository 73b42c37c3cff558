// POSIX body of morla-pack's text at its edges: the command line, the
// terminal and file names, which are UTF-8 here already.
#include <limits.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/tool_platform.h"

namespace morla::platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  if (argc < 2) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool fitsOneName(const std::string& component) { return component.size() <= NAME_MAX; }

void writeText(Stream stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream == Stream::Output ? stdout : stderr);
}

}  // namespace morla::platform
