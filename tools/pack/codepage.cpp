// Conversions between this system's text and a package's code page.
#include "pack/codepage.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pack/entries.h"
#include "platform/platform.h"
#include "text/utf8.h"

namespace morla::pack {

namespace {
// Converts text between UTF-8 and the code page that a package stores, in both directions, and
// words the refusal when something does not fit. The conversions go through two helpers over the
// platform's calls, and encoding proves itself by decoding its own result. Pure ASCII text
// bypasses both and is copied byte for byte. Settings and entry names take the same path, and text
// that failed is then searched character by character so that a message can name the one at fault.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The platform's conversions, for text of any length.
bool decode(int codePage, const std::string& stored, std::string& utf8) {
  std::vector<char> out(3 * stored.size() + 1);  // a stored byte becomes at most three
  if (!platform::codePageToUtf8(static_cast<uint32_t>(codePage), stored.data(), static_cast<uint32_t>(stored.size()),
                                out.data(), static_cast<uint32_t>(out.size()))) {
    return false;
  }
  // The result is read up to its first zero byte, so a zero inside the text would cut it short.
  utf8 = out.data();
  return true;
}

bool encode(int codePage, const std::string& utf8, std::string& stored) {
  std::vector<char> out(utf8.size() + 1);  // a character never takes more bytes than in UTF-8
  if (!platform::utf8ToCodePage(static_cast<uint32_t>(codePage), utf8.c_str(), out.data(),
                                static_cast<uint32_t>(out.size()))) {
    return false;
  }
  // Some pages map a character to a byte that reads back as another.
  std::string back;
  // Text with a zero byte inside fails here as well: the platform is given only what precedes the
  // zero, so the text read back is shorter than `utf8`.
  if (!decode(codePage, out.data(), back) || back != utf8) return false;
  stored = out.data();
  return true;
}

Status refused(std::string message) { return Status::failure(ExitCode::Refused, std::move(message)); }

bool isAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Meant for text whose conversion has just failed. That is why an empty answer from
// firstUnheldCharacter is read as malformed UTF-8 and not as text without a problem.
std::string cannotHold(int codePage, const std::string& what, const std::string& text) {
  std::string character = firstUnheldCharacter(codePage, text);
  std::string message = what + " " + quoted(text);
  if (character.empty()) return message + " is not valid text";
  return message + " holds " + quoted(character) + ", which code page " + std::to_string(codePage) +
         " cannot hold (see --codepage)";
}
}  // namespace

bool isAnsiCodePage(int codePage) {
  return codePage == 874 || (codePage >= 1250 && codePage <= 1258) || codePage == 932 || codePage == 936 ||
         codePage == 949 || codePage == 950;
}

Status parseCodePage(const std::string& text, int& codePage) {
  char* end = nullptr;
  errno = 0;
  long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  // The test for empty text comes first because `end` is still null then. The upper bound is
  // tested on the long itself: where long has 64 bits, 4294968548 becomes 1252 when cut to int and
  // would pass the list of pages.
  if (text.empty() || errno != 0 || *end != '\0' || !isAnsiCodePage(static_cast<int>(value)) || value > 99999) {
    return Status::failure(ExitCode::Usage, "--codepage takes a Windows ANSI code page: 874, 1250 to 1258, "
                                            "932, 936, 949 or 950");
  }
  // The page must be known here too, or nothing could be converted.
  std::string probe;
  if (!encode(static_cast<int>(value), "a", probe)) {
    return Status::failure(ExitCode::Usage, "code page " + text + " is not available on this system");
  }
  codePage = static_cast<int>(value);
  return Status::success();
}

bool toCodePage(int codePage, const std::string& text, std::string& stored) {
  // ASCII text cannot fail here, whatever the page, and its bytes, even a zero among them, are
  // stored unchanged.
  if (!isAscii(text)) return encode(codePage, text, stored);
  stored = text;
  return true;
}

bool fromCodePage(int codePage, const std::string& stored, std::string& text) {
  if (!isAscii(stored)) return decode(codePage, stored, text);
  text = stored;
  return true;
}

std::string shownText(int codePage, const std::string& stored) {
  std::string utf8;
  if (isAscii(stored)) return stored;
  if (decode(codePage, stored, utf8)) return utf8;
  // Character by character: one or two bytes (a double-byte page's pair).
  utf8.clear();
  for (size_t i = 0; i < stored.size();) {
    std::string piece;
    // One byte is tried before two, so a lead byte has to fail alone before it is joined with its
    // partner. When the pair fails too, one U+FFFD stands for the first byte and the second gets
    // its own turn, so the text after a bad byte still shows.
    if (decode(codePage, stored.substr(i, 1), piece)) {
      i += 1;
    } else if (i + 1 < stored.size() && decode(codePage, stored.substr(i, 2), piece)) {
      i += 2;
    } else {
      piece = "\xEF\xBF\xBD";
      i += 1;
    }
    utf8 += piece;
  }
  return utf8;
}

std::string firstUnheldCharacter(int codePage, const std::string& utf8) {
  std::string ignored;
  for (size_t i = 0; i < utf8.size();) {
    size_t length = decodeUtf8(std::string_view(utf8).substr(i)).length;
    // A length of zero marks malformed UTF-8; going on would never advance `i`.
    if (length == 0) return "";
    std::string character = utf8.substr(i, length);
    if (!encode(codePage, character, ignored)) return character;
    i += length;
  }
  return "";
}

std::string storedEntryName(const std::string& name, int codePage, std::string& stored) {
  if (!toCodePage(codePage, name, stored)) return cannotHold(codePage, "the name", name);
  // A double-byte character whose second byte is 0x5C is no separator: the
  // installer splits a name into folders only once it is UTF-16.
  if (stored.size() > kMaxNameLength) {
    return "the name " + quoted(name) + " is " + std::to_string(stored.size()) + " bytes long" +
           (isAscii(name) ? "" : " in code page " + std::to_string(codePage)) + "; a name holds at most 255 bytes";
  }
  return "";
}

Status encodeSettings(PackageSettings& s, int codePage) {
  struct Field {
    const char* what;
    std::string& value;
  } fields[] = {
      {"--publisher", s.publisher},
      {"--setup-command", s.setupCommand},
      {"--prompt", s.promptText},
      {"--target-dir", s.targetDirectory},
      {"--runtime-id", s.runtimeId},
      {"--runtime-description", s.runtimeDescription},
  };
  std::string stored;
  for (Field& f : fields) {
    // The values are references into `s`, so fields before a refused one are converted already.
    // After a failure `s` is a mix of both forms and must not be encoded again.
    if (!toCodePage(codePage, f.value, stored)) return refused(cannotHold(codePage, f.what, f.value));
    f.value = stored;
  }
  for (size_t i = 0; i < s.requirements.size(); ++i) {
    std::string& item = s.requirements[i];
    if (!toCodePage(codePage, item, stored)) {
      return refused(cannotHold(codePage, "requirement " + std::to_string(i + 1), item));
    }
    item = stored;
  }
  if (s.hasPassword) {
    if (!toCodePage(codePage, s.password, stored)) {
      std::string character = firstUnheldCharacter(codePage, s.password);
      // The password itself is never shown.
      return refused(character.empty() ? "the password is not valid text"
                                       : "the password holds a character that code page " +
                                             std::to_string(codePage) + " cannot hold (see --codepage)");
    }
    s.password = stored;
  }
  return Status::success();
}

Status decodeEntryNames(const Package& package, int codePage, std::vector<std::string>& names) {
  // names[i] belongs to package.entries[i]. After a failure the names from the bad one on stay
  // empty.
  names.assign(static_cast<size_t>(package.entryCount), std::string());
  for (int32_t i = 0; i < package.entryCount; ++i) {
    std::string stored(package.entries[i].name);  // up to a zero byte, as the installer reads it
    if (!fromCodePage(codePage, stored, names[i])) {
      return Status::failure(ExitCode::Damaged, "the name " + quoted(shownText(codePage, stored)) +
                                                    " is not valid text in code page " + std::to_string(codePage) +
                                                    " (see --codepage)");
    }
  }
  return Status::success();
}

}  // namespace morla::pack
