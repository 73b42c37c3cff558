// POSIX body of morla-pack's text at its edges: code page conversions with
// glibc's iconv, which knows the Windows pages as CPnnn; the command line and
// the terminal, which are UTF-8 here already.
#include <errno.h>
#include <iconv.h>
#include <limits.h>

#include <cstdio>
#include <string>

#include "platform/posix/handles_posix.h"
#include "platform/tool_platform.h"

namespace morla::platform {

namespace {
bool convert(const std::string& to, const std::string& from, const std::string& in, std::string& out) {
  Converter cd(iconv_open(to.c_str(), from.c_str()));
  if (!cd.isOpen()) return false;
  out.clear();
  char* source = const_cast<char*>(in.data());
  size_t sourceLeft = in.size();
  char block[256];
  bool ok = true;
  for (bool flushing = false;;) {
    char* target = block;
    size_t targetLeft = sizeof block;
    size_t n = flushing ? iconv(cd.get(), nullptr, nullptr, &target, &targetLeft)
                        : iconv(cd.get(), &source, &sourceLeft, &target, &targetLeft);
    out.append(block, static_cast<size_t>(target - block));
    if (n != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // a stateful page may hold back its last character
      continue;
    }
    if (errno != E2BIG) {
      ok = false;  // EILSEQ: not representable or not valid; EINVAL: cut short
      break;
    }
  }
  return ok;
}

std::string iconvName(int codePage) { return "CP" + std::to_string(codePage); }
}  // namespace

bool codePageToUtf8(int codePage, const std::string& text, std::string& utf8) {
  return convert("UTF-8", iconvName(codePage), text, utf8);
}

bool utf8ToCodePage(int codePage, const std::string& utf8, std::string& text) {
  return convert(iconvName(codePage), "UTF-8", utf8, text);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  if (argc < 2) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool fitsOneName(const std::string& component) { return component.size() <= NAME_MAX; }

void writeText(Stream stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream == Stream::Output ? stdout : stderr);
}

}  // namespace morla::platform
