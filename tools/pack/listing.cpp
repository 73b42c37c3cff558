// The listing of an opened package as text and as JSON.
#include "pack/listing.h"

#include <cstdio>
#include <cstring>

#include "pack/codepage.h"
#include "pack/dos_time.h"
#include "pack/languages.h"
#include "pack/package_names.h"
#include "pack/runtime_keys.h"
#include "pack/status.h"
#include "pack/visible_text.h"
#include "text/utf8.h"

namespace morla::pack {

namespace {
// Renders an opened package for `list`, as a padded table or as one JSON object. In both forms
// stored text is first decoded from the chosen code page by shownText and only then made
// printable, by visibleText for the table and by jsonString for JSON; escaping first would hide
// the stored bytes from the decoder. The package and the recorded settings are only read, and the
// whole result is returned as one string for the caller to print.
void appendField(std::string& out, const char* label, const std::string& value) {
  char head[32];
  // The longest label, "Runtime description:", has 20 characters, so a width of 21 leaves one
  // blank before its value and lines up the others.
  std::snprintf(head, sizeof head, "%-21s", label);
  out += head;
  out += visibleText(value);
  out += '\n';
}
}  // namespace

// Works byte by byte up to the terminating zero, handing over to the UTF-8 decoder where a byte is
// neither printable ASCII nor one of the short escapes.
std::string jsonString(const char* text) {
  std::string out = "\"";
  const char* end = text + std::strlen(text);
  for (const char* p = text; p != end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // A byte that starts no valid sequence is shown on its own as U+FFFD.
          Utf8Char decoded = decodeUtf8(std::string_view(p, static_cast<size_t>(end - p)));
          uint32_t code = decoded.length == 0 ? 0xFFFD : decoded.code;
          // The loop's own ++p steps over one byte, so a sequence of n bytes skips n - 1 here. An
          // invalid byte has length 0 and moves on by just that one byte.
          if (decoded.length > 1) p += decoded.length - 1;
          char escaped[16];
          if (code >= 0x10000) {
            code -= 0x10000;
            std::snprintf(escaped, sizeof escaped, "\\u%04x\\u%04x", 0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF));
          } else {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          }
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Letter i belongs to bit i of the table, so the two arrays must keep the same order: 0x21 gives
// "R---A". Bits outside the table, such as 0x08, leave no trace here; the JSON form prints the
// number itself.
std::string attributeLetters(uint8_t attributes) {
  const char letters[] = "RHSDA";
  const uint8_t bits[] = {0x01, 0x02, 0x04, 0x10, 0x20};
  std::string out;
  for (int i = 0; i < 5; ++i) out += (attributes & bits[i]) ? letters[i] : '-';
  return out;
}

namespace {
std::string codePageLine(int codePage, const RecordedSettings& recorded) {
  std::string line = recorded.codePage == 0 ? "none recorded: the user's system code page"
                                            : std::to_string(recorded.codePage) + " (recorded)";
  if (recorded.state == RecordState::Twice) line += " (the stub holds its record twice)";
  // Covers both a code page chosen by the user over the recorded one and a package without a
  // record: recorded 0 and shown in 1252 ends in "; shown here in 1252".
  if (static_cast<uint32_t>(codePage) != recorded.codePage) line += "; shown here in " + std::to_string(codePage);
  return line;
}
}  // namespace

std::string listingText(const Package& p, int codePage, const RecordedSettings& recorded) {
  auto shown = [codePage](const char* text) { return shownText(codePage, text); };
  std::string out;
  appendField(out, "Publisher:", shown(p.publisher));
  appendField(out, "Setup command:", shown(p.setupCommand));
  appendField(out, "Prompt text:", shown(p.promptText));
  appendField(out, "Target directory:", shown(p.targetDirectory));
  appendField(out, "Runtime id:", shown(p.runtimeId));
  appendField(out, "Runtime description:", shown(p.runtimeDescription));
  std::string requirements;
  for (int i = 0; i < p.requirementCount; ++i) {
    if (i > 0) requirements += ", ";
    requirements += shown(p.requirements[i].key);
    if (p.requirements[i].version[0] != '\0') requirements += " = " + shown(p.requirements[i].version);
  }
  appendField(out, "Requirements:", p.requirementCount == 0 ? "none" : requirements);
  appendField(out, "Password:", p.passwordHash != 0 ? "yes" : "no");
  appendField(out, "Code page:", codePageLine(codePage, recorded));
  appendField(out, "Maker host:", recorded.makerHost.empty() ? "built into the stub" : recorded.makerHost + " (recorded)");
  appendField(out, "Execution level:", recorded.executionLevel.empty() ? "none in the manifest" : recorded.executionLevel);
  std::string keys;
  for (const RuntimeKey& key : recorded.runtimeKeys) keys += (keys.empty() ? "" : ", ") + keyId(key);
  appendField(out, "Runtime keys:", keys.empty() ? "none: downloads are used as they come" : keys);
  std::string languages;
  for (uint16_t language : recorded.languages) languages += (languages.empty() ? "" : ", ") + languageName(language);
  appendField(out, "Languages:", languages.empty() ? "none readable" : languages);
  appendField(out, "Entries:", std::to_string(p.entryCount) + ", " + countOf(p.totalStoredSize, "byte", "bytes") + " stored");
  if (p.entryCount > 0) {
    out += "\nAttr   Stored size  Last write           Creation             Name\n";
    for (int32_t i = 0; i < p.entryCount; ++i) {
      const PackageEntry& e = p.entries[i];
      char line[96];
      std::snprintf(line, sizeof line, "%s  %11u  %s  %s  ", attributeLetters(e.attributes).c_str(),
                    static_cast<unsigned>(e.storedSize), formatDosDateTime(e.lastWriteDate, e.lastWriteTime, ' ').c_str(),
                    formatDosDateTime(e.creationDate, e.creationTime, ' ').c_str());
      out += line;
      // Marked with characters no Windows name holds, so no file reads the same.
      out += isPassedOver(e) ? std::string("<no name: passed over>") : visibleText(shown(e.name));
      out += '\n';
    }
  }
  return out;
}

std::string listingJson(const Package& p, int codePage, const RecordedSettings& recorded) {
  auto json = [codePage](const char* text) { return jsonString(shownText(codePage, text).c_str()); };
  std::string out = "{\n";
  out += "  \"publisher\": " + json(p.publisher) + ",\n";
  out += "  \"setupCommand\": " + json(p.setupCommand) + ",\n";
  out += "  \"promptText\": " + json(p.promptText) + ",\n";
  out += "  \"targetDirectory\": " + json(p.targetDirectory) + ",\n";
  out += "  \"runtimeId\": " + json(p.runtimeId) + ",\n";
  out += "  \"runtimeDescription\": " + json(p.runtimeDescription) + ",\n";
  out += "  \"requirements\": [";
  for (int i = 0; i < p.requirementCount; ++i) {
    out += i > 0 ? ",\n    " : "\n    ";
    out += "{\"key\": " + json(p.requirements[i].key) + ", \"version\": " + json(p.requirements[i].version) + "}";
  }
  out += p.requirementCount > 0 ? "\n  ],\n" : "],\n";
  out += std::string("  \"passwordProtected\": ") + (p.passwordHash != 0 ? "true" : "false") + ",\n";
  out += "  \"codePage\": " + (recorded.codePage == 0 ? std::string("null") : std::to_string(recorded.codePage)) + ",\n";
  out += "  \"makerHost\": " + (recorded.makerHost.empty() ? std::string("null") : jsonString(recorded.makerHost.c_str())) +
         ",\n";
  out += "  \"executionLevel\": " +
         (recorded.executionLevel.empty() ? std::string("null") : jsonString(recorded.executionLevel.c_str())) + ",\n";
  out += "  \"runtimeKeys\": [";
  for (size_t i = 0; i < recorded.runtimeKeys.size(); ++i) {
    out += (i > 0 ? ", \"" : "\"") + keyId(recorded.runtimeKeys[i]) + "\"";
  }
  out += "],\n";
  out += "  \"languages\": [";
  for (size_t i = 0; i < recorded.languages.size(); ++i) {
    out += (i > 0 ? ", " : "") + jsonString(languageName(recorded.languages[i]).c_str());
  }
  out += "],\n";
  out += "  \"entries\": [";
  for (int32_t i = 0; i < p.entryCount; ++i) {
    const PackageEntry& e = p.entries[i];
    out += i > 0 ? ",\n    " : "\n    ";
    out += "{\"name\": " + json(e.name) + ", \"storedSize\": " + std::to_string(e.storedSize) +
           ", \"attributes\": " + std::to_string(e.attributes) + ", \"lastWrite\": \"" +
           formatDosDateTime(e.lastWriteDate, e.lastWriteTime) + "\", \"creation\": \"" +
           formatDosDateTime(e.creationDate, e.creationTime) + "\"" + (isPassedOver(e) ? ", \"passedOver\": true" : "") +
           "}";
  }
  out += p.entryCount > 0 ? "\n  ]\n" : "]\n";
  out += "}\n";
  return out;
}

}  // namespace morla::pack
