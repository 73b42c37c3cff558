// morla-pack: builds, lists, verifies and extracts Morla packages, and makes
// the keys and signatures of runtime files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "package/installer_record.h"
#include "package/package.h"
#include "pack/build_checks.h"
#include "pack/codepage.h"
#include "pack/entries.h"
#include "pack/languages.h"
#include "pack/extraction.h"
#include "pack/listing.h"
#include "pack/maker_host.h"
#include "pack/piece_compressor.h"
#include "pack/runtime_id.h"
#include "pack/settings.h"
#include "pack/signature_files.h"
#include "pack/status.h"
#include "pack/stub_record.h"
#include "pack/verification.h"
#include "pack/visible_text.h"
#include "pack/writer.h"
#include "platform/tool_platform.h"

namespace morla::pack {
namespace {

const char kToolHelp[] =
    "Usage: morla-pack COMMAND [OPTIONS] ...\n"
    "\n"
    "Builds and inspects Morla self-extracting installers, and signs the files\n"
    "that their runtime stage fetches.\n"
    "\n"
    "Commands:\n"
    "  build             append a package of files to the installer stub\n"
    "  list              show a package's settings and entries\n"
    "  verify            check that a package opens and every entry extracts\n"
    "  extract           extract a package's files\n"
    "  keygen            make a key pair for signing runtime files\n"
    "  sign              write a signature beside each runtime file\n"
    "  verify-signature  check a runtime file's signature\n"
    "\n"
    "'morla-pack COMMAND --help' describes a command; 'morla-pack --version'\n"
    "shows the version.\n"
    "\n"
    "Exit codes: 0 ok, 1 damaged package or failed verification/extraction,\n"
    "2 usage error, 3 password wrong or missing, 4 I/O error,\n"
    "5 input refused (breaks a package limit), 6 file exists (extract, keygen),\n"
    "130 interrupted.\n";

const char kBuildHelp[] =
    "Usage: morla-pack build --stub STUB -o OUT [OPTIONS] PATH...\n"
    "\n"
    "Writes OUT: a copy of STUB followed by a package of the files in PATH...\n"
    "A folder contributes its contents (names relative to it, '/' separators,\n"
    "empty folders kept); a file contributes its base name.\n"
    "\n"
    "Options:\n"
    "  --stub STUB                   the installer stub executable (required)\n"
    "  -o, --output OUT              the file to write (required)\n"
    "  --publisher TEXT              whom users contact about the package (255 bytes)\n"
    "  --setup-command TEXT          command run after extraction (255 bytes)\n"
    "  --prompt TEXT                 text shown before extraction (255 bytes)\n"
    "  --target-dir TEXT             proposed target folder; '.' = current (255 bytes)\n"
    "  --runtime-id ID               the runtime whose script the installer fetches:\n"
    "                                1-19 of A-Z a-z 0-9 . _ -, no leading '.', no\n"
    "                                device name (CON, NUL, COM1...), no entry's name\n"
    "  --runtime-description TEXT    runtime name shown to users (79 bytes)\n"
    "  --require KEY[=VERSION]       a runtime requirement; up to 5 (item 79 bytes,\n"
    "                                version 19 bytes)\n"
    "  --password TEXT               protect the package with a password (79 bytes)\n"
    "  --password-file FILE          read the password from the first line of FILE\n"
    "                                (keeps it out of the process list)\n"
    "  --level N                     compression level 0-12 (default 6): 0 stores,\n"
    "                                1-9 as in zlib, 10-12 pack tighter and slower\n"
#ifdef _WIN32
    "                                (in this Windows build 10-12 act as 9)\n"
#endif
    "  -j, --jobs N                  compression threads (default: all processors)\n"
    "  --codepage N                  the Windows ANSI code page that names, texts\n"
    "                                and the password are stored in (default 1252);\n"
    "                                the installer records it and reads them in it\n"
    "                                on every Windows; what it cannot hold is refused\n"
    "  --maker-host HOST             the maker's web host that the installer asks for\n"
    "                                the runtime script: a host name (letters, digits,\n"
    "                                '-', '.') or a dotted IPv4 address, at most 29\n"
    "                                characters; recorded in the installer (default:\n"
    "                                the host built into the stub)\n"
    "  --execution-level LEVEL       the rights the installer asks Windows for:\n"
    "                                asInvoker (default: the user's own),\n"
    "                                highestAvailable (an administrator's when the\n"
    "                                user is one) or requireAdministrator; written\n"
    "                                into the manifest of the installer\n"
    "  --runtime-key PUBLIC          a public key file (from keygen) whose\n"
    "                                signatures the runtime stage requires of the\n"
    "                                script and every download; give 2 to 4, so that\n"
    "                                a key can be rolled over; recorded in the\n"
    "                                installer (default: none, files used as fetched)\n"
    "  --languages LIST              add built-in translations of the installer's\n"
    "                                texts (Windows shows the user's language, else\n"
    "                                English): codes separated by commas, or all\n"
    "                                (%s)\n"
    "  --language-file FILE          add a translation of your own (format: README,\n"
    "                                Languages); checked against the stub's English\n"
    "  -h, --help                    show this help\n"
    "\n"
    "Refused (exit 5): names that Windows cannot create or that clash there, files\n"
    "of 2 GiB or more, a runtime id that breaks its rule, and whatever breaks a\n"
    "limit of the package.\n";

const char kListHelp[] =
    "Usage: morla-pack list [--json] [--codepage N] PKG\n"
    "\n"
    "Shows the settings, requirements, password protection and entries of PKG\n"
    "(a built installer), the code page, maker host and runtime key ids its\n"
    "installer records, and the execution level its manifest asks for.\n"
    "--json prints one JSON object instead. Text is read in code page N (default:\n"
    "the recorded one, else 1252).\n";

const char kVerifyHelp[] =
    "Usage: morla-pack verify [--codepage N] [-j N] PKG\n"
    "\n"
    "Exits 0 when PKG opens (trailer, directory, strings and CRC-32 are sound),\n"
    "every entry's data decompresses and every name can be created on Windows\n"
    "and here, with no two entries for one file or folder. Everything is checked\n"
    "in memory: nothing is written. Otherwise says why and exits 1 (2 for a bad\n"
    "command line, 4 when PKG cannot be read). Names are read in code page N\n"
    "(default: the recorded one, else 1252), each up to a zero byte in it. An\n"
    "entry without a name is passed over, as the installer does, with a note.\n"
    "-j, --jobs N inflates on N threads (default: all processors).\n";

const char kExtractHelp[] =
    "Usage: morla-pack extract PKG [-C DIR] [--password TEXT | --password-file FILE]\n"
    "                          [--overwrite | --skip-existing] [--codepage N] [-j N]\n"
    "\n"
    "Extracts PKG's files into DIR (created when missing; default: the current\n"
    "folder) with their stored attributes and times. An existing file is an\n"
    "error unless --overwrite (replace it) or --skip-existing (keep it) is given.\n"
    "Names and the password are read in code page N (default: the one the\n"
    "installer records, else 1252). A package that verify refuses writes nothing.\n"
    "Nothing is written through a symbolic link inside DIR: a link on an entry's\n"
    "way, or in its place under --overwrite, stops the extraction before it\n"
    "starts (exit 4).\n"
    "When interrupted (Ctrl-C, SIGTERM, SIGHUP), the file being written is\n"
    "removed (exit 130). The setup command is not run. -j, --jobs N inflates on\n"
    "N threads (default: all processors); the files are the same whatever N is.\n";

const char kKeygenHelp[] =
    "Usage: morla-pack keygen [-o NAME]\n"
    "\n"
    "Makes an ECDSA P-256 key pair for signing runtime files: NAME.key, the\n"
    "private key (readable by its owner alone; keep it secret and out of the\n"
    "package), and NAME.pub, the public key for build --runtime-key. NAME is\n"
    "'runtime' when not given. Neither file may exist yet (exit 6). Prints the\n"
    "key id, by which list names the key.\n";

const char kSignHelp[] =
    "Usage: morla-pack sign --key PRIVATE [--name NAME] FILE...\n"
    "\n"
    "Writes FILE.sig beside each FILE: a signature with the private key file\n"
    "PRIVATE (from keygen) of FILE's bytes and of the name the installer knows\n"
    "it by, so that it verifies under that name only. The name is FILE's base\n"
    "name unless --name NAME gives it (one FILE only): a runtime script's name is\n"
    "its runtime id, a download's the 'file' word of its DOWNLOAD line. An\n"
    "existing FILE.sig is replaced.\n";

const char kVerifySignatureHelp[] =
    "Usage: morla-pack verify-signature --key PUBLIC [--name NAME] FILE\n"
    "\n"
    "Exits 0 when FILE.sig is a signature of FILE by the public key file PUBLIC\n"
    "under NAME (default: FILE's base name), as the installer checks it;\n"
    "otherwise says why and exits 1 (4 when a file cannot be read).\n";

using Arguments = std::vector<std::string>;

// All that morla-pack prints goes through these: UTF-8 that shows on a
// Windows console too.
void say(const std::string& text) { platform::writeText(platform::Stream::Output, text); }
// Kept apart from `say` so that redirected results, such as the JSON of `list`, hold no warnings
// or error messages.
void complain(const std::string& text) { platform::writeText(platform::Stream::Error, text); }

// One option that a command accepts. The long name is written without dashes and is also the key
// by which the handler recognizes the option after parsing.
struct OptionRule {
  const char* longName;
  // 0 when the option has no short form.
  char shortName;
  bool takesValue;
};

// One option as found. The value is empty for a flag, but also for an explicit `--name=`, so
// handlers that need a value must check for empty themselves.
struct ParsedOption {
  std::string name;  // the long name
  std::string value;
};

// Options keep their order on the command line and their repetitions. That is why a later --level
// replaces an earlier one, while repeated --require options add up.
struct ParsedArguments {
  std::vector<ParsedOption> options;
  std::vector<std::string> positionals;
};

// `run` recognizes this exit code and adds the hint to try the command's --help.
Status usage(const std::string& message) { return Status::failure(ExitCode::Usage, message); }

// Sorts arguments into options and positionals, which may be mixed freely. It checks only that an
// option is known and has a value exactly when its rule wants one; what the value means is left to
// the handler. It stops at the first error, when `out` may already be partly filled.
Status parseArguments(const Arguments& argv, const std::vector<OptionRule>& rules, ParsedArguments& out) {
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // An empty argument and a lone "-" are too short to be options and count as positionals.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Everything after the first "--" is positional, even a second "--", since the test above
      // comes first. This lets a path begin with '-'.
      optionsEnded = true;
      continue;
    }
    const OptionRule* rule = nullptr;
    std::string value;
    bool hasValue = false;
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      // The first '=' ends the name and later ones stay in the value: `--require=KEY=VERSION`
      // gives the name "require" and the value "KEY=VERSION".
      size_t equals = name.find('=');
      if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
        hasValue = true;
      }
      for (const OptionRule& s : rules) {
        // The whole name must match; shortened long names are not accepted.
        if (name == s.longName) rule = &s;
      }
      if (rule == nullptr) return usage("unknown option '--" + name + "'");
      // `hasValue` is set by the '=' itself, so `--json=` is refused although its value is empty.
      if (hasValue && !rule->takesValue) return usage("option '--" + name + "' takes no value");
    } else {
      for (const OptionRule& s : rules) {
        if (s.shortName != 0 && arg[1] == s.shortName) rule = &s;
      }
      if (rule == nullptr) return usage("unknown option '" + arg.substr(0, 2) + "'");
      if (arg.size() > 2) {
        if (!rule->takesValue) return usage("option '" + arg.substr(0, 2) + "' takes no value");
        // The rest of the argument is the value as it stands: -j4 gives "4", but -j=4 gives "=4",
        // which parseNumber refuses. Short flags cannot be joined, as the rest would count as a
        // value for the first.
        value = arg.substr(2);
        hasValue = true;
      }
    }
    if (rule->takesValue && !hasValue) {
      // The next argument is taken whatever it looks like, so a value given this way may begin
      // with '-'. Stepping `i` keeps it from being read again as an argument of its own.
      if (i + 1 >= argv.size()) return usage("option '" + arg + "' needs a value");
      value = argv[++i];
    }
    // Storing the long name makes -o and --output the same to the handlers.
    out.options.push_back({rule->longName, value});
  }
  return Status::success();
}

