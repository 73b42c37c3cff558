// The installer's texts in languages other than its own English: the
// translations built into morla-pack, a publisher's file in the same format,
// and what each must keep of the English it stands for.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pack/status.h"

namespace morla::pack {

enum class TextUnit { Utf16, Utf8 };

// A text that a translation gives: a string of the string table, a dialog's
// caption or one of its controls.
struct TranslatedKey {
  const char* name;  // as the file writes it: IDS_REPLACE, IDD_MAIN.IDC_STATUS
  uint16_t dialog;   // 0 for a string, else the dialog's id
  uint16_t id;       // the string's id, the control's, or 0 for the caption
  TextUnit unit;     // how the stub measures it
  uint32_t capacity;  // what the stub's buffer holds, its terminating zero counted
  // Above 0 for the File Exists controls: the dialog shows one text of each
  // group at once, so no two groups may share an accelerator.
  int acceleratorGroup;
};

const std::vector<TranslatedKey>& translatedKeys();

struct TranslatedText {
  std::u16string text;
  int line = 0;
};

struct Translation {
  uint16_t languageId = 0;  // Windows' LANGID
  std::string code;         // de, pt-BR
  std::string origin;       // the file, or the built-in language, for messages
  std::map<std::string, TranslatedText> texts;  // by key name
};

// Reads a translation: UTF-8, '#' comments and blank lines, LANGUAGE = 0xNNNN,
// CODE = name, then KEY = "text" once for every key. Usage, naming `origin`
// and the line, for anything else.
Status parseTranslation(std::string_view text, const std::string& origin, Translation& out);

// A publisher's translation file, read and parsed.
Status readTranslationFile(const std::string& path, Translation& out);

// The built-in translations that `list` names: codes separated by commas
// (any case), or "all".
Status builtInTranslations(const std::string& list, std::vector<Translation>& out);

// The codes of the built-in languages, in their order.
std::vector<std::string> builtInLanguageCodes();

// The code of a language id: a built-in language's, en-US for the stub's
// own, else 0xNNNN.
std::string languageName(uint16_t languageId);

// What is wrong with `translated` as the text for `key`, whose English is
// `english`: the same % placeholders, the same blanks, tabs and line breaks
// at both ends, as many accelerators, and room in the stub. Empty when
// nothing is.
std::string translationProblem(const TranslatedKey& key, const std::u16string& english,
                               const std::u16string& translated);

// The accelerator of a text, folded to lower case; 0 when it has none.
char32_t acceleratorOf(const std::u16string& text);

}  // namespace morla::pack
