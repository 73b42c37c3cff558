// The runtime installation script against a fake fetcher that serves canned
// responses, with the scripted host answering the question and the boxes.
#include <gtest/gtest.h>

#include <deque>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "package/package.h"
#include "package_fixture.h"
#include "runtime/http_fetcher.h"
#include "runtime/runtime_script.h"
#include "signing_fixture.h"
#include "string_ids.h"

namespace morla::test {
namespace {

namespace fs = std::filesystem;

// Runs Package::installRuntime in a scratch folder and checks what it asked, fetched, started and
// left on disk. The fixture connects the package to a FakeFetcher and to ScriptedPrompts, and a
// test registers a script with serveScript. installRuntime asks its question, fetches the script
// into a file named after the runtime id, interprets it line by line and deletes that file when it
// reaches the end. The tests then read the recorded requests, messages and started programs. File
// names are relative, so they depend on the scratch folder being the current one.
std::string loaded(int id) {
  char text[300];
  platform::loadString(id, text, sizeof text);
  return text;
}

// The fake looks requests up by their whole path, so what the tests append to these three
// prefixes, such as "id=rt1&verb=Run&parms=a.exe", must match the built request character for
// character.
const std::string kScriptPath = "/cgi-sys/cgiwrap/zip/getScript.pl?id=";
const std::string kReportPath = "/cgi-sys/cgiwrap/zip/scriptError.pl?";
const std::string kAlternatePath = "/cgi-sys/cgiwrap/zip/ftp_error.pl?";

// Serves canned responses by (host, path) and records every request with the
// folder it was made from. Unknown requests fail as a refused connection.
class FakeFetcher : public Fetcher {
 public:
  // The default is a fetch that succeeds but writes no file. That differs from a body of "", which
  // creates an empty file.
  struct Response {
    int32_t result = kFetchOk;
    std::optional<std::string> body;  // written into the local file when set
  };
  struct Request {
    std::string host, path, localFile;
    bool withProgress;
    int32_t total;
    fs::path folder;
    bool localFileExisted;
  };
  std::map<std::pair<std::string, std::string>, Response> responses;
  std::vector<Request> requests;

  // Records the request first, then writes the body, then reports progress. The body is written
  // even when the result is a failure, which is how a test gets a partly received file. Progress
  // is reported only on success, and only when a Host was passed.
  int32_t get(const char* host, const char* path, const char* localFile, Host* progress,
              int32_t total) override {
    // Reports keep no answer: they name no local file.
    requests.push_back({host, path, localFile != nullptr ? localFile : "", progress != nullptr, total,
                        fs::current_path(), localFile != nullptr && fs::exists(localFile)});
    auto found = responses.find({host, path});
    Response response = found == responses.end() ? Response{kFetchConnectionFailed, std::nullopt} : found->second;
    if (response.body && localFile != nullptr) writeFile(localFile, bytesOf(*response.body));
    if (progress != nullptr && response.result == kFetchOk) {
      progress->setProgress(static_cast<int32_t>(response.body ? response.body->size() : 0), total,
                            "Downloading...");
    }
    return response.result;
  }
};

bool approveExisting(const char* path) { return fs::is_regular_file(path); }
bool refuseAll(const char*) { return false; }
// Kept at file level because approveAndRecord is a plain function with no object to hold the list.
// It lives on from test to test, so a test that reads it clears it first.
std::vector<std::string> checkedPrograms;
bool approveAndRecord(const char* path) {
  checkedPrograms.emplace_back(path);
  return true;
}

// Sets up a package for the runtime "rt1" whose question is answered with yes and whose programs
// are trusted if they exist as files. The package is never opened from bytes; its fields are
// filled in directly. The helpers boxes() and laterRequests() cut off the opening question and the
// script request, so a test can look at just what the script caused.
class RuntimeScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package->setHost(&prompts);
    package->setPrompts(&prompts);
    package->setFetcher(&fetcher);
    package->programTrusted = approveExisting;
    setRuntime("rt1", "Foo Runtime 2.0", "ACME Corp");
    prompts.yesNoAnswer = true;
    makerHost = loaded(IDS_WEB_HOST);
  }

  void setRuntime(const char* id, const char* description, const char* publisher) {
    std::snprintf(package->runtimeId, sizeof package->runtimeId, "%s", id);
    std::snprintf(package->runtimeDescription, sizeof package->runtimeDescription, "%s", description);
    std::snprintf(package->publisher, sizeof package->publisher, "%s", publisher);
  }

  // Replaces any earlier answer for the same host and path, which the table loops rely on when
  // they serve a new script each round.
  void serve(const std::string& host, const std::string& path, int32_t result,
             std::optional<std::string> body) {
    fetcher.responses[{host, path}] = {result, std::move(body)};
  }
  // Answers only for the id "rt1"; a test that sets another id has to call serve itself.
  void serveScript(const std::string& script) { serve(makerHost, kScriptPath + "rt1", kFetchOk, script); }

  // Messages after the opening question.
  std::vector<ScriptedPrompts::Message> boxes() const {
    // Drops the first message on the assumption that it is the question. An unattended run asks
    // none, so such a test must read prompts.messages itself, or its first box would be lost.
    if (prompts.messages.empty()) return {};
    return {prompts.messages.begin() + 1, prompts.messages.end()};
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : boxes()) texts.push_back(m.text);
    return texts;
  }
  // Requests after the script request.
  std::vector<FakeFetcher::Request> laterRequests() const {
    // Drops the first request as the one for the script. Where the script is never requested, a
    // test has to read fetcher.requests instead.
    if (fetcher.requests.empty()) return {};
    return {fetcher.requests.begin() + 1, fetcher.requests.end()};
  }

  ScratchDirectory scratch;
  std::unique_ptr<Package> package = std::make_unique<Package>();
  ScriptedPrompts prompts;
  FakeFetcher fetcher;
  std::string makerHost;
};

// Answering no must leave no trace: the result is 0, nothing is requested, no file appears and the
// status text stays empty, although a script was ready to be served.
TEST_F(RuntimeScriptTest, TheQuestionComesFirstAndNoFetchesNothing) {
  prompts.yesNoAnswer = false;
  serveScript("DELETE\n");
  EXPECT_EQ(package->installRuntime(), 0);
  ASSERT_EQ(prompts.messages.size(), 1u);
  const auto& question = prompts.messages[0];
  EXPECT_EQ(question.owner, MessageOwner::MainWindow);
  EXPECT_EQ(question.buttons, MessageButtons::YesNo);
  EXPECT_EQ(question.caption, "Morla");
  EXPECT_EQ(question.text,
            "This installation requires Foo Runtime 2.0.  Would you like to download and install the "
            "required runtime now?");
  EXPECT_TRUE(fetcher.requests.empty());
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  EXPECT_EQ(prompts.status, "");
}