// Asked after parsing and before the handlers check for required options or a package, so `build
// --help` works alone, while an unknown option beside --help is still an error.
bool wantsHelp(const ParsedArguments& args) {
  for (const ParsedOption& o : args.options) {
    if (o.name == "help") return true;
  }
  return false;
}

// Accepts a decimal number within the two limits, both included, and leaves `value` untouched on
// failure, so a default set by the caller survives.
bool parseNumber(const std::string& text, long minimum, long maximum, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports an overflow through errno but does not clear it on success; an old error left
  // there would make a good number fail.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // The end must be the end of the text, so "12x" is refused at the 'x'. Text without digits stops
  // at its beginning and fails the same test.
  if (errno != 0 || *end != '\0' || v < minimum || v > maximum) return false;
  value = v;
  return true;
}

// -j, --jobs N: the last one given counts.
Status parseJobs(const ParsedArguments& args, int& threads) {
  // Without the option `threads` keeps the caller's default. Earlier values are checked too, so
  // `-j 0 -j 4` is refused although 4 would count.
  for (const ParsedOption& o : args.options) {
    long number = 0;
    if (o.name != "jobs") continue;
    if (!parseNumber(o.value, 1, 1024, number)) return usage("-j takes a number from 1 to 1024");
    threads = static_cast<int>(number);
  }
  return Status::success();
}

