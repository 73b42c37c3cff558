/*
 * Adds string tables and dialogs in more languages to a stub program, as resources next to its
 * English ones. The English string blocks and two dialogs are decoded once. For each translation
 * the texts are checked against the English, put into a copy, and encoded again under that
 * language's id. New entries gather in a list of their own, and the stub is handed over for
 * rewriting only after the last translation has passed. The template reader and writer mirror each
 * other, so a change of layout in one needs the same change in the other.
 */
#include "pack/stub_languages.h"

#include <algorithm>

#include "package/little_endian.h"
#include "pack/resource_section.h"
#include "pack/visible_text.h"
#include "platform/platform.h"
#include "resource_ids.h"
#include "text/utf8.h"

namespace morla::pack {

namespace {
constexpr uint16_t kEnglish = 0x0409;
constexpr uint32_t kSetFont = 0x40;  // DS_SETFONT
// The dialogs' widths that every translation gets: German and Russian run
// longest, and one layout for all keeps the templates simple.
constexpr int16_t kDirectoryLabelWidth = 70;
// Positions and sizes here are dialog units, as in the templates, not pixels.
constexpr int16_t kLabelGap = 3;
constexpr int16_t kButtonGrowth = 12;

// A dialog template's "string or ordinal".
struct NameOrOrdinal {
  // This flag says which of the two members counts. No ordinal and an empty text means "none",
  // which is a single zero word in the template.
  bool ordinal = false;
  uint16_t value = 0;
  std::u16string text;
};

struct DialogItem {
  uint32_t style = 0, exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t id = 0;
  NameOrOrdinal windowClass, title;
  std::vector<uint8_t> extra;
};

// The point size and face are present in the stored form only when the style has the font flag;
// otherwise they stay at their defaults and are not written.
struct DialogTemplate {
  uint32_t style = 0, exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrdinal menu, windowClass;
  std::u16string title;
  uint16_t pointSize = 0;
  std::u16string face;
  std::vector<DialogItem> items;
};

// Reads little-endian fields one after another. The first read past the end clears ok_ for good
// and gives 0, so a caller may read on and test once at the end. The data is held by reference and
// must outlive the reader.
class TemplateReader {
 public:
  explicit TemplateReader(const std::vector<uint8_t>& data) : data_(data) {}
  bool ok() const { return ok_; }
  uint16_t word() {
    if (at_ + 2 > data_.size()) {
      ok_ = false;
      return 0;
    }
    uint16_t v = le16(data_.data() + at_);
    at_ += 2;
    return v;
  }
  uint32_t dword() {
    // The low half has to be read in its own statement, as C++ doesn't fix the order of two calls
    // within one expression. The bytes 40 00 C8 80 give 0x80C80040.
    uint32_t low = word();
    return low | static_cast<uint32_t>(word()) << 16;
  }
  std::u16string text() {
    std::u16string out;
    // Stops at the terminator or, in cut-off data, at the failed read.
    for (uint16_t c = word(); ok_ && c != 0; c = word()) out += static_cast<char16_t>(c);
    return out;
  }
  NameOrOrdinal nameOrOrdinal() {
    NameOrOrdinal out;
    // The first word decides: 0 is nothing, 0xFFFF announces an ordinal in the next word, and
    // anything else is already the first character, so it is put back in front of the rest.
    uint16_t first = word();
    if (first == 0xFFFF) {
      out.ordinal = true;
      out.value = word();
    } else if (first != 0) {
      out.text = static_cast<char16_t>(first) + text();
    }
    return out;
  }
  void bytes(std::vector<uint8_t>& out, size_t count) {
    if (at_ + count > data_.size()) {
      ok_ = false;
      return;
    }
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(at_), data_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
  }
  // Counts from the start of the template: 18 becomes 20, and 20 stays. This may step past the
  // end, which the next read then notices.
  void alignDword() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }

