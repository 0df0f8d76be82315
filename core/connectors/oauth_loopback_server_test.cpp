/*
 * Drives OAuthLoopbackServer through real TCP connections inside one process and compares whole
 * responses byte for byte. The fixture runs waitForCallback on a worker thread; a test sends
 * requests from its own thread through Client or roundTrip, then collects the accepted parameters
 * or the error from the future. Clients connect once onReady has been called, since before that
 * the port refuses them, and a wait must have ended before its server is destroyed or replaced.
 * Client and server share one process, so descriptor limits and counts cover both ends of a
 * connection, which the tests on exhaustion and leaks reckon with.
 */
#include "core/connectors/oauth_loopback_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/connectors/unique_descriptor.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "tests/support/free_loopback_port.h"

using namespace mervane;
using namespace std::chrono_literals;

namespace MERVANE_TEST_FILE_ID {

// The state the fixture's waits expect: 32 characters, none of which needs percent-encoding, so
// tests paste it into a query unchanged.
constexpr std::string_view kState = "3F2504E04F8941D39A0C0305E82C3301";

// Complete responses, headers included. Tests compare them with all the bytes received up to the
// close, so a changed header or an extra byte fails them.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Content-Length must be kept in step with the body: an edit to the page text changes the byte
// count as well.
constexpr std::string_view kSuccessPage =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 619\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Connected to Mervane</title>\n"
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;background:#111;color:#f5f5f7;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}\n"
    ".card{background:#1c1c1e;border:1px solid #333;border-radius:14px;padding:32px 36px;max-width:420px;"
    "text-align:center}\n"
    "h1{font-size:20px;margin:0 0 10px}"
    "p{color:#a1a1a6;font-size:14px;line-height:1.5;margin:0}</style></head>\n"
    "<body><div class=\"card\"><h1>Connected to Mervane</h1>"
    "<p>You can close this browser tab and return to Mervane.</p></div></body></html>";

// Expected whenever the accepted redirect carries an error. The status is 200 here too, because
// the redirect itself was handled; the refusal shows in the page text alone.
constexpr std::string_view kFailurePage =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 650\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in Could Not Complete</title>\n"
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;background:#111;color:#f5f5f7;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}\n"
    ".card{background:#1c1c1e;border:1px solid #333;border-radius:14px;padding:32px 36px;max-width:420px;"
    "text-align:center}\n"
    "h1{font-size:20px;margin:0 0 10px}"
    "p{color:#a1a1a6;font-size:14px;line-height:1.5;margin:0}</style></head>\n"
    "<body><div class=\"card\"><h1>Sign-in Could Not Complete</h1>"
    "<p>Authorization was declined or cancelled. Return to Mervane to try again.</p></div></body></html>";

// Port and address are stored in network byte order, as the socket calls require.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

using test::freeLoopbackPort;

// Whether a plain socket (without address reuse) can bind and listen on the port.
bool portIsFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  // Without SO_REUSEADDR, bind also fails while closed connections linger on the port in
  // TIME_WAIT. Tests therefore ask this after waits that served no connection, where a failure
  // means that the listener is still there.
  const bool free =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

// Puts the target into the request line unchanged, so tests can pass malformed targets.
std::string request(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

std::string callback(std::string_view query) {
  return request("/callback?" + std::string(query));
}

// A browser stand-in: one blocking TCP connection to 127.0.0.1.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Only keeps a broken server from hanging the test run.
    const timeval guard{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const sockaddr_in address = loopback(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // errno is saved at once, because later library calls may overwrite it before the test asks
    // for it.
    connectError_ = connected_ ? 0 : errno;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int connectError() const { return connectError_; }

  // Loops because send may take just part of the bytes. It gives up silently when the server has
  // already closed the connection, which some tests expect; MSG_NOSIGNAL turns the SIGPIPE that
  // would kill the test process into an error return.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Ends the sending direction alone: the server reads end of stream while the client can still
  // receive an answer.
  void closeWriteSide() { ::shutdown(fd_, SHUT_WR); }

  // Everything the server sends until it closes the connection.
  std::string receiveAll() {
    std::string received;
    char chunk[4096];
    while (true) {
      const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
      if (count > 0) {
        received.append(chunk, static_cast<std::size_t>(count));
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      // The 30 second guard ran out. Without this failure, a server that merely stays silent would
      // return "" and pass for one that closed the connection unanswered.
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ADD_FAILURE() << "the server neither answered nor closed the connection";
      }
      // Reached on an orderly close (count 0) and on an error such as a reset. Both return what
      // arrived so far, so "" stands for a connection ended without an answer, however it was
      // ended.
      return received;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  int connectError_ = 0;
};

std::string roundTrip(std::uint16_t port, std::string_view bytes) {
  Client client(port);
  EXPECT_TRUE(client.connected());
  client.send(bytes);
  return client.receiveAll();
}

// Lists this process's open descriptors from /proc. Reading the directory opens a descriptor of
// its own, which is left out; otherwise each snapshot would contain a number that is closed again
// on return.
std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

int highestOpenDescriptor() {
  // The set is ordered, so its last element is the highest number.
  return *openDescriptors().rbegin();
}

// Whether `condition` holds within a generous bound, checking it again every few milliseconds.
bool eventually(const std::function<bool()>& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  // The condition is tested before the clock, so one that already holds returns without sleeping,
  // and the limit is looked at only after a failed check.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Lowers this process's limit on descriptor numbers while it lives, as a tight `ulimit -n` would.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges. Descriptors already open above the new limit stay
    // usable; the limit restricts new ones.
    rlimit lowered = saved_;
    // RLIMIT_NOFILE is one more than the highest number that may be handed out. The value is
    // capped at the hard limit, above which setrlimit would refuse it.
    lowered.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(limit), saved_.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Stands in for another process on this machine that opens connections to the listener at a steady rate and
// sends nothing. It stops by itself after `count` connections or `timeLimit`, whichever comes first, and
// earlier when destroyed. It keeps its newest `held` connections open and resets each older one (leaving no
// port waiting behind it), noting whether the listener had closed that one already.
class ConnectionFlood {
 public:
  // perSecond must be positive, since it divides a second into intervals. With the other defaults,
  // a count or timeLimit of 0 opens nothing.
  struct Shape {
    int count = 0;
    int perSecond = 0;
    std::size_t held = 0;
    std::chrono::seconds timeLimit{0};
  };

  ConnectionFlood(std::uint16_t port, Shape shape)
      : thread_([this, port, shape](std::stop_token stop) { run(port, shape, stop); }) {}

  int opened() const { return opened_; }
  int closedByListener() const { return closedByListener_; }
  bool finished() const { return finished_; }

 private:
  void run(std::uint16_t port, Shape shape, std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    // For 2000 connections a second this is 500 microseconds.
    const auto interval = std::chrono::microseconds(1'000'000 / shape.perSecond);
    std::deque<UniqueDescriptor> held;
    for (int i = 0; i < shape.count && !stop.stop_requested(); ++i) {
      if (std::chrono::steady_clock::now() - start >= shape.timeLimit) break;
      // Sleeps until a time counted from the start, not for a fixed span, so one slow connect does
      // not lower the rate: at 500 microseconds, connection 100 is due 50 ms after the start, and
      // late ones follow without a pause.
      std::this_thread::sleep_until(start + i * interval);
      UniqueDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      // Bounds a connect that a full accept queue leaves waiting.
      const timeval guard{5, 0};
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
      const sockaddr_in address = loopback(port);
      // A failed attempt counts towards shape.count but not towards opened_; its descriptor closes
      // as it goes out of scope.
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) continue;
      ++opened_;
      held.push_back(std::move(fd));
      // Lets go of the oldest once there is one too many: with held at 256, the 257th open
      // connection releases the first.
      if (held.size() > shape.held) {
        letGo(held.front());
        held.pop_front();
      }
    }
    // Connections still held at the end are checked too, so closedByListener_ is complete before
    // finished_ becomes true.
    for (UniqueDescriptor& fd : held)
      letGo(fd);
    finished_ = true;
  }

  void letGo(UniqueDescriptor& fd) {
    char byte = 0;
    // Looks without waiting and without consuming anything. 0 means the listener closed the
    // connection in order, ECONNRESET that it was reset; EAGAIN means it is still open and is not
    // counted.
    const ssize_t peeked = ::recv(fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno == ECONNRESET)) ++closedByListener_;
    // Lingering switched on with a time of 0 makes close send a reset, which skips TIME_WAIT.
    // Otherwise thousands of closed connections would each keep a local port occupied for a while.
    const linger resetOnClose{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    fd.reset();
  }

  // Atomic because the flood's thread writes the counters while the test thread polls them.
  std::atomic<int> opened_ = 0;
  std::atomic<int> closedByListener_ = 0;
  std::atomic<bool> finished_ = false;
  // Last, so that it starts after the counters exist and is joined before they go.
  std::jthread thread_;
};

class OAuthLoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override { makeServer(OAuthLoopbackServer::kDefaultConnectionTimeout); }
  // A wait a failed test left running ends here rather than at its time limit.
  void TearDown() override { stop_.request_stop(); }

  // Takes a fresh port as well as a fresh server, so a test calls it again to start over or to set
  // another deadline. The previous server is destroyed by the assignment, so its wait must have
  // ended by then.
  void makeServer(std::chrono::milliseconds connectionTimeout) {
    port_ = freeLoopbackPort();
    server_ = std::make_unique<OAuthLoopbackServer>(port_, "/callback", connectionTimeout);
  }

  // Starts the wait on a worker thread and returns once the server is listening.
  void startWaiting(double timeoutSeconds = 120) {
    // Shared with the worker, because startWaiting can return as soon as the value is set, while
    // set_value is still finishing on the other thread. A promise local to this function could be
    // destroyed under it.
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> listening = ready->get_future();
    wait_ = std::async(std::launch::async, [this, timeoutSeconds, ready] {
      return server_->waitForCallback(
          std::string(kState), timeoutSeconds, [ready] { ready->set_value(); }, stop_.get_token());
    });
    // If the wait failed before calling onReady, the promise is never set. After 30 seconds get()
    // rethrows the wait's own error here, which says more than a timeout would.
    if (listening.wait_for(30s) != std::future_status::ready) wait_.get();
  }

  // Can be called once per wait, since get() empties the future. It rethrows whatever ended the
  // wait.
  OAuthCallbackResult result() { return wait_.get(); }

  std::uint16_t port_ = 0;
  std::unique_ptr<OAuthLoopbackServer> server_;
  // Once stopped it stays stopped, so a later wait in the same test would be cancelled at once.
  std::stop_source stop_;
  // Declared after server_ so that it is destroyed first. The destructor of a future from
  // std::async blocks until the task ends, which keeps the server alive for as long as a wait uses
  // it.
  std::future<OAuthCallbackResult> wait_;
};

// Consumes the future. The fallback text means that the wait returned normally; an exception of
// another type is not caught and fails the test by itself.
template <typename Error>
std::string messageOf(std::future<OAuthCallbackResult>& wait) {
  try {
    wait.get();
  } catch (const Error& error) {
    return error.what();
  }
  return "(no error of the expected type)";
}

TEST(OAuthLoopbackServerAddress, RedirectURIIsTheLoopbackAddressWithPortAndPath) {
  EXPECT_EQ(OAuthLoopbackServer(43822, "/callback").redirectURI(), "http://127.0.0.1:43822/callback");
  EXPECT_EQ(OAuthLoopbackServer(8080, "/oauth/return").redirectURI(), "http://127.0.0.1:8080/oauth/return");
}

TEST_F(OAuthLoopbackServerTest, CodeWithTheExpectedStateGetsTheSuccessPageAndEndsTheWait) {
  startWaiting();
  EXPECT_EQ(roundTrip(port_, callback("code=AQD-4_x&state=" + std::string(kState))), kSuccessPage);
  const OAuthCallbackResult expected{"AQD-4_x", std::string(kState), std::nullopt, std::nullopt};
  EXPECT_EQ(result(), expected);
}

TEST_F(OAuthLoopbackServerTest, ErrorWithTheExpectedStateGetsTheFailurePageAndIsReturned) {
  startWaiting();
  EXPECT_EQ(roundTrip(port_, callback("error=access_denied&error_description=User%20said%20no&state=" +
                                      std::string(kState))),
            kFailurePage);
  const OAuthCallbackResult expected{std::nullopt, std::string(kState), "access_denied", "User said no"};
  EXPECT_EQ(result(), expected);
}

// An error decides the page even when a code is present, while the caller still receives both
// values.
TEST_F(OAuthLoopbackServerTest, CodeAndErrorTogetherGetTheFailurePageAndBothAreReturned) {
  startWaiting();
  EXPECT_EQ(roundTrip(port_, callback("code=c1&error=server_error&state=" + std::string(kState))),
            kFailurePage);
  const OAuthCallbackResult expected{"c1", std::string(kState), "server_error", std::nullopt};
  EXPECT_EQ(result(), expected);
}

// Each of these is answered (or dropped) without ending the wait; a good redirect afterwards still ends it.
TEST_F(OAuthLoopbackServerTest, RejectedRequestsLeaveTheWaitRunning) {
  const std::string state = "state=" + std::string(kState);
  struct Case {
    std::string name;
    std::string bytes;
    std::string_view answer;
  };
  // The cases share one server, so the wait has to survive them all in a row. Two of the 404 cases
  // do name the right path: "<c>" and "%2&" make the target as a whole an invalid URL. "%FF" is a
  // valid escape, so that target gets past the URL check, but its value is not UTF-8 and counts as
  // no code, hence 400. The last three have no target and are closed without a byte in reply.
  const Case cases[] = {
      {"icon request", request("/favicon.ico"), kNotFound},
      {"root", request("/"), kNotFound},
      {"longer path", request("/callbacks?code=c&" + state), kNotFound},
      {"trailing slash", request("/callback/?code=c&" + state), kNotFound},
      {"dot segment", request("/x/../callback?code=c&" + state), kNotFound},
      {"absolute form", request("http://127.0.0.1/callback?code=c&" + state), kNotFound},
      {"user info in target", request("@127.0.0.1/callback?code=c&" + state), kNotFound},
      {"character not allowed in a URL", request("/callback?code=<c>&" + state), kNotFound},
      {"broken percent escape", request("/callback?code=%2&" + state), kNotFound},
      {"wrong state", callback("code=c&state=0000"), kBadRequest},
      {"no state", callback("code=c"), kBadRequest},
      {"empty state", callback("code=c&state="), kBadRequest},
      {"state without value", callback("code=c&state"), kBadRequest},
      {"first state item counts", callback("code=c&state=other&" + state), kBadRequest},
      {"state name is case-sensitive", callback("code=c&State=" + std::string(kState)), kBadRequest},
      {"neither code nor error", callback(state), kBadRequest},
      {"code without value", callback("code&" + state), kBadRequest},
      {"code that does not decode to UTF-8", callback("code=%FF&" + state), kBadRequest},
      {"no query", request("/callback"), kBadRequest},
      {"no line", "\r\n\r\n", ""},
      {"only a method", "GET\r\n\r\n", ""},
      {"only blanks", "   \r\n\r\n", ""},
  };
  startWaiting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roundTrip(port_, c.bytes), c.answer);
  }
  EXPECT_EQ(roundTrip(port_, callback("code=good&" + state)), kSuccessPage);
  EXPECT_EQ(result().code, "good");
}

TEST_F(OAuthLoopbackServerTest, HeadsThatNeverBecomeARequestAreClosedWithoutAnswer) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"no line end before the peer stops sending", "GET /callback?code=c&state=" + std::string(kState)},
      {"target not UTF-8", "GET /callback?code=\xff&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n"},
      {"nothing at all", ""},
  };
  startWaiting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    client.send(c.bytes);
    // Lets the server see at once that no more bytes will come. Otherwise the unfinished heads
    // would stay open until the connection's deadline.
    client.closeWriteSide();
    EXPECT_EQ(client.receiveAll(), "");
  }
  EXPECT_EQ(roundTrip(port_, callback("code=good&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(result().code, "good");
}

// Browsers send whatever bytes a site stored in its cookies; only the request target has to be UTF-8.
TEST_F(OAuthLoopbackServerTest, BytesThatAreNotUTF8OutsideTheTargetDoNotKeepTheRedirectFromBeingAnswered) {
  const std::string line = "GET /callback?code=c&state=" + std::string(kState);
  struct Case {
    std::string name;
    std::string head;
  };
  // The request line has a complete target in all four. The third head stops in the middle of a
  // header, without the closing blank line, which shows that the answer does not wait for the rest
  // of the head.
  const Case cases[] = {
      {"Latin-1 cookie", line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: city=K\xf6ln\r\n\r\n"},
      {"stray byte in a header name", line + " HTTP/1.1\r\nX-\xff: 1\r\n\r\n"},
      {"truncated character at the end of the head", line + " HTTP/1.1\r\nUser-Agent: \xc3"},
      {"protocol version", line + " HTTP/1.\x80\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted redirect ends the server's single wait, so the next case needs a new one.
    makeServer(OAuthLoopbackServer::kDefaultConnectionTimeout);
    startWaiting();
    EXPECT_EQ(roundTrip(port_, c.head), kSuccessPage);
    EXPECT_EQ(result().code, "c");
  }
}

TEST_F(OAuthLoopbackServerTest, QueryValuesArePercentDecodedAndPlusIsKept) {
  startWaiting();
  // %63 is "c", so the path matches only after decoding. In the code, %2F becomes "/", %3D becomes
  // "=" and "+" stays, giving "a/b+c=". The fragment is cut off, leaving "x" as the description,
  // and a description without an error still gets the success page.
  EXPECT_EQ(roundTrip(port_, request("/%63allback?code=a%2Fb+c%3D&state=" + std::string(kState) +
                                     "&error_description=x#fragment")),
            kSuccessPage);
  const OAuthCallbackResult expected{"a/b+c=", std::string(kState), std::nullopt, "x"};
  EXPECT_EQ(result(), expected);
}

TEST_F(OAuthLoopbackServerTest, EmptyLinesAndExtraBlanksAroundTheRequestLineAreSkipped) {
  startWaiting();
  EXPECT_EQ(
      roundTrip(port_, "\r\n  GET   /callback?code=c&state=" + std::string(kState) + "   HTTP/1.1\r\n\r\n"),
      kSuccessPage);
  EXPECT_EQ(result().code, "c");
}

TEST_F(OAuthLoopbackServerTest, RequestLineArrivingInTwoPiecesIsAnsweredOnceItsLineEndArrives) {
  startWaiting();
  Client client(port_);
  client.send("GET /callback?code=split&sta");
  std::this_thread::sleep_for(100ms);  // lets the server read the first piece on its own
  client.send("te=" + std::string(kState) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.receiveAll(), kSuccessPage);
  EXPECT_EQ(result().code, "split");
}

TEST_F(OAuthLoopbackServerTest, HeadOfExactlyTheLimitIsReadButOneByteMoreIsDropped) {
  const std::string start = "GET /callback?state=" + std::string(kState) + "&code=big&pad=";
  const std::string end = " HTTP/1.1\r\n";
  // Pads the request line so that the whole head, line end included, has the given size. The start
  // has 66 bytes and the end 11, so 16384 takes 16307 letters and 16385 one more.
  const auto headOfSize = [&](std::size_t size) {
    return start + std::string(size - start.size() - end.size(), 'a') + end;
  };
  startWaiting();
  Client oversized(port_);
  // Goes first because a dropped head leaves the wait running; the accepted one ends it.
  oversized.send(headOfSize(16385));
  EXPECT_EQ(oversized.receiveAll(), "");
  Client atLimit(port_);
  atLimit.send(headOfSize(16384));
  EXPECT_EQ(atLimit.receiveAll(), kSuccessPage);
  EXPECT_EQ(result().code, "big");
}

TEST_F(OAuthLoopbackServerTest, SilentConnectionDoesNotHoldUpTheRedirect) {
  startWaiting();
  Client silent(port_);
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(roundTrip(port_, callback("code=c&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(result().code, "c");
}

TEST_F(OAuthLoopbackServerTest, SilentConnectionIsClosedAtItsDeadlineAndLaterClientsAreServed) {
  // The short deadline applies to a connection that sends nothing and to one that stops halfway
  // through its line; both end with no answer, and the wait goes on.
  makeServer(300ms);
  startWaiting();
  Client silent(port_);
  EXPECT_EQ(silent.receiveAll(), "");
  Client halfLine(port_);
  halfLine.send("GET /callback?code=c");
  EXPECT_EQ(halfLine.receiveAll(), "");
  EXPECT_EQ(roundTrip(port_, callback("code=after&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(result().code, "after");
}

// A local process that opens connections and sends nothing must not end the sign-in by using up the
// process's descriptors, nor push out a browser that connected before it: the server holds a bounded number
// and gives up the newest idle one for a newcomer, so the connections it has held longest keep their places.
TEST_F(OAuthLoopbackServerTest, IdleConnectionsBeyondTheCapCloseTheNewestAndTheFirstIsStillAnswered) {
  constexpr int kIdleConnections = 200;
  // A deadline this long leaves the cap as the only reason for the server to close an idle
  // connection during the test.
  makeServer(1h);
  startWaiting();
  // Room for the idle clients, the redirect and the few dozen connections the server may hold, but not for
  // the server holding every idle connection as well.
  const DescriptorLimit limit(highestOpenDescriptor() + 1 + kIdleConnections + 64 + 16);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(idle.back()->connected())
        << "client " << i << ": " << std::strerror(idle.back()->connectError());
  }
  // A newcomer is still served while the server is full.
  EXPECT_EQ(roundTrip(port_, request("/favicon.ico")), kNotFound);
  // The first client connected before the 64 places filled up, so it still has its own and can
  // send its redirect this late.
  idle.front()->send(callback("code=c&state=" + std::string(kState)));
  EXPECT_EQ(idle.front()->receiveAll(), kSuccessPage);
  EXPECT_EQ(result().code, "c");
  // Each of the later idle clients gave its place to the one after it.
  EXPECT_EQ(idle[kIdleConnections - 2]->receiveAll(), "");
}

// A local process opening thousands of connections a second, far past what the server holds, does not end
// a sign-in whose browser connected before it.
TEST_F(OAuthLoopbackServerTest, ConnectionFloodDoesNotEndASignInWhoseBrowserConnectedFirst) {
  makeServer(1h);  // no connection's deadline passes however slowly a loaded machine runs the flood
  startWaiting();
  Client browser(port_);
  ASSERT_TRUE(browser.connected());
  // The flood holds 256 connections, well above the server's 64, so it still has the ones the
  // server closed and can count them when it lets them go.
  ConnectionFlood flood(port_, {.count = 2000, .perSecond = 2000, .held = 256, .timeLimit = 20s});
  // The redirect comes once the flood has pushed the server past its cap, while the flood goes on.
  ASSERT_TRUE(eventually([&] { return flood.closedByListener() > 0 || flood.finished(); }));
  EXPECT_GT(flood.closedByListener(), 0) << flood.opened() << " connections opened";
  browser.send(callback("code=c&state=" + std::string(kState)));
  EXPECT_EQ(browser.receiveAll(), kSuccessPage);
  EXPECT_EQ(result().code, "c");
}

// With no descriptor left in the process, a pending connection cannot be accepted; that is no reason to
// end the sign-in. The server gives up its idle connection to make room for the newcomer.
TEST_F(OAuthLoopbackServerTest, RunningOutOfDescriptorsDoesNotEndTheWait) {
  makeServer(1h);
  startWaiting();
  const std::size_t openBefore = openDescriptors().size();
  Client idle(port_);
  ASSERT_TRUE(idle.connected());
  // Accepted once the server holds a descriptor for it as well.
  ASSERT_TRUE(eventually([&] { return openDescriptors().size() == openBefore + 2; }));
  const UniqueDescriptor original(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(original);
  {
    const DescriptorLimit limit(highestOpenDescriptor() + 1 + 8);
    std::vector<UniqueDescriptor> filler;
    // Duplicates the descriptor onto the lowest free number until none is left below the limit,
    // which also fills gaps between the open ones.
    for (int fd; (fd = ::fcntl(original.get(), F_DUPFD_CLOEXEC, 0)) >= 0;)
      filler.emplace_back(fd);
    // Confirms that the loop stopped because the numbers ran out and not for another reason.
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(filler.empty());
    filler.pop_back();  // one descriptor left, for the browser's end of the redirect
    // Takes the one free descriptor and connects through the listener's queue. The server's accept
    // then finds none left until it closes the idle connection.
    Client redirect(port_);
    ASSERT_TRUE(redirect.connected());
    redirect.send(callback("code=c&state=" + std::string(kState)));
    EXPECT_EQ(redirect.receiveAll(), kSuccessPage);
    // The closed connection is the idle one, which confirms where the room for the redirect came
    // from.
    EXPECT_EQ(idle.receiveAll(), "");
  }
  EXPECT_EQ(result().code, "c");
}

TEST_F(OAuthLoopbackServerTest, AfterTheRedirectNewConnectionsAreRefusedButOpenOnesAreStillAnswered) {
  startWaiting();
  Client early(port_);
  // Held back just before its line end, so this connection is open but undecided when the other
  // redirect ends the wait.
  early.send("GET /callback?code=late&state=" + std::string(kState));
  EXPECT_EQ(roundTrip(port_, callback("code=first&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(result().code, "first");

  Client afterwards(port_);
  EXPECT_FALSE(afterwards.connected());
  EXPECT_EQ(afterwards.connectError(), ECONNREFUSED);

  early.send(" HTTP/1.1\r\n\r\n");
  // The late redirect still gets its page, although the wait has already returned the code
  // "first".
  EXPECT_EQ(early.receiveAll(), kSuccessPage);
}

TEST_F(OAuthLoopbackServerTest, DestroyingTheServerClosesConnectionsStillOpen) {
  makeServer(1h);
  startWaiting();
  Client silent(port_);
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(roundTrip(port_, callback("code=c&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(result().code, "c");
  // The wait has returned, so destruction is allowed. With a deadline of an hour, nothing else
  // would close the silent connection.
  server_.reset();
  EXPECT_EQ(silent.receiveAll(), "");
}

TEST_F(OAuthLoopbackServerTest, OnReadyRunsOnceWhenConnectionsAreAlreadyAccepted) {
  std::atomic<int> calls = 0;
  std::promise<bool> connectedInOnReady;
  auto wait = std::async(std::launch::async, [&] {
    return server_->waitForCallback(
        std::string(kState), 120,
        [&] {
          ++calls;
          // Connects from inside onReady and closes again at once. That empty connection must not
          // end the wait, and a second call would throw here because the promise is already set.
          connectedInOnReady.set_value(Client(port_).connected());
        },
        stop_.get_token());
  });
  EXPECT_TRUE(connectedInOnReady.get_future().get());
  EXPECT_EQ(roundTrip(port_, callback("code=c&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(wait.get().code, "c");
  EXPECT_EQ(calls, 1);
}

// Every 127.x.x.x address reaches this machine; a listener on all addresses would also answer on 127.0.0.2.
TEST_F(OAuthLoopbackServerTest, ListensOnlyOn127001) {
  std::promise<int> otherAddress;
  auto wait = std::async(std::launch::async, [&] {
    return server_->waitForCallback(
        std::string(kState), 120,
        [&] {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in address = loopback(port_);
          // 0x7f000002 is 127.0.0.2.
          address.sin_addr.s_addr = htonl(0x7f000002);
          const bool connected =
              ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
          // Reads errno before close can change it.
          otherAddress.set_value(connected ? 0 : errno);
          ::close(fd);
        },
        stop_.get_token());
  });
  EXPECT_EQ(otherAddress.get_future().get(), ECONNREFUSED);
  EXPECT_EQ(roundTrip(port_, callback("code=c&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(wait.get().code, "c");
}

TEST_F(OAuthLoopbackServerTest, TimeLimitEndsTheWaitAndFreesThePort) {
  // Fractions of a second count: 0.3 is 300 ms.
  startWaiting(0.3);
  EXPECT_EQ(messageOf<MervaneError>(wait_), "Sign-in timed out before the browser returned to Mervane.");
  EXPECT_TRUE(portIsFree(port_));
}

TEST_F(OAuthLoopbackServerTest, StoppingTheCallerEndsTheWaitWithCancellation) {
  startWaiting();
  stop_.request_stop();
  // Compares with the text of a default CancellationError, so the test does not repeat the
  // wording.
  EXPECT_EQ(messageOf<CancellationError>(wait_), CancellationError().what());
  EXPECT_TRUE(portIsFree(port_));
}

TEST_F(OAuthLoopbackServerTest, CancelWithoutTaskCancellationEndsWithItsOwnMessage) {
  startWaiting();
  server_->cancel(false);
  EXPECT_EQ(messageOf<MervaneError>(wait_), "Sign-in was cancelled.");
}

TEST_F(OAuthLoopbackServerTest, AFinishedServerNeverWaitsAgain) {
  startWaiting();
  EXPECT_EQ(roundTrip(port_, callback("code=c&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(result().code, "c");
  // Thrown on the test's own thread without blocking. It also shows that a null onReady and an
  // empty stop token are accepted arguments.
  EXPECT_THROW(server_->waitForCallback(std::string(kState), 120, nullptr, {}), CancellationError);
}

TEST_F(OAuthLoopbackServerTest, TheNextSignInListensOnThePortRightAfterARedirectWasServed) {
  // The served connections linger on the port in TIME_WAIT; a sign-in started again at once still listens.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Builds the server directly instead of through makeServer, which would pick a new port and
    // miss the point of the test.
    if (round > 0) server_ = std::make_unique<OAuthLoopbackServer>(port_, "/callback");
    startWaiting();
    const std::string code = "round" + std::to_string(round);
    EXPECT_EQ(roundTrip(port_, callback("code=" + code + "&state=" + std::string(kState))), kSuccessPage);
    EXPECT_EQ(result().code, code);
  }
}

TEST_F(OAuthLoopbackServerTest, CancellationBeforeTheWaitKeepsItFromEverListening) {
  struct Case {
    std::string name;
    std::function<std::stop_token(OAuthLoopbackServer&)> prepare;
  };
  const Case cases[] = {
      {"caller already stopped",
       [](OAuthLoopbackServer&) {
         std::stop_source stopped;
         stopped.request_stop();
         // The token shares the stop state, so it still reports the stop after the local source is
         // gone.
         return stopped.get_token();
       }},
      {"cancelled object",
       [](OAuthLoopbackServer& server) {
         // Passing false gives "Sign-in was cancelled." while a wait runs, but before the wait the
         // object counts as used, so waitForCallback throws CancellationError instead.
         server.cancel(false);
         return std::stop_token();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeServer(OAuthLoopbackServer::kDefaultConnectionTimeout);
    bool ready = false;
    const std::stop_token token = c.prepare(*server_);
    EXPECT_THROW(server_->waitForCallback(
                     std::string(kState), 120, [&] { ready = true; }, token),
                 CancellationError);
    EXPECT_FALSE(ready);
    EXPECT_TRUE(portIsFree(port_));
  }
}

TEST_F(OAuthLoopbackServerTest, PortInUseIsAListenerFailure) {
  const test::HeldLoopbackPort occupant(port_);
  ASSERT_TRUE(occupant.held());
  bool ready = false;
  try {
    // Called on the test's own thread, since a port that cannot be bound must make it throw before
    // it starts to block.
    server_->waitForCallback(std::string(kState), 120, [&] { ready = true; }, {});
    ADD_FAILURE() << "expected a listener failure";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "OAuth listener failed: Address already in use");
  }
  EXPECT_FALSE(ready);
}

TEST(OAuthLoopbackServerArguments, PortZeroAndAnEmptyStateAreRefused) {
  try {
    // Port 0 would make the system choose a port that redirectURI could not name. It is refused
    // when the wait starts, with an error that shows the number.
    OAuthLoopbackServer(0, "/callback").waitForCallback(std::string(kState), 120, nullptr, {});
    ADD_FAILURE() << "expected port 0 to be refused";
  } catch (const MervaneError& error) {
    EXPECT_EQ(error.message(), "Invalid OAuth loopback port 0.");
  }
  // An empty state is reported with a different type from the port error, as a wrong argument and
  // not as a failed sign-in.
  EXPECT_THROW(OAuthLoopbackServer(freeLoopbackPort(), "/callback").waitForCallback("", 120, nullptr, {}),
               std::invalid_argument);
}

TEST_F(OAuthLoopbackServerTest, ExceptionFromOnReadyEndsTheWaitAndPassesThrough) {
  EXPECT_THROW(
      server_->waitForCallback(std::string(kState), 120, [] { throw std::runtime_error("no browser"); }, {}),
      std::runtime_error);
  EXPECT_TRUE(portIsFree(port_));
}

TEST_F(OAuthLoopbackServerTest, SocketsAreCloseOnExecAndNoneOutliveTheServer) {
  // Taken after SetUp has built the server, so later additions come from the wait and its
  // connections.
  const std::set<int> before = openDescriptors();
  std::promise<std::set<int>> duringWait;
  auto wait = std::async(std::launch::async, [&] {
    return server_->waitForCallback(std::string(kState), 120,
                                    [&] { duringWait.set_value(openDescriptors()); }, {});
  });
  const std::set<int> listening = duringWait.get_future().get();
  EXPECT_EQ(roundTrip(port_, callback("code=c&state=" + std::string(kState))), kSuccessPage);
  EXPECT_EQ(wait.get().code, "c");
  std::size_t added = 0;
  for (int fd : listening) {
    if (before.contains(fd)) continue;
    ++added;
    // Without FD_CLOEXEC, a program started during the sign-in would inherit the socket and could
    // keep the port occupied.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  // At least the listener and the descriptor that wakes the serving thread.
  EXPECT_GE(added, 2u);
  server_.reset();
  // Compares the sets and not just their sizes, so a leaked descriptor cannot be hidden by another
  // one that was closed by mistake.
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace MERVANE_TEST_FILE_ID