// For the commands that read a package. They call it after the test for --help, which needs no
// package.
Status exactlyOnePackage(const ParsedArguments& args) {
  if (args.positionals.size() != 1) return usage("expected exactly one package file");
  return Status::success();
}

Status runBuild(const Arguments& argv) {
  ParsedArguments args;
  Status status = parseArguments(argv,
                                 {{"stub", 0, true},
                                  {"output", 'o', true},
                                  {"publisher", 0, true},
                                  {"setup-command", 0, true},
                                  {"prompt", 0, true},
                                  {"target-dir", 0, true},
                                  {"runtime-id", 0, true},
                                  {"runtime-description", 0, true},
                                  {"require", 0, true},
                                  {"password", 0, true},
                                  {"password-file", 0, true},
                                  {"level", 0, true},
                                  {"jobs", 'j', true},
                                  {"codepage", 0, true},
                                  {"maker-host", 0, true},
                                  {"execution-level", 0, true},
                                  {"runtime-key", 0, true},
                                  {"languages", 0, true},
                                  {"language-file", 0, true},
                                  {"help", 'h', false}},
                                 args);
  if (!status.ok()) return status;
  if (wantsHelp(args)) {
    std::string codes;
    for (const std::string& code : builtInLanguageCodes()) codes += (codes.empty() ? "" : ", ") + code;
    std::string help = kBuildHelp;
    help.replace(help.find("%s"), 2, codes);
    say(help);
    return Status::success();
  }

  BuildOptions options;
  options.threads = platform::processorCount();
  std::string passwordFile;
  int codePage = kDefaultCodePage;
  for (const ParsedOption& o : args.options) {
    long number = 0;
    if (o.name == "stub") options.stubPath = o.value;
    else if (o.name == "output") options.outputPath = o.value;
    else if (o.name == "publisher") options.settings.publisher = o.value;
    else if (o.name == "setup-command") options.settings.setupCommand = o.value;
    else if (o.name == "prompt") options.settings.promptText = o.value;
    else if (o.name == "target-dir") options.settings.targetDirectory = o.value;
    else if (o.name == "runtime-id") options.settings.runtimeId = o.value;
    else if (o.name == "runtime-description") options.settings.runtimeDescription = o.value;
    else if (o.name == "require") options.settings.requirements.push_back(o.value);
    else if (o.name == "password") {
      if (!passwordFile.empty()) return usage("give either --password or --password-file");
      options.settings.hasPassword = true;
      options.settings.password = o.value;
    } else if (o.name == "password-file") {
      if (options.settings.hasPassword || o.value.empty()) return usage("give either --password or --password-file");
      passwordFile = o.value;
    } else if (o.name == "level") {
      if (!parseNumber(o.value, 0, PieceCompressor::kMaxLevel, number)) {
        return usage("--level takes a number from 0 to " + std::to_string(PieceCompressor::kMaxLevel));
      }
      options.level = static_cast<int>(number);
    } else if (o.name == "jobs") {
      if (!parseNumber(o.value, 1, 1024, number)) return usage("-j takes a number from 1 to 1024");
      options.threads = static_cast<int>(number);
    } else if (o.name == "codepage") {
      status = parseCodePage(o.value, codePage);
      if (!status.ok()) return status;
    } else if (o.name == "maker-host") {
      std::string problem = makerHostProblem(o.value);
      if (!problem.empty()) {
        return usage("--maker-host " + quotedName(o.value) + " " + problem +
                     "; a maker host is a host name (letters, digits, '-' and '.' between labels) or a dotted "
                     "IPv4 address, at most " + std::to_string(kMaxRecordedMakerHost) + " characters");
      }
      options.makerHost = o.value;
    } else if (o.name == "execution-level") {
      bool known = false;
      for (const char* level : kExecutionLevels) known = known || o.value == level;
      if (!known) {
        return usage("--execution-level " + quotedName(o.value) +
                     " is none of asInvoker, highestAvailable and requireAdministrator");
      }
      options.executionLevel = o.value;
    } else if (o.name == "runtime-key") {
      RuntimeKey key;
      status = readPublicKeyFile(o.value, key);
      if (!status.ok()) return status;
      for (const RuntimeKey& known : options.runtimeKeys) {
        if (known == key) return usage("--runtime-key " + quotedName(o.value) + " gives key " + keyId(key) + " a second time");
      }
      options.runtimeKeys.push_back(key);
    } else if (o.name == "languages") {
      status = builtInTranslations(o.value, options.translations);
      if (!status.ok()) return status;
    } else if (o.name == "language-file") {
      Translation translation;
      status = readTranslationFile(o.value, translation);
      if (!status.ok()) return status;
      options.translations.push_back(std::move(translation));
    }
  }
  if (options.runtimeKeys.size() == 1 || options.runtimeKeys.size() > kMaxRuntimeKeys) {
    return usage("--runtime-key given " + countOf(options.runtimeKeys.size(), "time", "times") +
                 "; give 2 to " + std::to_string(kMaxRuntimeKeys) +
                 " keys, so that a key can be rolled over: an installer checks with the keys it was built with");
  }
  if (options.stubPath.empty()) return usage("--stub STUB is required");
  if (options.outputPath.empty()) return usage("-o OUT is required");
  if (args.positionals.empty()) return usage("give at least one file or folder to pack");
  if (!passwordFile.empty()) {
    options.settings.hasPassword = true;
    status = readPasswordFile(passwordFile, options.settings.password);
    if (!status.ok()) return status;
  }
  options.codePage = codePage;
  // Judged before the conversion, so that the message shows what was typed; an
  // empty id is none.
  const std::string& runtimeId = options.settings.runtimeId;
  std::string idProblem = runtimeId.empty() ? "" : runtimeIdProblem(runtimeId);
  if (!idProblem.empty()) {
    return Status::failure(ExitCode::Refused,
                           "--runtime-id " + quotedName(runtimeId) + " " + idProblem + " (see README, Runtime ids)");
  }
  status = encodeSettings(options.settings, codePage);
  if (status.ok()) status = checkSettings(options.settings);
  if (status.ok()) status = checkStub(options.stubPath);
  if (!status.ok()) return status;

  std::vector<SourceEntry> entries;
  status = collectEntries(args.positionals, entries, codePage);
  if (status.ok()) status = checkRuntimeIdClash(options.settings.runtimeId, entries, codePage);
  if (status.ok()) status = checkOutput(options.outputPath, options.stubPath, args.positionals, entries);
  if (!status.ok()) return status;
  for (const SourceEntry& entry : entries) {
    if (!entry.warning.empty()) complain("morla-pack build: warning: " + entry.warning + "\n");
  }
  options.showProgress = platform::stderrIsTerminal();
  BuildResult result;
  status = buildPackage(options, entries, &result);
  if (!status.ok()) return status;
  if (!result.codePageRecorded) {
    complain("morla-pack build: warning: the stub has no installer record to hold code page " +
             std::to_string(codePage) +
             "; the installer will read names, texts and the password in the user's system code page\n");
  }
  say("wrote " + options.outputPath + ": " + countOf(entries.size(), "entry", "entries") + ", " +
      std::to_string(result.fileSize) + " bytes (package " + std::to_string(result.packageSize) + " bytes)\n");
  return Status::success();
}