TEST_F(RuntimeScriptTest, YesFetchesTheScriptFromTheMakerAfterThePreparingStatus) {
  // An empty script is valid: it has no lines to run, so the result is 1 and just the steps around
  // it remain to be seen.
  serveScript("");
  std::vector<std::string> statuses;
  prompts.onStatus = [&](const std::string& s) { statuses.push_back(s); };
  EXPECT_EQ(package->installRuntime(), 1);
  ASSERT_EQ(fetcher.requests.size(), 1u);
  const auto& r = fetcher.requests[0];
  EXPECT_EQ(r.host, makerHost);
  EXPECT_EQ(r.path, kScriptPath + "rt1");
  // The script is stored under the bare runtime id, which is why that id has to pass the same kind
  // of checks as a file name.
  EXPECT_EQ(r.localFile, "rt1");
  EXPECT_FALSE(r.withProgress);
  EXPECT_EQ(r.total, 0);
  EXPECT_EQ(statuses, std::vector<std::string>{"Preparing for download...."});
  EXPECT_EQ(prompts.progressValue, 0);
  EXPECT_EQ(prompts.progressMaximum, 100);
  EXPECT_FALSE(fs::exists("rt1"));
}

// A failed fetch ends the installation with 0 and one box. There is no report and no second try at
// another address, so the request count stays at one. Several results share message 36, while the
// file and socket library failures have their own.
TEST_F(RuntimeScriptTest, EachFailedScriptFetchShowsItsMessageAndKeepsTheFile) {
  const struct {
    int32_t result;
    int message;
  } cases[] = {
      {kFetchFileFailed, 32},         {kFetchNoSocketLibrary, 34}, {kFetchWrongSocketVersion, 35},
      {kFetchHostNotFound, 36},       {kFetchConnectionFailed, 36}, {kFetchLookupTimedOut, 36},
      {kFetchTooLong, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    prompts.messages.clear();
    fetcher.requests.clear();
    fs::remove("rt1");
    // The failing answer still carries a body, so a file is left behind. Its DELETE line would add
    // a second box if the script were interpreted after all.
    serve(makerHost, kScriptPath + "rt1", c.result, "DELETE\n");
    EXPECT_EQ(package->installRuntime(), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, loaded(c.message));
    EXPECT_EQ(boxes()[0].caption, "Error");
    EXPECT_EQ(boxes()[0].owner, MessageOwner::MainWindow);
    EXPECT_EQ(boxes()[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(fetcher.requests.size(), 1u);
    EXPECT_TRUE(fs::exists("rt1")) << "what the failed fetch left stays";
  }
}

// A missing fetcher is handled as a missing socket library and gives a message, not a crash.
TEST_F(RuntimeScriptTest, WithoutAFetcherTheSocketLibraryIsMissing) {
  package->setFetcher(nullptr);
  EXPECT_EQ(package->installRuntime(), 0);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Could not find WinSock DLL."});
}

// The fetch itself succeeds here, so only the content gives the page away. The message names the
// publisher, or "the developer of this package" when the publisher is empty. The page is kept on
// disk, unlike a script that was run.
TEST_F(RuntimeScriptTest, AWebPageInsteadOfAScriptNamesThePublisherOrTheDeveloper) {
  const struct {
    const char* body;
    const char* publisher;
    const char* contact;
  } cases[] = {
      {"<!DOCTYPE html>\n<html></html>", "ACME Corp", "ACME Corp"},
      {"<html><body>no</body></html>", "ACME Corp", "ACME Corp"},
      {"<TiTlE>x</title>", "ACME Corp", "ACME Corp"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", "", "the developer of this package"},
      {"<HTML>", "", "the developer of this package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    prompts.messages.clear();
    setRuntime("rt1", "Foo", c.publisher);
    serveScript(c.body);
    EXPECT_EQ(package->installRuntime(), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              std::string("The installation package is requesting a runtime file which is "
                                          "not supported (id=rt1).  Please contact ") +
                              c.contact + "."});
    EXPECT_EQ(boxes()[0].caption, "Error");
    EXPECT_EQ(boxes()[0].owner, MessageOwner::MainWindow);
    EXPECT_EQ(readFile("rt1"), bytesOf(c.body)) << "the page stays on disk";
  }
}

// No file means looksLikeWebPage cannot open one and answers 1, so the run ends with the same
// message about an unsupported runtime as for a real page.
TEST_F(RuntimeScriptTest, ASuccessfulFetchThatLeftNoFileCountsAsAWebPage) {
  serve(makerHost, kScriptPath + "rt1", kFetchOk, std::nullopt);
  EXPECT_EQ(package->installRuntime(), 0);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].text.find("(id=rt1)"), std::string::npos);
}

// The content must begin with "<!DO", "<TIT", "<HTM" or "HTTP" in any letter case. Fewer than four
// bytes never match, so "<ht" gives 0, and nothing is skipped, so a leading blank gives 0 as well.
// A zero byte counts like any other: "<HT\0L" differs at its fourth byte.
TEST(LooksLikeWebPage, FirstFourBytesUpperCased) {
  ScratchDirectory scratch;
  // The content is a std::string so that the rows with a zero byte can give their length; a plain
  // literal would end at that byte.
  const struct {
    std::string content;
    int expected;
  } cases[] = {
      {"<!DOCTYPE", 1}, {"<!do", 1},  {"<title>", 1}, {"<tit", 1},   {"<HTML>", 1}, {"<hTm", 1},
      {"HTTP/1.1 200", 1}, {"http", 1}, {"HTTPS", 1}, {"", 0},       {"<ht", 0},    {"<!D", 0},
      {std::string("<HT\0L", 5), 0}, {std::string("\0HTTP", 5), 0}, {" <html>", 0}, {"DOWNLOAD a b c 1", 0},
      {"<!-- x", 0},  {"HTTX", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile("f", bytesOf(c.content));
    EXPECT_EQ(looksLikeWebPage("f"), c.expected);
  }
  // What cannot be read as a file counts as a page, so the caller refuses it and does not run an
  // empty script.
  EXPECT_EQ(looksLikeWebPage("missing"), 1);
  fs::create_directory("folder");
  EXPECT_EQ(looksLikeWebPage("folder"), 1);
}

// Scripts made only of boxes show how lines and words are cut.
TEST_F(RuntimeScriptTest, LinesWordsAndCommandWords) {
  // Lines are cut at line feeds and words at blanks, and at both one empty piece is passed over.
  // "DELETE\n\nREBOOT\n" therefore runs both commands, while a third line feed ends the script
  // after the first. Likewise " DELETE" is a command, but two leading blanks give an empty word.
  const struct {
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
  } cases[] = {
      {"the box commands", "DELETE\nREBOOT\nfoo bar\n",
       {{"delete", ""}, {"reboot", ""}, {"FOO", "not a command"}}},
      {"any letter case", "dElEtE x y\nreboot now\n", {{"delete", ""}, {"reboot", ""}}},
      {"no final line feed", "DELETE\nREBOOT", {{"delete", ""}, {"reboot", ""}}},
      {"one empty line is passed over", "DELETE\n\nREBOOT\n", {{"delete", ""}, {"reboot", ""}}},
      {"two empty lines end the script", "DELETE\n\n\nREBOOT\n", {{"delete", ""}}},
      {"one leading line feed is passed over", "\nDELETE\n", {{"delete", ""}}},
      {"two leading line feeds end it at once", "\n\nDELETE\n", {}},
      {"an empty script", "", {}},
      {"one leading blank is passed over", " DELETE\n", {{"delete", ""}}},
      {"two leading blanks give an empty word", "  DELETE\n", {{"", "not a command"}}},
      {"CR LF leaves the carriage return on the last word", "REBOOT\r\nDELETE x\r\n",
       {{"REBOOT\r", "not a command"}, {"delete", ""}}},
      {"a long word is never a command", "DOWNLOADDOWNLOADDOWNLOAD x\n",
       {{"DOWNLOADDOWNLOADDOWNLOAD", "not a command"}}},
      {"only ASCII letters are upper-cased", "del\xe9te\n", {{"DEL\xe9TE", "not a command"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.messages.clear();
    serveScript(c.script);
    // An unknown word does not fail the script: it gets a box with the upper-cased word and the
    // caption "not a command", and the next line is run.
    EXPECT_EQ(package->installRuntime(), 1);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& m : boxes()) {
      // The script's own boxes have no owner, whereas the question and the error messages belong
      // to the main window.
      EXPECT_EQ(m.owner, MessageOwner::None);
      EXPECT_EQ(m.buttons, MessageButtons::Ok);
      shown.emplace_back(m.text, m.caption);
    }
    EXPECT_EQ(shown, c.boxes);
  }
}

TEST_F(RuntimeScriptTest, OnlyTheFirstThousandBytesAreInterpreted) {
  // 141 lines of 7 bytes end at 987; the RUN word starts at 991 and is cut at 1000.
  std::string script;
  for (int i = 0; i < 141; ++i) script += "REBOOT\n";
  // The whole script is 987 + 16 + 7 = 1010 bytes, so the cut falls inside the program name and
  // DELETE is never reached. Bytes 991 to 999 hold "program.e".
  script += "RUN program.exe\nDELETE\n";
  serveScript(script);
  // The report of the failed start is what makes the cut name visible.
  prompts.commandsFailToStart = true;
  EXPECT_EQ(package->installRuntime(), 1);
  EXPECT_EQ(boxes().size(), 141u);
  EXPECT_EQ(boxes().back().text, "reboot");
  ASSERT_EQ(laterRequests().size(), 1u);
  EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=Run&parms=program.e");
}

// One extra blank before the argument is passed over, but with three blanks the argument is empty
// and the RUN is reported with nothing behind "parms=". A carriage return stays part of the name,
// so "a.exe\r" is not the file a.exe. Words after the first argument are ignored.
TEST_F(RuntimeScriptTest, BlanksBetweenArguments) {
  writeFile("a.exe", bytesOf("MZ"));
  const struct {
    const char* script;
    std::vector<std::string> ran;
    std::vector<std::string> reported;
  } cases[] = {
      {"RUN a.exe\n", {".\\a.exe"}, {}},
      {"RUN  a.exe\n", {".\\a.exe"}, {}},
      {"RUN   a.exe\n", {}, {kReportPath + "id=rt1&verb=Run&parms="}},
      {"RUN a.exe\r\n", {}, {kReportPath + "id=rt1&verb=Run&parms=a.exe\r"}},
      {"RUN\n", {}, {kReportPath + "id=rt1&verb=Run&parms="}},
      {"RUN a.exe more words\n", {".\\a.exe"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    prompts.ran.clear();
    fetcher.requests.clear();
    serveScript(c.script);
    EXPECT_EQ(package->installRuntime(), 1);
    EXPECT_EQ(prompts.ran, c.ran);
    std::vector<std::string> reported;
    for (const auto& r : laterRequests()) reported.push_back(r.path);
    EXPECT_EQ(reported, c.reported);
  }
}

// The size on a DOWNLOAD line: the progress total as the C library reads it;
// the received length is held to it only when it is a decimal number.
TEST_F(RuntimeScriptTest, DownloadSizeIsReadAsTheCLibraryReadsIt) {
  const std::string body = "PK\x03\x04 sixteen byt";
  ASSERT_EQ(body.size(), 16u);
  // total is what the fetcher is given, and whole tells whether the 16 bytes received are enough.
  // More than the stated size is accepted, so 15 passes and 17 does not. "12abc" gives 12, "0x10"
  // gives 0 as reading stops at the x, and "99999999999" is held to INT32_MAX.
  const struct {
    const char* size;
    int32_t total;
    bool whole;
  } cases[] = {
      {"16", 16, true},          {"15", 15, true},    {"0", 0, true},       {"17", 17, false},
      {"1234", 1234, false},     {"12abc", 12, true}, {"\t12abc", 12, true}, {"", 0, true},
      {"-5", -5, true},          {"+9", 9, true},     {"abc", 0, true},     {"0x10", 0, true},
      {"99999999999", INT32_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fetcher.requests.clear();
    prompts.messages.clear();
    serve("files.example", "/f/x.zip", kFetchOk, body);
    serveScript(std::string("DOWNLOAD files.example /f/x.zip x.zip ") + c.size + "\n");
    EXPECT_EQ(package->installRuntime(), c.whole ? 1 : 0);
    // Kept in a variable because laterRequests returns a new vector on each call; a reference into
    // the temporary would dangle.
    const auto later = laterRequests();
    // Short of the size: the alternate request follows (and fails here).
    ASSERT_EQ(later.size(), c.whole ? 1u : 2u);
    const auto& r = later[0];
    EXPECT_EQ(r.host, "files.example");
    EXPECT_EQ(r.path, "/f/x.zip");
    EXPECT_EQ(r.localFile, "x.zip");
    EXPECT_TRUE(r.withProgress);
    EXPECT_EQ(r.total, c.total);
    if (c.whole) {
      EXPECT_EQ(readFile("x.zip"), bytesOf(body)) << "a downloaded file stays";
    } else {
      // 16 bytes are fewer than 17, so the alternate request is tried. Nothing is served for it,
      // it fails as a refused connection, and the short file is removed.
      EXPECT_FALSE(fs::exists("x.zip")) << "a cut-off file goes";
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"Download failed.  Try again later."});
    }
  }
}

// The alternate request follows when the direct one fails, is short or brings a web page. The
// script states 6 bytes: "PK-" is short, while "<!DOCTYPE x>" has 12 and is turned down only for
// being a page. The alternate's answer is checked for length but not for being a page, so
// "<html>", exactly 6 bytes, is kept. After two failures no file remains.
TEST_F(RuntimeScriptTest, DownloadFallsBackToTheAlternateRequest) {
  const std::string alternate = kAlternatePath + "server=files.example&fileURL=/f/x.zip&id=rt1";
  const struct {
    const char* name;
    FakeFetcher::Response direct;
    FakeFetcher::Response fallback;
    int32_t result;
    std::optional<std::string> file;  // what x.zip holds afterwards
  } cases[] = {
      {"direct failed", {kFetchConnectionFailed, std::nullopt}, {kFetchOk, "PK-alt"}, 1, "PK-alt"},
      {"direct failed after some bytes", {kFetchConnectionFailed, "PK-"}, {kFetchOk, "PK-alt"}, 1, "PK-alt"},
      {"direct short", {kFetchOk, "PK-"}, {kFetchOk, "PK-alt"}, 1, "PK-alt"},
      {"direct brought a page", {kFetchOk, "<html>404</html>"}, {kFetchOk, "PK-alt"}, 1, "PK-alt"},
      {"the alternate's page is accepted", {kFetchOk, "<!DOCTYPE x>"}, {kFetchOk, "<html>"}, 1, "<html>"},
      {"the alternate's longer answer is accepted", {kFetchOk, "PK"}, {kFetchOk, "PK-alt-and-more"}, 1,
       "PK-alt-and-more"},
      {"direct too long", {kFetchTooLong, std::nullopt}, {kFetchOk, "PK-alt"}, 1, "PK-alt"},
      {"both failed", {kFetchHostNotFound, std::nullopt}, {kFetchConnectionFailed, "partial"}, 0, std::nullopt},
      {"both short", {kFetchOk, "PK"}, {kFetchOk, "PK-al"}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.messages.clear();
    fetcher.requests.clear();
    fs::remove("x.zip");
    fetcher.responses[{"files.example", "/f/x.zip"}] = c.direct;
    fetcher.responses[{makerHost, alternate}] = c.fallback;
    std::vector<std::string> statuses;
    // The lambda refers to this round's vector, so it has to be set anew before each
    // installRuntime call.
    prompts.onStatus = [&](const std::string& s) { statuses.push_back(s); };
    // The DELETE line shows whether the script went on after the download.
    serveScript("DOWNLOAD files.example /f/x.zip x.zip 6\nDELETE\n");
    EXPECT_EQ(package->installRuntime(), c.result);
    ASSERT_EQ(laterRequests().size(), 2u);
    const auto later = laterRequests();
    const auto& r = later[1];
    EXPECT_EQ(r.host, makerHost);
    EXPECT_EQ(r.path, alternate);
    EXPECT_EQ(r.localFile, "x.zip");
    EXPECT_TRUE(r.withProgress);
    EXPECT_EQ(r.total, 6);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Attempting alternate server for download...."),
              statuses.end());
    if (c.file) {
      EXPECT_EQ(readFile("x.zip"), bytesOf(*c.file));
    } else {
      EXPECT_FALSE(fs::exists("x.zip")) << "no cut-off file stays";
    }
    if (c.result == 1) {
      // One box means the fallback is silent: a failed direct download shows no error as long as
      // the alternate works.
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"delete"});
    } else {
      // The rest of the script is not interpreted.
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"Download failed.  Try again later."});
      EXPECT_EQ(boxes()[0].owner, MessageOwner::MainWindow);
      EXPECT_EQ(boxes()[0].caption, "Error");
    }
  }
}

// An installer that records the publisher's keys: the script and each
// download are used only when their signatures verify.
class SignedRuntimeTest : public RuntimeScriptTest {
 protected:
  void SetUp() override {
    RuntimeScriptTest::SetUp();
    package->runtimeKeyCount = 2;
    std::copy(retired.publicPoint().begin(), retired.publicPoint().end(), package->runtimeKeys[0]);
    std::copy(publisher.publicPoint().begin(), publisher.publicPoint().end(), package->runtimeKeys[1]);
  }
  static std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
  std::string signature(const std::string& name, const std::string& body, const TestKey& key) const {
    return text(key.signatureFile(name, bytesOf(body)));
  }
  void serveSignedScript(const std::string& script) {
    serveScript(script);
    serve(makerHost, kSignaturePath + "rt1", kFetchOk, signature("rt1", script, publisher));
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fetcher.requests) out.push_back(r.host + " " + r.path);
    return out;
  }

  const std::string kSignaturePath = "/cgi-sys/cgiwrap/zip/getSignature.pl?id=";
  TestKey publisher;
  TestKey retired;
  TestKey stranger;
};

TEST_F(SignedRuntimeTest, TheScriptRunsOnlyWhenItsSignatureVerifies) {
  const std::string script = "DELETE\n";
  const struct {
    const char* what;
    std::optional<std::string> signature;  // none: the signature request fails
    int32_t result;
    std::string reported;                  // the failure's report, if any
  } cases[] = {
      {"signed", signature("rt1", script, publisher), 1, ""},
      {"signed with the other recorded key", signature("rt1", script, retired), 1, ""},
      {"altered by one byte", signature("rt1", "DELETE\r", publisher), 0, "rt1: bad signature"},
      {"signed for another runtime", signature("rt2", script, publisher), 0, "rt1: bad signature"},
      {"by a key not recorded", signature("rt1", script, stranger), 0, "rt1: unknown key"},
      {"a web page", "<html>404</html>", 0, "rt1: bad signature"},
      {"no signature", std::nullopt, 0, "rt1: missing signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prompts.messages.clear();
    prompts.logLines.clear();
    fetcher.requests.clear();
    fetcher.responses.clear();
    serveScript(script);
    if (c.signature) serve(makerHost, kSignaturePath + "rt1", kFetchOk, *c.signature);
    EXPECT_EQ(package->installRuntime(), c.result);
    std::vector<std::string> expected = {makerHost + " " + kScriptPath + "rt1", makerHost + " " + kSignaturePath + "rt1"};
    if (c.result == 0) {
      expected.push_back(makerHost + " " + kReportPath + "id=rt1&verb=Signature&parms=" + c.reported);
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"Download failed.  Try again later."});
      EXPECT_NE(std::find(prompts.logLines.begin(), prompts.logLines.end(), "Error: " + c.reported),
                prompts.logLines.end());
    } else {
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"delete"});
    }
    EXPECT_EQ(paths(), expected);
    EXPECT_EQ(fetcher.requests[1].localFile, "rt1.sig");
    EXPECT_FALSE(fs::exists("rt1"));
    EXPECT_FALSE(fs::exists("rt1.sig"));
  }
}