 private:
  const std::vector<uint8_t>& data_;
  size_t at_ = 0;
  bool ok_ = true;
};

bool readTemplate(const std::vector<uint8_t>& data, DialogTemplate& t) {
  TemplateReader r(data);
  t.style = r.dword();
  // The extended form begins with the words 1 and 0xFFFF, so its first dword reads as 0xFFFF0001.
  if ((t.style & 0xFFFF0000u) == 0xFFFF0000u) return false;  // the extended form, which the stub does not use
  t.exStyle = r.dword();
  uint16_t count = r.word();
  t.x = static_cast<int16_t>(r.word());
  t.y = static_cast<int16_t>(r.word());
  t.cx = static_cast<int16_t>(r.word());
  t.cy = static_cast<int16_t>(r.word());
  t.menu = r.nameOrOrdinal();
  t.windowClass = r.nameOrOrdinal();
  t.title = r.text();
  if ((t.style & kSetFont) != 0) {
    t.pointSize = r.word();
    t.face = r.text();
  }
  // The ok test ends the loop early when a damaged count promises more items than the data holds.
  // A half-read last item does no harm, since the result is then false.
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    r.alignDword();
    DialogItem item;
    item.style = r.dword();
    item.exStyle = r.dword();
    item.x = static_cast<int16_t>(r.word());
    item.y = static_cast<int16_t>(r.word());
    item.cx = static_cast<int16_t>(r.word());
    item.cy = static_cast<int16_t>(r.word());
    item.id = r.word();
    item.windowClass = r.nameOrOrdinal();
    item.title = r.nameOrOrdinal();
    r.bytes(item.extra, r.word());
    t.items.push_back(std::move(item));
  }
  return r.ok();
}