// Shows the settings and names without asking for a password; a protected package is merely marked
// as such in the listing.
Status runList(const Arguments& argv) {
  ParsedArguments args;
  Status status =
      parseArguments(argv, {{"json", 0, false}, {"codepage", 0, true}, {"help", 'h', false}}, args);
  if (!status.ok()) return status;
  if (wantsHelp(args)) {
    say(kListHelp);
    return Status::success();
  }
  status = exactlyOnePackage(args);
  if (!status.ok()) return status;
  bool json = false;
  // 0 stands for no --codepage, in which case packageCodePage settles which one to use.
  int given = 0;
  for (const ParsedOption& o : args.options) {
    if (o.name == "json") json = true;
    // The assignment inside the condition keeps the parser's message in `status` for the return.
    if (o.name == "codepage" && !(status = parseCodePage(o.value, given)).ok()) return status;
  }
  auto package = std::make_unique<Package>();
  status = openPackage(*package, args.positionals[0]);
  int codePage = 0;
  RecordedSettings recorded;
  // Also fills `recorded`, which the listing needs beside the page in use: it shows what the
  // installer holds even when --codepage overrides it.
  if (status.ok()) status = packageCodePage(*package, args.positionals[0], given, codePage, &recorded);
  if (!status.ok()) return status;
  std::string text = json ? listingJson(*package, codePage, recorded) : listingText(*package, codePage, recorded);
  say(text);
  return Status::success();
}