TEST_F(SignedRuntimeTest, ADownloadIsUsedOnlyWhenItsSignatureVerifiesDirectlyOrFromTheMirror) {
  const std::string archive = "PK the runtime";
  const std::string direct = "files.example /f/x.zip";
  const std::string alternate = kAlternatePath + "server=files.example&fileURL=/f/x.zip&id=rt1";
  const std::string alternateSignature = kAlternatePath + "server=files.example&fileURL=/f/x.zip.sig&id=rt1";
  const std::string good = signature("x.zip", archive, publisher);
  const std::string forOtherName = signature("y.zip", archive, publisher);
  const struct {
    const char* what;
    std::optional<std::string> directFile, directSignature, mirrorFile, mirrorSignature;
    int32_t result;
    std::vector<std::string> reported;
    std::vector<std::string> requested;  // after the script's two
  } cases[] = {
      {"signed at the source", archive, good, std::nullopt, std::nullopt, 1, {},
       {direct, direct + ".sig"}},
      {"the source's signature is for another name, the mirror's is good", archive, forOtherName, archive, good, 1,
       {"x.zip: bad signature"},
       {direct, direct + ".sig", "report", makerHost + " " + alternate, makerHost + " " + alternateSignature}},
      {"the source altered the file", "PK the runtimE", good, archive, good, 1, {"x.zip: bad signature"},
       {direct, direct + ".sig", "report", makerHost + " " + alternate, makerHost + " " + alternateSignature}},
      {"no signature anywhere", archive, std::nullopt, archive, std::nullopt, 0,
       {"x.zip: missing signature", "x.zip: missing signature"},
       {direct, direct + ".sig", "report", makerHost + " " + alternate, makerHost + " " + alternateSignature,
        "report"}},
      {"the mirror's copy is signed by a stranger", std::nullopt, std::nullopt, archive,
       signature("x.zip", archive, stranger), 0, {"x.zip: unknown key"},
       {direct, makerHost + " " + alternate, makerHost + " " + alternateSignature, "report"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prompts.messages.clear();
    fetcher.requests.clear();
    fetcher.responses.clear();
    fs::remove("x.zip");
    const std::string script = "DOWNLOAD files.example /f/x.zip x.zip 14\nDELETE\n";
    serveSignedScript(script);
    if (c.directFile) serve("files.example", "/f/x.zip", kFetchOk, *c.directFile);
    if (c.directSignature) serve("files.example", "/f/x.zip.sig", kFetchOk, *c.directSignature);
    if (c.mirrorFile) serve(makerHost, alternate, kFetchOk, *c.mirrorFile);
    if (c.mirrorSignature) serve(makerHost, alternateSignature, kFetchOk, *c.mirrorSignature);
    EXPECT_EQ(package->installRuntime(), c.result);

    std::vector<std::string> requested;
    std::vector<std::string> reported;
    for (const auto& r : laterRequests()) {
      if (r.path.rfind(kReportPath, 0) == 0) {
        requested.push_back("report");
        reported.push_back(r.path.substr(r.path.find("&parms=") + 7));
      } else if (r.path != kSignaturePath + "rt1") {
        requested.push_back(r.host + " " + r.path);
      }
    }
    EXPECT_EQ(requested, c.requested);
    EXPECT_EQ(reported, c.reported);
    if (c.result == 1) {
      EXPECT_EQ(readFile("x.zip"), bytesOf(archive));
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"delete"});
    } else {
      EXPECT_FALSE(fs::exists("x.zip")) << "nothing that failed stays";
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"Download failed.  Try again later."});
    }
    EXPECT_FALSE(fs::exists("x.zip.sig"));
  }
}

