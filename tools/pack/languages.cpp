#include "pack/languages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "pack/built_in_languages.h"
#include "pack/output_file.h"
#include "pack/visible_text.h"
#include "resource_ids.h"
#include "string_capacities.h"
#include "string_ids.h"
#include "text/utf8.h"

namespace morla::pack {

namespace {
constexpr uint16_t kIdCancel = 2;  // IDCANCEL
constexpr uint16_t kStubLanguage = 0x0409;
// Far above any translation: what is longer is not read whole.
constexpr uint32_t kTranslationFileLimit = 256 * 1024;
// A dialog's template holds its texts whole; these keep them to what fits.
constexpr uint32_t kCaptionRoom = 100;
constexpr uint32_t kStatusRoom = 200;

constexpr TextUnit U16 = TextUnit::Utf16;
constexpr TextUnit U8 = TextUnit::Utf8;

const std::vector<TranslatedKey> kKeys = {
    {"IDD_FILE_EXISTS", IDD_FILE_EXISTS, 0, U16, kCaptionRoom, 0},
    {"IDD_FILE_EXISTS.IDC_REPLACE", IDD_FILE_EXISTS, IDC_REPLACE, U16, MORLA_BUTTON_LABEL_CAPACITY, 1},
    {"IDD_FILE_EXISTS.IDC_SKIP", IDD_FILE_EXISTS, IDC_SKIP, U16, MORLA_BUTTON_LABEL_CAPACITY, 2},
    {"IDD_FILE_EXISTS.IDC_RENAME", IDD_FILE_EXISTS, IDC_RENAME, U16, MORLA_BUTTON_LABEL_CAPACITY, 3},
    {"IDD_FILE_EXISTS.IDC_STOP_ASKING", IDD_FILE_EXISTS, IDC_STOP_ASKING, U16, 40, 4},
    {"IDS_REPLACE", 0, IDS_REPLACE, U16, MORLA_BUTTON_LABEL_CAPACITY, 1},
    {"IDS_REPLACE_ALL", 0, IDS_REPLACE_ALL, U16, MORLA_BUTTON_LABEL_CAPACITY, 1},
    {"IDS_SKIP", 0, IDS_SKIP, U16, MORLA_BUTTON_LABEL_CAPACITY, 2},
    {"IDS_SKIP_ALL", 0, IDS_SKIP_ALL, U16, MORLA_BUTTON_LABEL_CAPACITY, 2},
    {"IDS_FILE_EXISTS", 0, IDS_FILE_EXISTS, U16, MORLA_FILE_EXISTS_LEAD_CAPACITY, 0},
    {"IDS_NEW_NAME", 0, IDS_NEW_NAME, U16, MORLA_DIALOG_TITLE_CAPACITY, 0},
    {"IDS_ALL_FILES", 0, IDS_ALL_FILES, U16, MORLA_FILTER_PART_CAPACITY, 0},
    {"IDD_MAIN.IDC_STATUS", IDD_MAIN, IDC_STATUS, U16, kStatusRoom, 0},
    {"IDD_MAIN.IDC_DIRECTORY_LABEL", IDD_MAIN, IDC_DIRECTORY_LABEL, U16, 40, 0},
    {"IDD_MAIN.IDC_MAIN_BUTTON", IDD_MAIN, IDC_MAIN_BUTTON, U16, MORLA_MAIN_BUTTON_CAPACITY, 0},
    {"IDD_MAIN.IDCANCEL", IDD_MAIN, kIdCancel, U16, MORLA_MAIN_BUTTON_CAPACITY, 0},
    {"IDS_OK", 0, IDS_OK, U16, MORLA_MAIN_BUTTON_CAPACITY, 0},
    {"IDS_CANCEL", 0, IDS_CANCEL, U16, MORLA_MAIN_BUTTON_CAPACITY, 0},
    {"IDS_CONTINUE", 0, IDS_CONTINUE, U16, MORLA_MAIN_BUTTON_CAPACITY, 0},
    {"IDS_RESUME_PROMPT", 0, IDS_RESUME_PROMPT, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_PASSWORD_LABEL", 0, IDS_PASSWORD_LABEL, U16, MORLA_FIELD_LABEL_CAPACITY, 0},
    {"IDS_PASSWORD_PROMPT", 0, IDS_PASSWORD_PROMPT, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_INCORRECT_PASSWORD", 0, IDS_INCORRECT_PASSWORD, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_NO_DIRECTORY", 0, IDS_NO_DIRECTORY, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_INFLATING", 0, IDS_INFLATING, U8, MORLA_LINE_LEAD_CAPACITY, 0},
    {"IDS_CANCELLED", 0, IDS_CANCELLED, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_CORRUPTED", 0, IDS_CORRUPTED, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_WRITE_FAILED", 0, IDS_WRITE_FAILED, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_CREATE_FAILED", 0, IDS_CREATE_FAILED, U8, MORLA_CREATE_FAILED_CAPACITY, 0},
    {"IDS_PATH_TOO_LONG", 0, IDS_PATH_TOO_LONG, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_SETUP_NOT_STARTED", 0, IDS_SETUP_NOT_STARTED, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_ELEVATION_DECLINED", 0, IDS_ELEVATION_DECLINED, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_ERROR", 0, IDS_ERROR, U8, MORLA_CAPTION_CAPACITY, 0},
    {"IDS_RUNTIME_QUESTION", 0, IDS_RUNTIME_QUESTION, U8, MORLA_QUESTION_LEAD_CAPACITY, 0},
    {"IDS_RUNTIME_QUESTION_END", 0, IDS_RUNTIME_QUESTION_END, U8, MORLA_QUESTION_END_CAPACITY, 0},
    {"IDS_RUNTIME_CONTINUE", 0, IDS_RUNTIME_CONTINUE, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_RUNTIME_UNSUPPORTED", 0, IDS_RUNTIME_UNSUPPORTED, U8, MORLA_PATTERN_CAPACITY, 0},
    {"IDS_THE_DEVELOPER", 0, IDS_THE_DEVELOPER, U8, MORLA_NAME_CAPACITY, 0},
    {"IDS_NO_WINSOCK", 0, IDS_NO_WINSOCK, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_WRONG_WINSOCK", 0, IDS_WRONG_WINSOCK, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_NO_CONNECTION", 0, IDS_NO_CONNECTION, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_DOWNLOAD_FAILED", 0, IDS_DOWNLOAD_FAILED, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_ALTERNATE_SERVER", 0, IDS_ALTERNATE_SERVER, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_PREPARING_DOWNLOAD", 0, IDS_PREPARING_DOWNLOAD, U8, MORLA_MESSAGE_CAPACITY, 0},
    {"IDS_DOWNLOADING", 0, IDS_DOWNLOADING, U8, MORLA_LINE_LEAD_CAPACITY, 0},
    {"IDS_HELP", 0, IDS_HELP, U16, MORLA_HELP_CAPACITY, 0},
};

Status refused(const std::string& origin, int line, const std::string& problem) {
  return Status::failure(ExitCode::Usage,
                         "the translation " + origin + (line > 0 ? ", line " + std::to_string(line) : "") + ": " + problem);
}

std::string trimmed(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

// The quoted value of a line: "" with `problem` set when it is not one.
std::u16string unquoted(const std::string& value, std::string& problem) {
  std::u16string out;
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
    problem = "the text must be in double quotes";
    return out;
  }
  std::string_view inner(value.data() + 1, value.size() - 2);
  for (size_t i = 0; i < inner.size();) {
    uint32_t code = static_cast<unsigned char>(inner[i]);
    if (code == '"') {
      problem = "a double quote inside the text must be written \\\"";
      return out;
    }
    if (code == '\\') {
      char next = i + 1 < inner.size() ? inner[i + 1] : '\0';
      if (next == 'n') code = '\n';
      else if (next == 't') code = '\t';
      else if (next == '"' || next == '\\') code = static_cast<unsigned char>(next);
      else {
        problem = "\\" + (next == '\0' ? std::string() : visibleText(std::string(1, next))) +
                  " is no escape; write \\n, \\t, \\\" or \\\\";
        return out;
      }
      i += 2;
    } else {
      Utf8Char c = decodeUtf8(inner.substr(i));
      if (c.length == 0) {
        problem = "the byte " + quotedCharacterAt(std::string(inner), i) + " is not UTF-8";
        return out;
      }
      code = c.code;
      i += c.length;
      if (code < 0x20 || code == 0x7F) {
        problem = "a control character in the text; write \\n or \\t";
        return out;
      }
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

bool isCodeCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isEdgeBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

std::u16string leadingBlanks(const std::u16string& text) {
  size_t n = 0;
  while (n < text.size() && isEdgeBlank(text[n])) ++n;
  return text.substr(0, n);
}

std::u16string trailingBlanks(const std::u16string& text) {
  size_t n = text.size();
  while (n > 0 && isEdgeBlank(text[n - 1])) --n;
  return text.substr(n);
}

// The % directives in order: "%s%s" for "id=%s, %s".
std::u16string placeholders(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    out += u'%';
    if (i + 1 < text.size()) out += text[++i];
  }
  return out;
}

int acceleratorCount(const std::u16string& text) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (i + 1 < text.size() && text[i + 1] == u'&') {
      ++i;  // a literal ampersand
      continue;
    }
    ++count;
  }
  return count;
}

std::string describe(const std::u16string& blanks) {
  if (blanks.empty()) return "nothing";
  std::string out;
  for (char16_t c : blanks) out += c == u' ' ? "a blank, " : c == u'\t' ? "\\t, " : "\\n, ";
  return out.substr(0, out.size() - 2);
}

size_t utf8Length(const std::u16string& text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xD800 && c < 0xDC00) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}
}  // namespace

const std::vector<TranslatedKey>& translatedKeys() { return kKeys; }

Status parseTranslation(std::string_view text, const std::string& origin, Translation& out) {
  out = Translation{};
  out.origin = origin;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a BOM from a Windows editor
  std::set<std::string> known;
  for (const TranslatedKey& key : kKeys) known.insert(key.name);
  bool haveLanguage = false;
  int lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string content = trimmed(line);
    if (content.empty() || content[0] == '#') continue;
    size_t equals = content.find('=');
    if (equals == std::string::npos) return refused(origin, lineNumber, "expected KEY = \"text\"");
    std::string name = trimmed(std::string_view(content).substr(0, equals));
    std::string value = trimmed(std::string_view(content).substr(equals + 1));
    if (name == "LANGUAGE") {
      char* stop = nullptr;
      unsigned long id = value.size() > 2 && value.size() <= 6 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')
                             ? std::strtoul(value.c_str() + 2, &stop, 16)
                             : 0;
      if (stop == nullptr || *stop != '\0' || id == 0 || (id & 0x3FF) == 0) {
        return refused(origin, lineNumber, "LANGUAGE takes a Windows language id such as 0x0407, not " + quotedName(value));
      }
      if (id == kStubLanguage) {
        return refused(origin, lineNumber, "0x0409 is the installer's own English, which stays as it is");
      }
      if (haveLanguage) return refused(origin, lineNumber, "LANGUAGE is given twice");
      haveLanguage = true;
      out.languageId = static_cast<uint16_t>(id);
      continue;
    }
    if (name == "CODE") {
      if (value.empty() || value.size() > 15 || !std::all_of(value.begin(), value.end(), isCodeCharacter)) {
        return refused(origin, lineNumber, "CODE takes 1 to 15 letters, digits and '-', such as pt-BR, not " + quotedName(value));
      }
      if (!out.code.empty()) return refused(origin, lineNumber, "CODE is given twice");
      out.code = value;
      continue;
    }
    if (known.count(name) == 0) return refused(origin, lineNumber, quotedName(name) + " is no text of the installer");
    if (out.texts.count(name) != 0) {
      return refused(origin, lineNumber, name + " is given a second time (first on line " +
                                             std::to_string(out.texts[name].line) + ")");
    }
    std::string problem;
    std::u16string decoded = unquoted(value, problem);
    if (!problem.empty()) return refused(origin, lineNumber, name + ": " + problem);
    out.texts[name] = TranslatedText{decoded, lineNumber};
  }
  if (!haveLanguage) return refused(origin, 0, "LANGUAGE = 0xNNNN (the Windows language id) is missing");
  if (out.code.empty()) return refused(origin, 0, "CODE = name (such as de or pt-BR) is missing");
  std::vector<std::string> missing;
  for (const TranslatedKey& key : kKeys) {
    if (out.texts.count(key.name) == 0) missing.push_back(key.name);
  }
  if (!missing.empty()) {
    std::string list = missing[0];
    for (size_t i = 1; i < missing.size() && i < 5; ++i) list += ", " + missing[i];
    if (missing.size() > 5) list += " and " + std::to_string(missing.size() - 5) + " more";
    return refused(origin, 0, "no text for " + list);
  }
  return Status::success();
}

Status readTranslationFile(const std::string& path, Translation& out) {
  std::string bytes;
  bool longer = false;
  Status status = readSmallFile(path, kTranslationFileLimit, bytes, longer, "translation file");
  if (!status.ok()) return status;
  if (longer) {
    return refused(quotedName(path), 0, "longer than " + std::to_string(kTranslationFileLimit / 1024) +
                                            " KiB; a translation is a few KiB");
  }
  return parseTranslation(bytes, quotedName(path), out);
}

std::vector<std::string> builtInLanguageCodes() {
  std::vector<std::string> codes;
  for (size_t i = 0; i < kBuiltInLanguageCount; ++i) codes.push_back(kBuiltInLanguages[i].code);
  return codes;
}

Status builtInTranslations(const std::string& list, std::vector<Translation>& out) {
  std::vector<std::string> wanted;
  if (lowerAscii(list) == "all") {
    wanted = builtInLanguageCodes();
  } else {
    for (size_t at = 0; at <= list.size();) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      wanted.push_back(trimmed(std::string_view(list).substr(at, comma - at)));
      at = comma + 1;
    }
  }
  std::string codes;
  for (const std::string& code : builtInLanguageCodes()) codes += (codes.empty() ? "" : ", ") + code;
  for (const std::string& code : wanted) {
    const BuiltInLanguage* found = nullptr;
    for (size_t i = 0; i < kBuiltInLanguageCount; ++i) {
      if (lowerAscii(kBuiltInLanguages[i].code) == lowerAscii(code)) found = &kBuiltInLanguages[i];
    }
    if (found == nullptr) {
      return Status::failure(ExitCode::Usage, "--languages: " + quotedName(code) +
                                                  " is no built-in language; they are " + codes +
                                                  " (or all); --language-file adds another");
    }
    Translation translation;
    Status status = parseTranslation(std::string_view(reinterpret_cast<const char*>(found->text), found->size),
                                     "built into morla-pack (" + std::string(found->code) + ")", translation);
    if (!status.ok()) return status;
    out.push_back(std::move(translation));
  }
  return Status::success();
}

std::string languageName(uint16_t languageId) {
  if (languageId == kStubLanguage) return "en-US";
  static const std::vector<Translation> kAll = [] {
    std::vector<Translation> all;
    return builtInTranslations("all", all).ok() ? all : std::vector<Translation>();
  }();
  for (const Translation& translation : kAll) {
    if (translation.languageId == languageId) return translation.code;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(languageId >> shift) & 0xF];
  return name;
}

std::string translationProblem(const TranslatedKey& key, const std::u16string& english,
                               const std::u16string& translated) {
  if (translated.find_first_not_of(u" \t\n") == std::u16string::npos && !english.empty()) return "the text is empty";
  if (placeholders(translated) != placeholders(english)) {
    return "it must keep the placeholders of the English text in their order (" +
           (placeholders(english).empty() ? std::string("none") : [&] {
             std::string s;
             for (char16_t c : placeholders(english)) s += static_cast<char>(c);
             return s;
           }()) + ")";
  }
  if (leadingBlanks(translated) != leadingBlanks(english)) {
    return "it must start with " + describe(leadingBlanks(english)) + " as the English text does";
  }
  if (trailingBlanks(translated) != trailingBlanks(english)) {
    return "it must end with " + describe(trailingBlanks(english)) + " as the English text does";
  }
  int accelerators = acceleratorCount(english);
  if (acceleratorCount(translated) != accelerators) {
    return accelerators == 0 ? "it has an & accelerator, which the English text has not (write && for an ampersand)"
                             : "it must have one & accelerator, as the English text has";
  }
  size_t length = key.unit == TextUnit::Utf16 ? translated.size() : utf8Length(translated);
  if (length >= key.capacity) {
    return "it is " + std::to_string(length) + (key.unit == TextUnit::Utf16 ? " UTF-16 units" : " UTF-8 bytes") +
           " long; the installer holds at most " + std::to_string(key.capacity - 1);
  }
  return "";
}

char32_t acceleratorOf(const std::u16string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    char32_t c = text[i + 1];
    if (c == u'&') {
      ++i;
      continue;
    }
    // Case folding for the scripts that the translations use accelerators in.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F)) c += 0x20;
    else if (c >= 0x400 && c <= 0x40F) c += 0x50;
    return c;
  }
  return 0;
}

}  // namespace morla::pack