// Only reads the options and reports; verifyPackage opens the file and does the checking itself.
Status runVerify(const Arguments& argv) {
  ParsedArguments args;
  Status status =
      parseArguments(argv, {{"codepage", 0, true}, {"jobs", 'j', true}, {"help", 'h', false}}, args);
  if (!status.ok()) return status;
  if (wantsHelp(args)) {
    say(kVerifyHelp);
    return Status::success();
  }
  status = exactlyOnePackage(args);
  if (!status.ok()) return status;
  int codePage = 0;  // the recorded one
  for (const ParsedOption& o : args.options) {
    if (o.name == "codepage" && !(status = parseCodePage(o.value, codePage)).ok()) return status;
  }
  int threads = platform::processorCount();
  // The processor count stands unless --jobs was given.
  status = parseJobs(args, threads);
  if (!status.ok()) return status;
  std::vector<std::string> notes;
  status = verifyPackage(args.positionals[0], platform::stderrIsTerminal(), codePage, threads, &notes);
  if (!status.ok()) return status;
  say(visibleText(args.positionals[0]) + ": ok\n");
  // Notes concern a package that passed: they follow the verdict, go to the error stream and leave
  // the exit code at 0.
  for (const std::string& note : notes) complain("morla-pack verify: note: " + note + "\n");
  return Status::success();
}