TEST_F(SignedRuntimeTest, UnzipAndRunTakeOnlyWhatThisRunFetchedAndVerified) {
  // Left in the target folder before the stage: never signed by anyone.
  writeFile("old.zip", bytesOf("PK"));
  writeFile("setup.exe", bytesOf("MZ"));
  fs::create_directories("temp");
  writeFile("temp/left.exe", bytesOf("MZ"));
  checkedPrograms.clear();
  package->programTrusted = approveAndRecord;
  const std::string archive = "PK the runtime";
  serveSignedScript("DOWNLOAD files.example /f/x.zip x.zip 14\nUNZIP old.zip\nRUN setup.exe\nRUN temp\\left.exe\n"
                    "RUN x.zip\n");
  serve("files.example", "/f/x.zip", kFetchOk, archive);
  serve("files.example", "/f/x.zip.sig", kFetchOk, signature("x.zip", archive, publisher));
  EXPECT_EQ(package->installRuntime(), 1);
  std::vector<std::string> reported;
  for (const auto& r : fetcher.requests) {
    if (r.path.rfind(kReportPath, 0) == 0) reported.push_back(r.path.substr(kReportPath.size()));
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"id=rt1&verb=Unzip&parms=old.zip", "id=rt1&verb=Run&parms=setup.exe",
                                                "id=rt1&verb=Run&parms=temp\\left.exe"}));
  // The verified download reaches the signature check; nothing else does.
  EXPECT_EQ(checkedPrograms, std::vector<std::string>{"x.zip"});
}

