// The maker's web host that a build records for its installer's runtime
// stage: a host name or a dotted IPv4 address that fits the record.
#pragma once

#include <string>

namespace morla::pack {

// Empty when `host` may be recorded: letters, digits, '-' and '.' in labels
// that are not empty, or four numbers 0-255 when every label is a number; at
// most kMaxRecordedMakerHost characters. Otherwise what breaks the rule, for a
// message that states the rule after it.
std::string makerHostProblem(const std::string& host);

}  // namespace morla::pack