// Fills ExtractOptions and leaves the work to extractPackage. The password is handed over as
// typed, because the code page to convert it to is known only after the package has been opened.
Status runExtract(const Arguments& argv) {
  ParsedArguments args;
  Status status = parseArguments(argv,
                                 {{"directory", 'C', true},
                                  {"password", 0, true},
                                  {"password-file", 0, true},
                                  {"overwrite", 0, false},
                                  {"skip-existing", 0, false},
                                  {"codepage", 0, true},
                                  {"jobs", 'j', true},
                                  {"help", 'h', false}},
                                 args);
  if (!status.ok()) return status;
  if (wantsHelp(args)) {
    say(kExtractHelp);
    return Status::success();
  }
  status = exactlyOnePackage(args);
  if (!status.ok()) return status;
  ExtractOptions options;
  options.packagePath = args.positionals[0];
  options.threads = platform::processorCount();
  status = parseJobs(args, options.threads);
  if (!status.ok()) return status;
  std::string passwordFile;
  bool policyGiven = false;
  for (const ParsedOption& o : args.options) {
    if (o.name == "directory") {
      // In ExtractOptions an empty directory means the current folder, so `-C ""` would otherwise
      // extract there without a word.
      if (o.value.empty()) return usage("-C takes a folder");
      options.directory = o.value;
    } else if (o.name == "password") {
      if (!passwordFile.empty()) return usage("give either --password or --password-file");
      options.hasPassword = true;
      options.password = o.value;
    } else if (o.name == "password-file") {
      if (options.hasPassword || o.value.empty()) return usage("give either --password or --password-file");
      passwordFile = o.value;
    } else if (o.name == "overwrite" || o.name == "skip-existing") {
      ExistingFiles wanted = o.name == "overwrite" ? ExistingFiles::Overwrite : ExistingFiles::Skip;
      // Repeating the same flag is harmless, two different ones are refused in either order.
      // `policyGiven` is needed because the default, Refuse, differs from both and would make the
      // first flag look like a conflict.
      if (policyGiven && options.existing != wanted) return usage("give either --overwrite or --skip-existing");
      options.existing = wanted;
      policyGiven = true;
    } else if (o.name == "codepage") {
      status = parseCodePage(o.value, options.codePage);
      if (!status.ok()) return status;
    }
  }
  if (!passwordFile.empty()) {
    options.hasPassword = true;
    // Read after the loop, when it is settled that no --password was given as well.
    status = readPasswordFile(passwordFile, options.password);
    if (!status.ok()) return status;
  }
  options.showProgress = platform::stderrIsTerminal();
  ExtractSummary summary;
  status = extractPackage(options, &summary);
  if (!status.ok()) return status;
  // The counts are filled in when the extraction has succeeded, so this comes after the status
  // test. One file kept beside three new ones reads "extracted 3 entries into the current folder,
  // left 1 existing file alone".
  std::string done = "extracted " + countOf(summary.written, "entry", "entries") + " into " +
                     (options.directory.empty() ? "the current folder" : visibleText(options.directory));
  if (summary.skipped > 0) done += ", left " + countOf(summary.skipped, "existing file", "existing files") + " alone";
  if (summary.passedOver > 0) {
    done += ", passed over " + countOf(summary.passedOver, "entry", "entries") + " without a name";
  }
  say(done + "\n");
  return Status::success();
}