TEST_F(RuntimeScriptTest, WithoutKeysNoSignatureIsAskedFor) {
  serveScript("DOWNLOAD files.example /f/x.zip x.zip 2\nDELETE\n");
  serve("files.example", "/f/x.zip", kFetchOk, "PK");
  EXPECT_EQ(package->installRuntime(), 1);
  ASSERT_EQ(fetcher.requests.size(), 2u);
  EXPECT_EQ(fetcher.requests[1].path, "/f/x.zip");
}

// A program is started only if the check says yes and the word has at most 19 characters. Having
// no check counts as a refusal. In the last row approveAndRecord says yes to every name, so the 23
// characters of a-very-long-program.exe are the only reason to refuse it.
TEST_F(RuntimeScriptTest, RunStartsOnlyAProgramWhoseSignatureVerifies) {
  writeFile("setup.exe", bytesOf("MZ"));
  const struct {
    const char* name;
    bool (*check)(const char*);
    const char* program;
    bool started;
  } cases[] = {
      {"trusted", approveExisting, "setup.exe", true},
      {"refused by the check", refuseAll, "setup.exe", false},
      {"no check at all", nullptr, "setup.exe", false},
      {"missing program", approveExisting, "other.exe", false},
      {"a word over 19 characters", approveAndRecord, "a-very-long-program.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.ran.clear();
    fetcher.requests.clear();
    package->programTrusted = c.check;
    serveScript(std::string("RUN ") + c.program + "\nDELETE\n");
    // A refused or failed RUN is reported but does not fail the installation, so the result stays
    // 1, unlike after a failed DOWNLOAD.
    EXPECT_EQ(package->installRuntime(), 1);
    if (c.started) {
      EXPECT_EQ(prompts.ran, std::vector<std::string>{std::string(".\\") + c.program});
      EXPECT_TRUE(laterRequests().empty());
    } else {
      EXPECT_TRUE(prompts.ran.empty());
      ASSERT_EQ(laterRequests().size(), 1u);
      // The report carries the full name, even when it is too long to be run.
      EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=Run&parms=" + c.program);
    }
    EXPECT_EQ(boxTexts().back(), "delete") << "the script goes on";
  }
}

// A restart the runtime asks for is remembered, never started: by a REBOOT
// line, or by a program ending with the codes installers use for it.
TEST_F(RuntimeScriptTest, ARestartTheRuntimeAsksForIsRemembered) {
  writeFile("setup.exe", bytesOf("MZ"));
  const struct {
    const char* script;
    std::deque<uint32_t> exitCodes;
    bool restart;
  } cases[] = {
      {"RUN setup.exe\n", {0}, false},
      {"RUN setup.exe\n", {1}, false},
      {"RUN setup.exe\n", {3010}, true},
      {"RUN setup.exe\n", {1641}, true},
      {"RUN setup.exe\nRUN setup.exe\n", {3010, 0}, true},
      {"REBOOT\n", {}, true},
      {"DELETE\n", {}, false},
  };
  // Exit codes are taken in order, one for each started program. In the row with 3010 and then 0
  // the second program must not clear the restart that the first one asked for. An ordinary
  // failure code such as 1 neither sets the flag nor ends the script.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    package->restartNeeded = false;
    prompts.exitCodes = c.exitCodes;
    serveScript(c.script);
    EXPECT_EQ(package->installRuntime(), 1);
    EXPECT_EQ(package->restartNeeded, c.restart);
  }
}

