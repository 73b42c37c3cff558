// POSIX body of the code page conversions: glibc's iconv, which knows the
// Windows pages as CPnnn. Names and the command line are UTF-8 here.
#include <errno.h>
#include <iconv.h>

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
  if (codePage == 65001) return convert("UTF-8", "UTF-8", text, utf8);
  return convert("UTF-8", iconvName(codePage), text, utf8);
}

bool utf8ToCodePage(int codePage, const std::string& utf8, std::string& text) {
  if (codePage == 65001) return convert("UTF-8", "UTF-8", utf8, text);
  return convert(iconvName(codePage), "UTF-8", utf8, text);
}

int hostCodePage() { return 65001; }

}  // namespace morla::platform