// The value of an option that must be given once.
Status requiredOption(const ParsedArguments& args, const char* name, std::string& value) {
  int count = 0;
  for (const ParsedOption& o : args.options) {
    if (o.name == name) {
      value = o.value;
      ++count;
    }
  }
  if (count != 1) return usage(std::string("give --") + name + " once");
  return Status::success();
}

// The key file sign and verify-signature take, and the signed name of each
// FILE: --name for the one file, else its base name.
Status signingTargets(const ParsedArguments& args, std::string& keyPath, std::vector<std::string>& names) {
  Status status = requiredOption(args, "key", keyPath);
  if (!status.ok()) return status;
  std::string given;
  bool named = false;
  for (const ParsedOption& o : args.options) {
    if (o.name == "name") {
      given = o.value;
      named = true;
    }
  }
  if (named && args.positionals.size() != 1) return usage("--name names one FILE; give it with one FILE only");
  for (const std::string& file : args.positionals) {
    std::string name = named ? given : platform::baseName(file);
    std::string problem = signedNameProblem(name);
    if (!problem.empty()) return usage("the signed name " + quotedName(name) + " " + problem);
    names.push_back(name);
  }
  return Status::success();
}

Status runKeygen(const Arguments& argv) {
  ParsedArguments args;
  Status status = parseArguments(argv, {{"output", 'o', true}, {"help", 'h', false}}, args);
  if (!status.ok()) return status;
  if (wantsHelp(args)) {
    say(kKeygenHelp);
    return Status::success();
  }
  if (!args.positionals.empty()) return usage("keygen takes no file; give -o NAME");
  std::string name = "runtime";
  for (const ParsedOption& o : args.options) {
    if (o.value.empty()) return usage("-o takes a name");
    name = o.value;
  }
  std::string id;
  status = writeKeyPair(name, id);
  if (!status.ok()) return status;
  say("wrote " + visibleText(name) + ".key (private: keep it secret) and " + visibleText(name) + ".pub; key id " + id +
      "\n");
  return Status::success();
}

