// The maker host rule.
#include "pack/maker_host.h"

#include "package/installer_record.h"
#include "pack/visible_text.h"

namespace morla::pack {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Four numbers 0-255 without leading zeros: the installer's address parser
// would read a leading zero as octal, and three numbers or fewer as another
// address than the one written.
bool isDottedIpv4(const std::string& host) {
  int numbers = 0;
  size_t start = 0;
  for (;;) {
    size_t end = host.find('.', start);
    std::string label = host.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (label.empty() || label.size() > 3 || (label.size() > 1 && label[0] == '0')) return false;
    int value = 0;
    for (char c : label) value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++numbers;
    if (end == std::string::npos) return numbers == 4;
    start = end + 1;
  }
}
}  // namespace

std::string makerHostProblem(const std::string& host) {
  if (host.empty()) return "is empty";
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '.') continue;
    return "contains " + quotedCharacterAt(host, i);
  }
  if (host.size() > static_cast<size_t>(kMaxRecordedMakerHost)) {
    return "is " + std::to_string(host.size()) + " characters long";
  }
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos) {
    return "has an empty label";
  }
  bool numbersOnly = true;
  for (char c : host) numbersOnly = numbersOnly && (isDigit(c) || c == '.');
  if (numbersOnly && !isDottedIpv4(host)) {
    return "is made of numbers but is no dotted IPv4 address (four numbers 0-255, no leading zeros)";
  }
  return "";
}

}  // namespace morla::pack