// Unattended, the question is not asked: the runtime is installed, and the
// script's lines and its program's exit code go to the log.
TEST_F(RuntimeScriptTest, UnattendedTheRuntimeIsInstalledWithoutAsking) {
  writeFile("setup.exe", bytesOf("MZ"));
  package->unattended = true;
  // A no is ready, so asking the question by mistake would stop the run and show up in the result.
  prompts.yesNoAnswer = false;
  prompts.exitCodes = {3010};
  serveScript("RUN setup.exe\nREBOOT\n");
  EXPECT_EQ(package->installRuntime(), 1);
  EXPECT_EQ(prompts.yesNoQuestions, 0);
  EXPECT_EQ(prompts.ran, std::vector<std::string>{".\\setup.exe"});
  // The single message is the script's own box, which appears even in an unattended run.
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, "reboot");
  // The log follows the run: a script line is logged before it is carried out, so the exit code
  // stands between RUN and REBOOT.
  EXPECT_EQ(prompts.logLines, (std::vector<std::string>{"Runtime: rt1", "Script: RUN setup.exe",
                                                       "Program exit code: 3010", "Script: REBOOT"}));
}

// The check gets the name as the script wrote it, while the command line gets ".\" in front, so
// that the program is taken from the current folder. setup.exe does not exist here;
// approveAndRecord does not look for it and the prompts only record the command.
TEST_F(RuntimeScriptTest, TheCheckSeesTheRelativeNameThatRuns) {
  checkedPrograms.clear();
  package->programTrusted = approveAndRecord;
  serveScript("RUN setup.exe\n");
  EXPECT_EQ(package->installRuntime(), 1);
  EXPECT_EQ(checkedPrograms, std::vector<std::string>{"setup.exe"});
  EXPECT_EQ(prompts.ran, std::vector<std::string>{".\\setup.exe"});
}

// A report's answer is not kept: no file is written for it, so none can
// replace one of the package's or the runtime's.
TEST_F(RuntimeScriptTest, AFailedRunIsReportedAndTheAnswerIsNotKept) {
  writeFile("a.exe", bytesOf("MZ"));
  writeFile("b.exe", bytesOf("MZ"));
  prompts.commandsFailToStart = true;
  // Both reports get an answer with a body, so an answer that was kept would leave a file. An
  // empty localFile in the record means the fetcher was given none.
  serve(makerHost, kReportPath + "id=rt1&verb=Run&parms=a.exe", kFetchOk, "thanks a");
  serve(makerHost, kReportPath + "id=rt1&verb=Run&parms=b.exe", kFetchOk, "thanks b");
  serveScript("RUN a.exe\nRUN b.exe\n");
  EXPECT_EQ(package->installRuntime(), 1);
  // Two requests show that the script went on after the first failed start.
  ASSERT_EQ(laterRequests().size(), 2u);
  for (const auto& r : laterRequests()) {
    EXPECT_EQ(r.host, makerHost);
    EXPECT_EQ(r.localFile, "");
    EXPECT_FALSE(r.withProgress);
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(r.folder, scratch.path());
  }
  EXPECT_FALSE(fs::exists("rt1"));
  EXPECT_TRUE(boxes().empty());
}

// The download takes the place of the script's own file while the script is being run. The end
// removes that name without regard to what it now holds, so such a download does not survive.
TEST_F(RuntimeScriptTest, TheEndDeletesWhateverHoldsTheScriptFilesName) {
  serve("files.example", "/rt1", kFetchOk, "downloaded");
  serveScript("DOWNLOAD files.example /rt1 rt1 10\n");
  EXPECT_EQ(package->installRuntime(), 1);
  EXPECT_FALSE(fs::exists("rt1"));
}

// Archives are made by Info-ZIP's zip at test time.
void makeArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::path source = fs::path("zip-source");
  // Clears what an interrupted run may have left, since everything in this folder goes into the
  // archive.
  fs::remove_all(source);
  for (const auto& [name, content] : files) {
    fs::create_directories((source / name).parent_path());
    writeFile(source / name, bytesOf(content));
  }
  // zip runs inside the source folder so that the stored names are relative to it. The archive
  // name goes to the shell unquoted, so it must not hold blanks or other characters the shell
  // treats specially. The steps are joined by &&, so a failure in one makes the whole command
  // fail.
  std::string command = "cd zip-source && zip -qr ../" + archive + " . && cd .. && rm -rf zip-source";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Both archives are named relative to the target folder but unpacked into temp, and the second
// adds to what the first left there. For that the script enters temp and has to come back each
// time, or two.zip would not be found. The lower-case command works as well.
TEST_F(RuntimeScriptTest, UnzipExtractsIntoTempAndComesBack) {
  makeArchive("one.zip", {{"runtime/setup.exe", "MZ one"}, {"readme.txt", "one"}});
  makeArchive("two.zip", {{"runtime/extra.dll", "MZ two"}});
  serveScript("UNZIP one.zip\nunzip two.zip\nDELETE\n");
  EXPECT_EQ(package->installRuntime(), 1);
  EXPECT_EQ(readFile("temp/runtime/setup.exe"), bytesOf("MZ one"));
  EXPECT_EQ(readFile("temp/readme.txt"), bytesOf("one"));
  EXPECT_EQ(readFile("temp/runtime/extra.dll"), bytesOf("MZ two"));
  EXPECT_TRUE(laterRequests().empty());
  EXPECT_EQ(fs::current_path(), scratch.path());
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"delete"});
}