Status runSign(const Arguments& argv) {
  ParsedArguments args;
  Status status = parseArguments(argv, {{"key", 0, true}, {"name", 0, true}, {"help", 'h', false}}, args);
  if (!status.ok()) return status;
  if (wantsHelp(args)) {
    say(kSignHelp);
    return Status::success();
  }
  std::string keyPath;
  std::vector<std::string> names;
  status = args.positionals.empty() ? usage("give at least one FILE to sign") : signingTargets(args, keyPath, names);
  if (!status.ok()) return status;
  PrivateRuntimeKey key;
  status = readPrivateKeyFile(keyPath, key);
  for (size_t i = 0; status.ok() && i < names.size(); ++i) {
    status = signRuntimeFile(key, args.positionals[i], names[i]);
    if (status.ok()) say("signed " + visibleText(args.positionals[i]) + " as " + quotedName(names[i]) + "\n");
  }
  return status;
}

Status runVerifySignature(const Arguments& argv) {
  ParsedArguments args;
  Status status = parseArguments(argv, {{"key", 0, true}, {"name", 0, true}, {"help", 'h', false}}, args);
  if (!status.ok()) return status;
  if (wantsHelp(args)) {
    say(kVerifySignatureHelp);
    return Status::success();
  }
  std::string keyPath;
  std::vector<std::string> names;
  status = args.positionals.size() != 1 ? usage("give exactly one FILE") : signingTargets(args, keyPath, names);
  if (!status.ok()) return status;
  RuntimeKey key;
  status = readPublicKeyFile(keyPath, key);
  if (status.ok()) status = verifyRuntimeFile(key, args.positionals[0], names[0]);
  if (!status.ok()) return status;
  say(visibleText(args.positionals[0]) + ": signature ok, key " + keyId(key) + ", name " + quotedName(names[0]) + "\n");
  return Status::success();
}

int run(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    complain(kToolHelp);
    return static_cast<int>(ExitCode::Usage);
  }
  std::string command = arguments[0];
  if (command == "--version") {
    say(std::string("morla-pack ") + MORLA_VERSION + "\n");
    return 0;
  }
  if (command == "--help" || command == "-h" || (command == "help" && arguments.size() == 1)) {
    say(kToolHelp);
    return 0;
  }
  if (command == "help") {
    command = arguments[1];
    struct Entry {
      const char* name;
      const char* text;
    } helps[] = {{"build", kBuildHelp},   {"list", kListHelp}, {"verify", kVerifyHelp},
                 {"extract", kExtractHelp}, {"keygen", kKeygenHelp}, {"sign", kSignHelp},
                 {"verify-signature", kVerifySignatureHelp}};
    for (const Entry& e : helps) {
      if (command == e.name) {
        say(e.text);
        return 0;
      }
    }
    complain("morla-pack: unknown command '" + command + "'\n");
    return static_cast<int>(ExitCode::Usage);
  }

  Status (*handler)(const Arguments&) = nullptr;
  if (command == "build") handler = runBuild;
  else if (command == "list") handler = runList;
  else if (command == "verify") handler = runVerify;
  else if (command == "extract") handler = runExtract;
  else if (command == "keygen") handler = runKeygen;
  else if (command == "sign") handler = runSign;
  else if (command == "verify-signature") handler = runVerifySignature;
  if (handler == nullptr) {
    complain("morla-pack: unknown command '" + command + "'\nTry 'morla-pack --help'.\n");
    return static_cast<int>(ExitCode::Usage);
  }
  Status status = handler(Arguments(arguments.begin() + 1, arguments.end()));
  std::fflush(stdout);
  if (status.ok()) return 0;
  complain("morla-pack " + command + ": " + status.message + "\n");
  if (status.code == ExitCode::Usage) complain("Try 'morla-pack " + command + " --help'.\n");
  return static_cast<int>(status.code);
}

}  // namespace
}  // namespace morla::pack

namespace {
// Running out of memory ends the run with a message, not an abort; the
// Windows build has no exceptions to catch.
void outOfMemory() {
  // Written with fputs from a literal because `complain` takes a std::string, and building one
  // could ask for memory again and land back in this handler.
  std::fputs("morla-pack: out of memory\n", stderr);
  std::fflush(stderr);
  // The handler must not return without having freed memory, since operator new would call it
  // again. _Exit runs no destructors or exit handlers and need not flush streams, hence the flush
  // before it.
  std::_Exit(static_cast<int>(morla::pack::ExitCode::Io));
}
}  // namespace

int main(int argc, char** argv) {
  // Installed first, because collecting the arguments already allocates.
  std::set_new_handler(outOfMemory);
  return morla::pack::run(morla::platform::programArguments(argc, argv));
}