// Collects the bytes in a public vector, low byte first, so that callers can also append raw data.
// Alignment counts from the vector's start, so a template must begin there.
class TemplateWriter {
 public:
  void word(uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  void dword(uint32_t v) {
    word(static_cast<uint16_t>(v));
    word(static_cast<uint16_t>(v >> 16));
  }
  void text(const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  }
  void nameOrOrdinal(const NameOrOrdinal& n) {
    if (n.ordinal) {
      word(0xFFFF);
      word(n.value);
    } else {
      text(n.text);
    }
  }
  void alignDword() {
    while (out.size() % 4 != 0) out.push_back(0);
  }
  std::vector<uint8_t> out;
};

// Writes the fields in the order readTemplate takes them. The item count comes from the vector,
// and each item starts on a multiple of four.
std::vector<uint8_t> writeTemplate(const DialogTemplate& t) {
  TemplateWriter w;
  w.dword(t.style);
  w.dword(t.exStyle);
  w.word(static_cast<uint16_t>(t.items.size()));
  for (int16_t v : {t.x, t.y, t.cx, t.cy}) w.word(static_cast<uint16_t>(v));
  w.nameOrOrdinal(t.menu);
  w.nameOrOrdinal(t.windowClass);
  w.text(t.title);
  if ((t.style & kSetFont) != 0) {
    w.word(t.pointSize);
    w.text(t.face);
  }
  for (const DialogItem& item : t.items) {
    w.alignDword();
    w.dword(item.style);
    w.dword(item.exStyle);
    for (int16_t v : {item.x, item.y, item.cx, item.cy}) w.word(static_cast<uint16_t>(v));
    w.word(item.id);
    w.nameOrOrdinal(item.windowClass);
    w.nameOrOrdinal(item.title);
    w.word(static_cast<uint16_t>(item.extra.size()));
    w.out.insert(w.out.end(), item.extra.begin(), item.extra.end());
  }
  return w.out;
}

// Gives the first item with this id, or null. The pointer goes into the template's own vector and
// holds only while no item is added or removed.
DialogItem* itemOf(DialogTemplate& t, uint16_t id) {
  for (DialogItem& item : t.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Room for the longer words of other languages: the folder's label widens
// and its field starts after it, keeping its right edge; File Exists' buttons
// widen and its check box takes the width of its row.
void widenForTranslations(uint16_t dialog, DialogTemplate& t) {
  // For example, a label at 7 with width 50 and a field at 60 with width 140, ending at 200: the
  // label becomes 70 wide, the field starts at 7 + 70 + 3 = 80 and gets width 120, so it still
  // ends at 200. A label that is wide enough already is left alone.
  if (dialog == IDD_MAIN) {
    DialogItem* label = itemOf(t, IDC_DIRECTORY_LABEL);
    DialogItem* field = itemOf(t, IDC_DIRECTORY);
    if (label != nullptr && field != nullptr && label->cx < kDirectoryLabelWidth) {
      // The right edge must be taken before the field moves.
      int16_t right = static_cast<int16_t>(field->x + field->cx);
      label->cx = kDirectoryLabelWidth;
      field->x = static_cast<int16_t>(label->x + kDirectoryLabelWidth + kLabelGap);
      field->cx = static_cast<int16_t>(right - field->x);
    }
  } else if (dialog == IDD_FILE_EXISTS) {
    // Each of the three buttons grows, the dialog and its message with them.
    int16_t grown = 0;
    // Each button moves by the growth of those before it, so the order of the ids matters: the
    // shifts are 0, 12 and 24, and the total is 36. A button that isn't there adds nothing.
    for (uint16_t id : {IDC_REPLACE, IDC_SKIP, IDC_RENAME}) {
      DialogItem* button = itemOf(t, id);
      if (button == nullptr) continue;
      button->x = static_cast<int16_t>(button->x + grown);
      button->cx = static_cast<int16_t>(button->cx + kButtonGrowth);
      grown = static_cast<int16_t>(grown + kButtonGrowth);
    }
    t.cx = static_cast<int16_t>(t.cx + grown);
    if (DialogItem* message = itemOf(t, IDC_MESSAGE)) message->cx = static_cast<int16_t>(message->cx + grown);
    DialogItem* box = itemOf(t, IDC_STOP_ASKING);
    // The box's left margin is repeated on the right, using the dialog's new width: 236 wide with
    // the box at 7 gives 222. The test keeps the width above zero.
    if (box != nullptr && t.cx > 2 * box->x) box->cx = static_cast<int16_t>(t.cx - 2 * box->x);
  }
}

// The 16 strings of one string table block.
bool readStringBlock(const std::vector<uint8_t>& data, std::vector<std::u16string>& strings) {
  // A block always has 16 slots, each a length word and that many UTF-16 units without a
  // terminator. An unused slot is just a zero length. Both the length word and the text are
  // checked against the end before they are read.
  strings.assign(16, std::u16string());
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (at + 2 > data.size()) return false;
    size_t length = le16(data.data() + at);
    at += 2;
    if (at + 2 * length > data.size()) return false;
    for (size_t k = 0; k < length; ++k) strings[i] += static_cast<char16_t>(le16(data.data() + at + 2 * k));
    at += 2 * length;
  }
  return true;
}

// Only the length marks a string's end here, so the characters are written one by one and not with
// text(), which would add a zero word.
std::vector<uint8_t> writeStringBlock(const std::vector<std::u16string>& strings) {
  TemplateWriter w;
  for (const std::u16string& s : strings) {
    w.word(static_cast<uint16_t>(s.size()));
    for (char16_t c : s) w.word(c);
  }
  return w.out;
}

Status unusableStub(const std::string& stubPath, const std::string& why) {
  return Status::failure(ExitCode::Usage, "cannot add languages to the stub " + quotedName(stubPath) + ": " + why);
}

Status badText(const Translation& t, const std::string& key, int line, const std::string& problem) {
  return Status::failure(ExitCode::Usage, "the translation " + t.origin + ", line " + std::to_string(line) + ": " +
                                              key + ": " + problem);
}

std::string letter(char32_t c) {
  // One code point takes at most four bytes in UTF-8; encodeUtf8 returns how many it used.
  char bytes[4];
  return "'" + std::string(bytes, encodeUtf8(c, bytes)) + "'";
}
}  // namespace

Status addLanguages(std::vector<uint8_t>& stub, const std::string& stubPath,
                    const std::vector<Translation>& translations) {
  std::string problem;
  std::vector<ResourceEntry> entries = readResources(stub, problem);
  if (!problem.empty()) return unusableStub(stubPath, problem);

  // The English the translations stand for, as the stub has it.
  // Pointers into `entries`, which grows only once they are done with.
  std::vector<const ResourceEntry*> blocks;
  // Index 0 is the main dialog and 1 is File Exists, in step with dialogIds and englishDialogs
  // below.
  const ResourceEntry* dialogs[2] = {nullptr, nullptr};
  std::vector<ResourceEntry> added;
  const uint16_t dialogIds[2] = {IDD_MAIN, IDD_FILE_EXISTS};
  for (const ResourceEntry& e : entries) {
    // Named resources have no number to compare. They are passed over here but stay in the list,
    // and so are written back with the others.
    if (e.type.named || e.name.named) continue;
    if (e.type.id == kResourceString && e.language == kEnglish) blocks.push_back(&e);
    for (int d = 0; d < 2; ++d) {
      if (e.type.id == kResourceDialog && e.name.id == dialogIds[d] && e.language == kEnglish) dialogs[d] = &e;
    }
    for (const Translation& t : translations) {
      // A second set of texts in the same language would collide with the present one. This also
      // refuses a translation that claims to be English, as soon as the stub has English texts.
      if ((e.type.id == kResourceString || e.type.id == kResourceDialog) && e.language == t.languageId) {
        return unusableStub(stubPath, "it has texts in " + languageName(t.languageId) + " already");
      }
    }
  }
  if (blocks.empty() || dialogs[0] == nullptr || dialogs[1] == nullptr) {
    return unusableStub(stubPath, "it has no English (0x0409) string table and dialogs; it is none of ours");
  }
  std::vector<std::vector<std::u16string>> english(blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (!readStringBlock(blocks[b]->data, english[b])) return unusableStub(stubPath, "its string table is damaged");
  }
  DialogTemplate englishDialogs[2];
  for (int d = 0; d < 2; ++d) {
    if (!readTemplate(dialogs[d]->data, englishDialogs[d])) {
      return unusableStub(stubPath, "its dialog " + std::to_string(dialogIds[d]) + " is of a form morla-pack cannot read");
    }
  }
  // The English of one key; false when this stub does not show it.
  auto englishOf = [&](const TranslatedKey& key, std::u16string& text) {
    if (key.dialog == 0) {
      for (size_t b = 0; b < blocks.size(); ++b) {
        // Windows stores strings in blocks of 16, numbered from 1: string 35 is in block 35 / 16 +
        // 1 = 3, at slot 35 % 16 = 3.
        if (blocks[b]->name.id == key.id / 16 + 1) {
          text = english[b][key.id % 16];
          // An empty slot can't be told from a string that doesn't exist, so it counts as not
          // shown.
          return !text.empty();
        }
      }
      return false;
    }
    DialogTemplate& t = englishDialogs[key.dialog == IDD_MAIN ? 0 : 1];
    // Id 0 stands for the dialog's own title.
    if (key.id == 0) {
      text = t.title;
      return true;
    }
    DialogItem* item = itemOf(t, key.id);
    // An ordinal title names a resource, such as an icon, and has no text to translate.
    if (item == nullptr || item->title.ordinal) return false;
    text = item->title.text;
    return true;
  };

  for (size_t i = 0; i < translations.size(); ++i) {
    const Translation& t = translations[i];
    // Comparing with the earlier translations only is enough to find each double, and lets the
    // message name both sources.
    for (size_t k = 0; k < i; ++k) {
      if (translations[k].languageId == t.languageId) {
        return Status::failure(ExitCode::Usage, "language " + languageName(t.languageId) + " is given twice: by " +
                                                    translations[k].origin + " and by " + t.origin);
      }
    }
    // Each text against its English, then the accelerators of File Exists.
    std::vector<std::pair<const TranslatedKey*, char32_t>> accelerators;
    for (const TranslatedKey& key : translatedKeys()) {
      std::u16string source;
      // A key that this stub doesn't show is not checked, so one translation can serve stubs with
      // different texts.
      if (!englishOf(key, source)) continue;
      // at() throws for a missing key, so a translation must hold every key by the time it gets
      // here.
      const TranslatedText& text = t.texts.at(key.name);
      std::string why = translationProblem(key, source, text.text);
      if (!why.empty()) return badText(t, key.name, text.line, why);
      if (key.acceleratorGroup > 0) accelerators.push_back({&key, acceleratorOf(text.text)});
    }
    // Each pair is met once, with b before a, so the message blames the later key and points to
    // the line of the earlier one. A text without an accelerator has 0 and never clashes.
    for (size_t a = 0; a < accelerators.size(); ++a) {
      for (size_t b = 0; b < a; ++b) {
        if (accelerators[a].first->acceleratorGroup == accelerators[b].first->acceleratorGroup ||
            accelerators[a].second == 0 || accelerators[a].second != accelerators[b].second) {
          continue;
        }
        const char* name = accelerators[a].first->name;
        return badText(t, name, t.texts.at(name).line,
                       "its accelerator " + letter(accelerators[a].second) + " is " +
                           accelerators[b].first->name + "'s as well (line " +
                           std::to_string(t.texts.at(accelerators[b].first->name).line) +
                           "), and File Exists shows both at once");
      }
    }

    auto translated = [&](uint16_t dialog, uint16_t id, const std::u16string& source) {
      // Uses the same numbering as englishOf: dialog 0 for the string table, id 0 for a dialog's
      // title.
      for (const TranslatedKey& key : translatedKeys()) {
        if (key.dialog == dialog && key.id == id) return t.texts.at(key.name).text;
      }
      return source;  // a name or an address, the same in every language
    };
    for (size_t b = 0; b < blocks.size(); ++b) {
      std::vector<std::u16string> strings = english[b];
      for (int s = 0; s < 16; ++s) {
        if (!strings[s].empty()) {
          // The reverse of the block formula: block 3, slot 3 gives (3 - 1) * 16 + 3 = 35. Empty
          // slots are skipped and stay empty.
          strings[s] = translated(0, static_cast<uint16_t>((blocks[b]->name.id - 1) * 16 + s), strings[s]);
        }
      }
      // The copy keeps the type and id of the English entry. Only language and data differ, so the
      // stub's lookups by id need no change.
      ResourceEntry entry = *blocks[b];
      entry.language = t.languageId;
      entry.data = writeStringBlock(strings);
      added.push_back(std::move(entry));
    }
    for (int d = 0; d < 2; ++d) {
      // Each language starts from a fresh copy of the English dialog; otherwise the widening below
      // would add up from one language to the next.
      DialogTemplate dialog = englishDialogs[d];
      dialog.title = translated(dialogIds[d], 0, dialog.title);
      for (DialogItem& item : dialog.items) {
        if (!item.title.ordinal) item.title.text = translated(dialogIds[d], item.id, item.title.text);
      }
      widenForTranslations(dialogIds[d], dialog);
      ResourceEntry entry = *dialogs[d];
      entry.language = t.languageId;
      entry.data = writeTemplate(dialog);
      added.push_back(std::move(entry));
    }
  }
  entries.insert(entries.end(), added.begin(), added.end());
  // From here on the earlier pointers into entries may be stale, as the insert can move them. An
  // empty text means that the stub was rewritten.
  problem = replaceResources(stub, entries);
  return problem.empty() ? Status::success() : unusableStub(stubPath, problem);
}

std::vector<uint16_t> stringTableLanguages(const std::vector<uint8_t>& image) {
  std::string problem;
  std::vector<uint16_t> languages;
  for (const ResourceEntry& e : readResources(image, problem)) {
    if (!e.type.named && e.type.id == kResourceString &&
        std::find(languages.begin(), languages.end(), e.language) == languages.end()) {
      languages.push_back(e.language);
    }
  }
  std::sort(languages.begin(), languages.end());
  return languages;
}

}  // namespace morla::pack