// Three ways to fail: no archive, a file that is not an archive, and an archive whose folder
// cannot be created because a file has its name. Each gets its own report, and the script carries
// on to DELETE.
TEST_F(RuntimeScriptTest, AFailedUnzipIsReportedFromInsideTemp) {
  writeFile("broken.zip", bytesOf("not an archive"));
  // A file in temp where the archive's folder would go: its entry cannot be created.
  makeArchive("blocked.zip", {{"blocked/inner.txt", "inner"}});
  fs::create_directory("temp");
  writeFile("temp/blocked", bytesOf("in the way"));
  const std::string report = kReportPath + "id=rt1&verb=Unzip&parms=";
  serve(makerHost, report + "missing.zip", kFetchOk, "noted");
  serve(makerHost, report + "broken.zip", kFetchOk, "noted");
  serve(makerHost, report + "blocked.zip", kFetchOk, "noted");
  serveScript("UNZIP missing.zip\nUNZIP broken.zip\nUNZIP blocked.zip\nDELETE\n");
  EXPECT_EQ(package->installRuntime(), 1);
  ASSERT_EQ(laterRequests().size(), 3u);
  EXPECT_EQ(laterRequests()[0].path, report + "missing.zip");
  EXPECT_EQ(laterRequests()[1].path, report + "broken.zip");
  EXPECT_EQ(laterRequests()[2].path, report + "blocked.zip");
  // A file that is in the way is left alone, not replaced by the archive's folder.
  EXPECT_EQ(readFile("temp/blocked"), bytesOf("in the way"));
  for (const auto& r : laterRequests()) {
    EXPECT_EQ(r.host, makerHost);
    EXPECT_EQ(r.localFile, "");
    // The reports go out before the way back from temp, so a relative file name in them would land
    // there. They name no file, and temp/rt1 must not appear.
    EXPECT_EQ(r.folder, scratch.path() / "temp");
  }
  EXPECT_TRUE(fs::is_directory("temp"));
  EXPECT_FALSE(fs::exists("temp/rt1"));
  // The folder has to be restored after failures too, since later lines and the deletion of the
  // script use relative names.
  EXPECT_EQ(fs::current_path(), scratch.path());
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"delete"});
}

TEST_F(RuntimeScriptTest, Utf8NamesReachTheFilesAndTheCommandLineUnchanged) {
  // The script's names are UTF-8 paths; a 15-byte program path fits the 19 the RUN takes.
  const std::string archive = "\u0421\u0440\u0435\u0434\u0430.zip";
  // Two characters of 3 bytes each and ".exe" make 10 bytes, and "temp\" adds 5, which gives the
  // 15.
  const std::string program = "\u65E5\u672C.exe";
  makeArchive("made.zip", {{program, "MZ program"}});
  // Read before the file is removed. The archive is made under a plain name and gets its Cyrillic
  // name only through the download.
  const std::string zipped(readText("made.zip"));
  fs::remove("made.zip");
  serve("files.example", "/rt/" + archive, kFetchOk, zipped);
  checkedPrograms.clear();
  package->programTrusted = approveAndRecord;
  // The stated 9 bytes are fewer than the archive has, which is enough, as a longer answer is
  // accepted.
  serveScript("DOWNLOAD files.example /rt/" + archive + " " + archive + " 9\nUNZIP " + archive +
              "\nRUN temp\\" + program + "\n");
  EXPECT_EQ(package->installRuntime(), 1);
  EXPECT_EQ(readText(archive), zipped);
  EXPECT_EQ(readFile("temp/" + program), bytesOf("MZ program"));
  EXPECT_EQ(checkedPrograms, std::vector<std::string>{"temp\\" + program});
  EXPECT_EQ(prompts.ran, std::vector<std::string>{".\\temp\\" + program});
  EXPECT_EQ(laterRequests().size(), 1u) << "the download only: nothing failed";
}

// A file named temp blocks the folder. The archive must then not be unpacked into the target
// folder instead, so a.txt may not appear; the UNZIP is reported from the target folder and the
// script goes on to its end, where rt1 is deleted.
TEST_F(RuntimeScriptTest, UnzipWhenTempCannotBeEnteredStaysInTheTargetFolder) {
  makeArchive("one.zip", {{"a.txt", "a"}});
  writeFile("temp", bytesOf("a file where the folder would go"));
  serveScript("UNZIP one.zip\nDELETE\n");
  EXPECT_EQ(package->installRuntime(), 1);
  ASSERT_EQ(laterRequests().size(), 1u);
  EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=Unzip&parms=one.zip");
  EXPECT_EQ(laterRequests()[0].folder, scratch.path());
  EXPECT_EQ(fs::current_path(), scratch.path());
  EXPECT_FALSE(fs::exists("a.txt"));
  EXPECT_FALSE(fs::exists("rt1"));
}

// Any ".." in a name is refused, even where the path would come back inside: "sub/../run.exe"
// leads to a file that exists, yet it is not run. Both slashes and a drive letter at the start are
// refused too. A refused DOWNLOAD ends the script with 0, while a refused RUN or UNZIP is only
// reported and the result is 1.
TEST_F(RuntimeScriptTest, NamesThatLeaveTheTargetFolderAreRefused) {
  makeArchive("pack.zip", {{"a.txt", "a"}});
  // Has to exist so that "sub/../run.exe" and "sub/../pack.zip" would reach real files if they
  // were let through.
  fs::create_directory("sub");
  writeFile("run.exe", bytesOf("MZ"));
  const char* bad[] = {"../x", "/x", "\\x", "C:x", "c:\\x", "sub/../run.exe", "sub\\..\\run.exe", "sub/../pack.zip", "..", "a/.."};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    prompts.messages.clear();
    prompts.ran.clear();
    fetcher.requests.clear();
    // Both the direct and the alternate address would deliver all 7 bytes, so a missing check
    // would show as a written file and not as a failed fetch.
    serve("files.example", "/x", kFetchOk, "payload");
    serve(makerHost, kAlternatePath + "server=files.example&fileURL=/x&id=rt1", kFetchOk, "payload");
    serveScript(std::string("DOWNLOAD files.example /x ") + name + " 7\n");
    EXPECT_EQ(package->installRuntime(), 0);
    // Nothing is fetched into a name that leaves the folder; the maker hears of it.
    ASSERT_EQ(laterRequests().size(), 1u);
    EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=Download&parms=" + name);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Download failed.  Try again later."});

    for (const char* command : {"RUN", "UNZIP"}) {
      fetcher.requests.clear();
      serveScript(std::string(command) + " " + name + "\n");
      EXPECT_EQ(package->installRuntime(), 1);
      ASSERT_EQ(laterRequests().size(), 1u);
      // The report spells the verb Run or Unzip, not as the script wrote it.
      EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=" +
                                             (command[0] == 'R' ? "Run" : "Unzip") + "&parms=" + name);
      EXPECT_TRUE(prompts.ran.empty());
    }
    EXPECT_FALSE(fs::exists("temp/a.txt")) << "the archive behind the name was not opened";
    EXPECT_NE(readFile("pack.zip"), bytesOf("payload")) << "nor overwritten";
  }
  EXPECT_EQ(fs::current_path(), scratch.path());
}

