// The fetcher against real servers on loopback: each test listens on port 80
// of its own 127.32.0.x address and plays a scripted answer.
#include "runtime/http_fetcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "package/host.h"

namespace morla {
namespace {

namespace fs = std::filesystem;

// One step of a server's answer: send bytes, wait (ended early when the
// client goes), or close.
struct Step {
  enum Kind { Send, Pause } kind;
  std::string data;
  // Used by Pause steps alone; send() leaves it at zero.
  int milliseconds = 0;
};

Step send(std::string data) { return {Step::Send, std::move(data), 0}; }
Step pause(int milliseconds) { return {Step::Pause, {}, milliseconds}; }

// Accepts connections on port 80 of one loopback address; each reads the
// request line, plays the script and closes.
class LoopbackServer {
 public:
  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns: the kernel queues it until serve() accepts. Where port 80 may not be bound, bound()
  // stays false and no thread runs, which is why tests assert bound() first.
  LoopbackServer(const std::string& address, std::vector<Step> script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // The server side closes first, so its ends of old connections can linger in TIME_WAIT;
    // without this option a quick second run could fail to bind the same address.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener_, 8) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    // Join before closing, so serve() never polls a closed descriptor. stop_ is looked at between
    // connections, so a script still playing is finished, or cut short by the client leaving,
    // before this returns.
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  bool bound() const { return bound_; }
  int connections() const { return connections_; }
  std::string request() {
    // The server thread stores the request before it plays the script, so a fetch that has
    // received a byte or seen the close finds its own request here.
    std::lock_guard<std::mutex> hold(mutex_);
    return request_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The short wait lets the loop notice stop_ within about 50 ms when nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      readRequest(client);
      // Each connection gets the script from its first step. An empty script closes right after
      // the request is read.
      for (const Step& step : script_) {
        if (step.kind == Step::Send) {
          ::send(client, step.data.data(), step.data.size(), MSG_NOSIGNAL);
        } else {
          // The client turns readable when it closes, and also when it sends more bytes.
          // readRequest() has to drain the request first, or a leftover byte would end the pause
          // at once. A poll result of 0 means the whole pause passed.
          pollfd gone{client, POLLIN, 0};
          if (poll(&gone, 1, step.milliseconds) > 0) break;
        }
      }
      close(client);
    }
  }

  // Up to the line end, and whatever else comes within a moment after it.
  void readRequest(int client) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool lineEnded = false;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{client, POLLIN, 0};
      // Before the line end the loop polls in 50 ms turns up to the deadline. After it, 100 ms of
      // silence ends the reading, and further bytes begin that wait again. Headers sent after the
      // request line would therefore show up in request().
      if (poll(&p, 1, lineEnded ? 100 : 50) <= 0) {
        if (lineEnded) break;
        continue;
      }
      char buffer[1024];
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      // The client closed or the receive failed; what came so far is still stored below.
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
      // Searches all the bytes so far, so a request line split over several receives is recognised
      // as well.
      lineEnded = got.find('\n') != std::string::npos;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    request_ = got;
  }

