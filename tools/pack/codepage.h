// The code page of a package's text. The installer reads names, settings and
// the password in the code page its record names (else the system's ANSI
// page), so a package stores them in one; morla-pack converts between it and
// this system's text, which is UTF-8 on every system.
#pragma once

#include <string>
#include <vector>

#include "package/package.h"
#include "pack/settings.h"
#include "pack/status.h"

namespace morla::pack {

constexpr int kDefaultCodePage = 1252;

// The Windows ANSI code pages: 874, 1250-1258, 932, 936, 949, 950.
bool isAnsiCodePage(int codePage);
// Parses the value of --codepage; a usage error names the pages it takes.
Status parseCodePage(const std::string& text, int& codePage);

// UTF-8 text in the code page; false when it is not valid UTF-8 or holds a
// character that the page cannot.
bool toCodePage(int codePage, const std::string& text, std::string& stored);
// Stored text as UTF-8; false when it is not valid in the page.
bool fromCodePage(int codePage, const std::string& stored, std::string& text);
// Stored text as UTF-8 for showing it; bytes that the page does not define
// become U+FFFD.
std::string shownText(int codePage, const std::string& stored);

// The first character of `text` that the code page cannot hold, for
// messages; empty when there is none or the text is not valid.
std::string firstUnheldCharacter(int codePage, const std::string& text);

// The stored form of an entry name given in UTF-8: empty when it converts,
// else why not (a character the page lacks, over 255 bytes), naming the entry.
std::string storedEntryName(const std::string& name, int codePage, std::string& stored);
// Converts the settings strings, requirements and password to the code page.
Status encodeSettings(PackageSettings& settings, int codePage);

// The entry names of an opened package in UTF-8, each up to a zero byte in
// it as the installer reads it, so that extraction here writes the characters
// that the installer would. The package's own table keeps the stored bytes.
Status decodeEntryNames(const Package& package, int codePage, std::vector<std::string>& names);

}  // namespace morla::pack