// The package's files as the target folder holds them after extraction.
class PackageFilesTest : public RuntimeScriptTest {
 protected:
  // Fills the package's entries by hand and puts the matching files on disk, as if an extraction
  // had just finished. The base SetUp must come first, as it connects the package to the fakes.
  // One entry uses a backslash while its file is written with a slash, so a comparison of names
  // has to treat the two alike.
  void SetUp() override {
    RuntimeScriptTest::SetUp();
    const char* names[] = {"readme.txt", "bin/app.exe", "temp\\keep.txt", "docs/"};
    for (const char* name : names) {
      PackageEntry& entry = package->entries[package->entryCount++];
      std::snprintf(entry.name, sizeof entry.name, "%s", name);
      // nameLength is kept beside the text, so it has to be set whenever a name is written by
      // hand.
      entry.nameLength = static_cast<uint8_t>(std::strlen(name));
    }
    fs::create_directories("bin");
    fs::create_directories("temp");
    fs::create_directories("docs");
    writeFile("readme.txt", bytesOf("the product"));
    writeFile("bin/app.exe", bytesOf("MZ the product"));
    writeFile("temp/keep.txt", bytesOf("kept"));
  }
  void expectPackageIntact() {
    EXPECT_EQ(readFile("readme.txt"), bytesOf("the product"));
    EXPECT_EQ(readFile("bin/app.exe"), bytesOf("MZ the product"));
    EXPECT_EQ(readFile("temp/keep.txt"), bytesOf("kept"));
  }
};

// Names are compared without regard to letter case, kind of slash, doubled slashes, "." parts or
// dots at the end, so "bin//APP.exe" is still bin/app.exe. A match is refused before anything is
// fetched, the maker gets a report, and the script stops with 0.
TEST_F(PackageFilesTest, ADownloadNeverReplacesAFileOfThePackage) {
  // Spelled as Windows would still take them for the package's file.
  const char* names[] = {"readme.txt", "README.TXT", "readme.txt.", "readme.txt..", "./readme.txt",
                         "bin\\app.exe", "bin//APP.exe", "bin/./app.exe", "Temp/Keep.TXT"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    prompts.messages.clear();
    fetcher.requests.clear();
    // "replaced" has the 8 bytes the script states, so a fetch that was let through would count as
    // complete and overwrite the file.
    serve("files.example", "/x", kFetchOk, "replaced");
    serveScript(std::string("DOWNLOAD files.example /x ") + name + " 8\nDELETE\n");
    EXPECT_EQ(package->installRuntime(), 0);
    ASSERT_EQ(laterRequests().size(), 1u) << "reported, and nothing fetched";
    EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=Download&parms=" + name);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Download failed.  Try again later."});
    expectPackageIntact();
  }
  // Names beside the package's files are written as before.
  for (const char* name : {"readme.txt.bak", "bin/app.exe2", "temp/other.txt", "docs/new.txt"}) {
    SCOPED_TRACE(name);
    fetcher.requests.clear();
    // Only a whole name matches: readme.txt.bak is not readme.txt, and the directory entry docs/
    // does not block new files inside docs.
    serveScript(std::string("DOWNLOAD files.example /x ") + name + " 8\n");
    EXPECT_EQ(package->installRuntime(), 1);
    EXPECT_EQ(readFile(name), bytesOf("replaced"));
  }
  expectPackageIntact();
}

// The archive is unpacked in temp, so its keep.txt would become temp/keep.txt, which belongs to
// the package. That entry alone is skipped and new.txt is still written. The report names the
// skipped entry, not the archive, unlike the report for an UNZIP that failed as a whole.
TEST_F(PackageFilesTest, AnUnzipPassesOverThePackagesFilesAndReportsThem) {
  makeArchive("rt.zip", {{"keep.txt", "hostile"}, {"new.txt", "new"}});
  serveScript("UNZIP rt.zip\nDELETE\n");
  EXPECT_EQ(package->installRuntime(), 1);
  expectPackageIntact();
  EXPECT_EQ(readFile("temp/new.txt"), bytesOf("new"));
  ASSERT_EQ(laterRequests().size(), 1u);
  EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=Unzip&parms=keep.txt");
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"delete"});
  EXPECT_EQ(fs::current_path(), scratch.path());
}

// The script is stored under the runtime id, so an id of "readme.txt" would overwrite the
// package's file with the script. The id goes through the same loose comparison as a download,
// which is why "README.txt." is caught. The user sees the message for an unsupported runtime.
TEST_F(PackageFilesTest, ARuntimeIdThatNamesAFileOfThePackageFetchesNothing) {
  for (const char* id : {"readme.txt", "README.txt."}) {
    SCOPED_TRACE(id);
    prompts.messages.clear();
    fetcher.requests.clear();
    setRuntime(id, "Foo", "ACME");
    serve(makerHost, kScriptPath + id, kFetchOk, "RUN x.exe\n");
    EXPECT_EQ(package->installRuntime(), 0);
    // The report alone: it keeps no answer, so it writes nothing.
    ASSERT_EQ(fetcher.requests.size(), 1u);
    // Here the first request is already the report, so laterRequests would hide it.
    EXPECT_EQ(fetcher.requests[0].path, kReportPath + "id=" + id + "&verb=Download&parms=" + id);
    EXPECT_EQ(fetcher.requests[0].localFile, "");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The installation package is requesting a runtime file which is "
                                                   "not supported (id=" + std::string(id) +
                                                   ").  Please contact ACME."});
    expectPackageIntact();
  }
}

// Only the report escapes the sign: "100%.exe" is sent as "100%25.exe", while the script uses the
// name unchanged. Sent raw, the "%" would be taken by the server for the start of an escape.
TEST_F(RuntimeScriptTest, AReportCarriesANameWithAPercentSignAsItIs) {
  prompts.commandsFailToStart = true;
  writeFile("100%.exe", bytesOf("MZ"));
  serveScript("RUN 100%.exe\n");
  EXPECT_EQ(package->installRuntime(), 1);
  ASSERT_EQ(laterRequests().size(), 1u);
  // The server unescapes what it receives.
  EXPECT_EQ(laterRequests()[0].path, kReportPath + "id=rt1&verb=Run&parms=100%25.exe");
}

// Such an id is refused before any request, and here not even a report is sent, unlike for an id
// that names a file of the package. An empty id is refused in the same way, as it gives no file
// name to write the script to.
TEST_F(RuntimeScriptTest, ARuntimeIdThatLeavesTheTargetFolderCannotBeWritten) {
  for (const char* id : {"../rt", "/rt", "\\rt", "C:rt", "a/../../rt", ""}) {
    SCOPED_TRACE(id);
    prompts.messages.clear();
    fetcher.requests.clear();
    setRuntime(id, "Foo", "ACME");
    EXPECT_EQ(package->installRuntime(), 0);
    EXPECT_TRUE(fetcher.requests.empty());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Could not write to hard disk."});
  }
}

}  // namespace
}  // namespace morla::test