  std::vector<Step> script_;
  int listener_ = -1;
  bool bound_ = false;
  // Atomic because the test thread writes stop_ and reads connections_ while serve() runs.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

struct ProgressCall {
  int32_t value, maximum;
  std::string text;
};

// Keeps the progress calls in order for the test to check afterwards. The other callbacks give
// fixed answers and record nothing.
class RecordingHost : public Host {
 public:
  std::vector<ProgressCall> calls;
  MessageAnswer showMessage(MessageOwner, const char*, const char*, MessageButtons) override {
    return MessageAnswer::No;
  }
  void setStatusText(const char*) override {}
  void setProgress(int32_t value, int32_t maximum, const char* text) override {
    calls.push_back({value, maximum, text});
  }
  bool runAndWait(char*, uint32_t*) override { return false; }
};

class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("morla-fetch-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left its folder behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // This state outlives a fetch, so without the reset a test would start with whatever waiting
    // period the previous one left.
    fetchState.timeoutStart = 0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string local(const std::string& name) const { return (dir_ / name).string(); }
  // A missing file also reads as an empty string, so tests that expect an empty file check that it
  // exists separately.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

std::string address(int n) { return "127.32.0." + std::to_string(n); }

// A server's script, and the result and file a fetch must make of it.
struct ScriptedAnswer {
  const char* what;
  std::vector<Step> script;
  int32_t result;
  std::string file;
};

std::string randomBytes(size_t size) {
  // The fixed seed gives the same bytes on each run. The bytes span the whole range, zeros and
  // line ends included, so a fetcher that treated the body as text would fail the comparison.
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

TEST_F(FetcherTest, ManyPiecesArriveWholeWithProgressPerPiece) {
  std::string body = randomBytes(150000);
  // Bursts of uneven sizes with pauses, so pieces come both full and short.
  std::vector<Step> script;
  // Sizes run 1, 8, 57, 400, 2801, 1606 and so on: 2801 * 7 = 19607, which leaves 1605 modulo
  // 9001, plus 1. They stay between 1 and 9001, and substr() shortens the last burst to what is
  // left.
  for (size_t at = 0, size = 1; at < body.size(); at += size, size = size * 7 % 9001 + 1) {
    script.push_back(send(body.substr(at, size)));
    // The size counts pauses too: the first pause follows five sends, the later ones follow four.
    if (script.size() % 5 == 0) script.push_back(pause(5));
  }
  LoopbackServer server(address(1), script);
  ASSERT_TRUE(server.bound());
  RecordingHost host;
  EXPECT_EQ(httpGetToFile(address(1).c_str(), "big.bin", local("big.bin").c_str(), &host, 4242), kFetchOk);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print 150000 binary bytes.
  EXPECT_TRUE(read(local("big.bin")) == body);
  // There is one call for zero and one for each piece. Pieces of at most kFetchPieceSize number at
  // least the body size divided by it, rounded up, so a body that is no multiple of it needs at
  // least the quotient plus two calls.
  ASSERT_GT(host.calls.size(), body.size() / kFetchPieceSize + 1);
  EXPECT_EQ(host.calls.front().value, 0);
  for (size_t i = 0; i < host.calls.size(); ++i) {
    // The maximum is passed through as the caller gave it; 4242 has nothing to do with the 150000
    // bytes that arrive.
    EXPECT_EQ(host.calls[i].maximum, 4242);
    EXPECT_EQ(host.calls[i].text, "Downloading...");
    if (i > 0) {
      // Values are running totals, so the difference of two neighbours is the size of one piece.
      int32_t piece = host.calls[i].value - host.calls[i - 1].value;
      EXPECT_GT(piece, 0) << "call " << i;
      EXPECT_LE(piece, kFetchPieceSize) << "call " << i;
    }
  }
  EXPECT_EQ(host.calls.back().value, static_cast<int32_t>(body.size()));
}

TEST_F(FetcherTest, RequestLineIsTheBarePath) {
  // Both paths sit exactly at the limit. The slash added to the unrooted one isn't counted against
  // it, so its request line is one character longer than that of the rooted path.
  std::string longPath(kMaxFetchPath, 'p');
  std::string longRooted = "/" + std::string(kMaxFetchPath - 1, 'r');
  struct Case {
    std::string path, line;
  } cases[] = {
      {"", "GET /\r\n"},
      {"x", "GET /x\r\n"},
      {"/x", "GET /x\r\n"},
      {"/dir/a b?q=1&r=%41", "GET /dir/a b?q=1&r=%41\r\n"},
      {longPath, "GET /" + longPath + "\r\n"},
      {longRooted, "GET " + longRooted + "\r\n"},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoopbackServer server(address(n), {send("ok")});
    ASSERT_TRUE(server.bound());
    EXPECT_EQ(httpGetToFile(address(n).c_str(), c.path.c_str(), local("r.txt").c_str(), nullptr, 0),
              kFetchOk);
    // An exact match of everything received: no HTTP version, no headers, and blanks and percent
    // signs go out unescaped.
    EXPECT_EQ(server.request(), c.line);
    EXPECT_EQ(read(local("r.txt")), "ok");
    ++n;
  }
}

TEST_F(FetcherTest, ResultByHowTheServerAnswers) {
  std::string headers =
      "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n<p>no</p>";
  // One received byte decides between success and failure. The answer isn't parsed as HTTP, so a
  // 404 is kFetchOk and its status line and headers land in the file.
  ScriptedAnswer cases[] = {
      {"closed before any byte", {}, kFetchConnectionFailed, ""},
      {"closed after a pause without a byte", {pause(300)}, kFetchConnectionFailed, ""},
      {"one byte then closed", {send("z")}, kFetchOk, "z"},
      {"data in two pieces then closed",
       {send("first"), pause(200), send("second")},
       kFetchOk,
       "firstsecond"},
      {"status line and headers kept", {send(headers)}, kFetchOk, headers},
  };
  int n = 20;
  for (const ScriptedAnswer& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(address(n), c.script);
    ASSERT_TRUE(server.bound());
    std::string file = local("answer.txt");
    {
      // The old text is longer than most answers, so a file that was overwritten without being
      // emptied would show its tail, also in the cases that fail.
      std::ofstream old(file, std::ios::binary);
      old << "left over from an earlier fetch";
    }
    EXPECT_EQ(httpGetToFile(address(n).c_str(), "/f", file.c_str(), nullptr, 0), c.result);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(read(file), c.file);
    ++n;
  }
}

TEST_F(FetcherTest, NoServerOrNoHost) {
  RecordingHost host;
  // Nothing listens on this address: refused.
  EXPECT_EQ(httpGetToFile(address(30).c_str(), "/f", local("a").c_str(), &host, 0), kFetchConnectionFailed);
  // The target file is created before the connection is tried, so it remains after a failure.
  EXPECT_TRUE(fs::exists(local("a")));
  // The .invalid domain never resolves; the resolver says so at once.
  EXPECT_EQ(httpGetToFile("nosuch.invalid", "/f", local("b").c_str(), &host, 0), kFetchHostNotFound);
  EXPECT_TRUE(fs::exists(local("b")));
  EXPECT_EQ(fs::file_size(local("b")), 0u);
  // The longest host that is allowed is looked up, not refused.
  std::string longest = std::string(60, 'h') + "." + std::string(kMaxFetchHost - 69, 'h') + ".invalid";
  // 60 + 1 + (kMaxFetchHost - 69) + 8 characters for ".invalid" make exactly kMaxFetchHost. The
  // dot splits the name because a DNS label may have at most 63 characters.
  ASSERT_EQ(longest.size(), static_cast<size_t>(kMaxFetchHost));
  EXPECT_EQ(httpGetToFile(longest.c_str(), "/f", local("c").c_str(), nullptr, 0), kFetchHostNotFound);
  // The two fetches that were given this host had got past the argument and file checks; the third
  // one passed no host.
  EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(FetcherTest, RefusedBeforeTheNetwork) {
  // A real listener, so that a connection made by mistake would be counted.
  LoopbackServer server(address(40), {send("never")});
  ASSERT_TRUE(server.bound());
  std::string host = address(40);
  std::string tooLongHost(kMaxFetchHost + 1, 'h');
  std::string tooLongPath(kMaxFetchPath + 1, 'p');
  struct Case {
    const char* what;
    std::string host, path, file;
    int32_t result;
    bool created;
  } cases[] = {
      {"host of 101", tooLongHost, "/f", local("h.txt"), kFetchTooLong, false},
      {"path of 251", host, tooLongPath, local("p.txt"), kFetchTooLong, false},
      {"folder missing", host, "/f", local("missing/f.txt"), kFetchFileFailed, false},
      {"a folder in the way", host, "/f", dir_.string(), kFetchFileFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost progress;
    EXPECT_EQ(httpGetToFile(c.host.c_str(), c.path.c_str(), c.file.c_str(), &progress, 0), c.result);
    // Asks for a regular file because the folder in the way exists both before and after the
    // fetch.
    EXPECT_EQ(fs::is_regular_file(c.file), c.created);
    EXPECT_TRUE(progress.calls.empty());
  }
  // Longer than the server's 50 ms poll, so a connection made just before would have been accepted
  // and counted by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(FetcherTest, FullDiskIsNotSuccess) {
  LoopbackServer server(address(41), {send(randomBytes(10000))});
  ASSERT_TRUE(server.bound());
  // Opening /dev/full succeeds and writing to it fails with "no space left". With buffered output
  // that error may come as late as the flush or close, and it must still reach the result.
  EXPECT_EQ(httpGetToFile(address(41).c_str(), "/f", "/dev/full", nullptr, 0), kFetchFileFailed);
}

// The waiting period is process-wide: it goes on from earlier steps and
// earlier calls, and only a later piece's receive starts it afresh. A period
// that began long ago stands in for the waits that would have used it up.
TEST_F(FetcherTest, WaitingPeriodCarriesOverUntilALaterPiece) {
  ScriptedAnswer cases[] = {
      {"the first receive shares the period", {pause(3500), send("late")}, kFetchConnectionFailed, ""},
      {"so does the second piece's receive",
       {send("one"), pause(3500), send("two")},
       kFetchConnectionFailed,
       "one"},
      {"a later piece's receive starts a new period",
       {send("one"), pause(300), send("two"), pause(3500), send("three")},
       kFetchOk,
       "onetwothree"},
  };
  int n = 50;
  for (const ScriptedAnswer& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(address(n), c.script);
    ASSERT_TRUE(server.bound());
    // Leaves about one second of the period. A pause of 3500 ms outlasts that and one of 300 ms
    // doesn't, so the third case reaches "three" only because a new period began after "two".
    fetchState.timeoutStart = static_cast<int32_t>(std::time(nullptr)) - kFetchIdleSeconds + 1;
    EXPECT_EQ(httpGetToFile(address(n).c_str(), "/f", local("w.txt").c_str(), nullptr, 0), c.result);
    EXPECT_EQ(read(local("w.txt")), c.file);
    ++n;
  }
}

TEST_F(FetcherTest, StallMidResponseTimesOut) {
  // The pause is 15 seconds longer than the fetcher's patience, so "after" can't arrive in time.
  // The client's close ends the pause early, so the server's destructor doesn't sit it out.
  LoopbackServer server(address(60),
                        {send("before the stall"), pause(kFetchIdleSeconds * 1000 + 15000), send("after")});
  ASSERT_TRUE(server.bound());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(httpGetToFile(address(60).c_str(), "/f", local("s.txt").c_str(), nullptr, 0),
            kFetchConnectionFailed);
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  // The duration is cut to whole seconds. The upper bound leaves 3 seconds for a busy machine.
  EXPECT_GE(waited.count(), kFetchIdleSeconds);
  EXPECT_LE(waited.count(), kFetchIdleSeconds + 3);
  // What came before the time-out stays in the file although the fetch failed.
  EXPECT_EQ(read(local("s.txt")), "before the stall");
  // The period ended with the time-out.
  EXPECT_EQ(fetchState.timeoutStart, 0);
}

}  // namespace
}  // namespace morla
