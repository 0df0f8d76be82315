#include "core/connectors/oauth_loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/connectors/unique_descriptor.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunkBytes = 8192;
constexpr std::size_t kMaxHeadBytes = 16384;
// Connections held at once; a browser opens a handful, so more come from something else on this machine.
constexpr std::size_t kMaxConnections = 64;
// How long accepting pauses when the process has no descriptor (or memory) left for a new connection.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Longer time limits are treated as this one, so that the deadline stays representable.
constexpr double kLongestTimeLimitSeconds = 1e9;

constexpr std::string_view kTimedOutMessage = "Sign-in timed out before the browser returned to Mervane.";
constexpr std::string_view kListenerFailedPrefix = "OAuth listener failed: ";

constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string errnoDescription(int error) {
  return std::generic_category().message(error);
}

std::exception_ptr listenerFailure(int error) {
  return std::make_exception_ptr(MervaneError(std::string(kListenerFailedPrefix) + errnoDescription(error)));
}

Clock::duration timeLimit(double seconds) {
  if (!(seconds > 0)) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::min(seconds, kLongestTimeLimitSeconds)));
}

std::string pageAnswer(std::string_view title, std::string_view message) {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  page += title;
  page +=
      "</title>\n<style>"
      "body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;background:#111;color:#f5f5f7;"
      "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}\n"
      ".card{background:#1c1c1e;border:1px solid #333;border-radius:14px;padding:32px 36px;"
      "max-width:420px;text-align:center}\n"
      "h1{font-size:20px;margin:0 0 10px}p{color:#a1a1a6;font-size:14px;line-height:1.5;margin:0}"
      "</style></head>\n<body><div class=\"card\"><h1>";
  page += title;
  page += "</h1><p>";
  page += message;
  page += "</p></div></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether `part` consists of URL path characters (unreserved, sub-delimiters, ":" and "@"), well-formed
// percent escapes and the characters of `extra`.
bool isValidURLComponent(std::string_view part, std::string_view extra) {
  static constexpr std::string_view kPathCharacters = "-._~!$&'()*+,;=:@";
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      if (i + 2 >= part.size() || !isHexDigit(part[i + 1]) || !isHexDigit(part[i + 2])) return false;
      i += 2;
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kPathCharacters.find(c) != std::string_view::npos ||
                 extra.find(c) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// Decodes the percent escapes of a component that passed isValidURLComponent.
std::string percentDecoded(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '%') {
      out += static_cast<char>(hexValue(part[i + 1]) * 16 + hexValue(part[i + 2]));
      i += 2;
    } else {
      out += part[i];
    }
  }
  return out;
}

struct RequestTarget {
  std::string path;
  std::optional<std::string_view> query;
};

// The decoded path and the raw query of the URL "http://127.0.0.1:<port>" + target. Only targets that start
// with "/", "?" or "#" are taken: any other one would change the host or port of that URL.
std::optional<RequestTarget> parseTarget(std::string_view target) {
  if (target.empty() || (target[0] != '/' && target[0] != '?' && target[0] != '#')) return std::nullopt;
  std::string_view rest = target;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!isValidURLComponent(rest.substr(hash + 1), "/?")) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    if (!isValidURLComponent(*query, "/?")) return std::nullopt;
    rest = rest.substr(0, mark);
  }
  if (!isValidURLComponent(rest, "/")) return std::nullopt;
  return RequestTarget{percentDecoded(rest), query};
}

// The decoded value of the first query item named exactly `name`; absent when there is no such item, it
// has no "=", or its value does not decode to UTF-8 text.
std::optional<std::string> firstQueryValue(const std::optional<std::string_view>& query,
                                           std::string_view name) {
  if (!query) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = query->find('&', start);
    const std::string_view item = query->substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t equals = item.find('=');
    if (percentDecoded(item.substr(0, equals)) == name) {
      if (equals == std::string_view::npos) return std::nullopt;
      std::string value = percentDecoded(item.substr(equals + 1));
      if (!isValidUTF8(value)) return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

struct Answer {
  std::string bytes;
  // Set for the one answer that ends the wait.
  std::optional<OAuthCallbackResult> accepted;
};

// The answer to a request head, or absent when the connection is to be closed without one.
std::optional<Answer> answerRequest(std::string_view head, std::string_view callbackPath,
                                    std::string_view expectedState) {
  std::string_view line;
  for (std::size_t start = 0;;) {
    const std::size_t end = head.find("\r\n", start);
    line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() || end == std::string_view::npos) break;
    start = end + 2;
  }
  const std::size_t methodStart = line.find_first_not_of(' ');
  const std::size_t methodEnd = line.find(' ', methodStart);
  const std::size_t targetStart = line.find_first_not_of(' ', methodEnd);
  if (targetStart == std::string_view::npos) return std::nullopt;
  const std::size_t targetEnd = line.find(' ', targetStart);
  const std::string_view target =
      line.substr(targetStart, targetEnd == std::string_view::npos ? targetEnd : targetEnd - targetStart);
  if (!isValidUTF8(target)) return std::nullopt;

  const std::optional<RequestTarget> parsed = parseTarget(target);
  if (!parsed || parsed->path != callbackPath) return Answer{std::string(kNotFoundAnswer), std::nullopt};

  OAuthCallbackResult result{firstQueryValue(parsed->query, "code"), firstQueryValue(parsed->query, "state"),
                             firstQueryValue(parsed->query, "error"),
                             firstQueryValue(parsed->query, "error_description")};
  if (!result.state || *result.state != expectedState) {
    return Answer{std::string(kBadRequestAnswer), std::nullopt};
  }
  if (result.error) {
    return Answer{pageAnswer("Sign-in Could Not Complete",
                             "Authorization was declined or cancelled. Return to Mervane to try again."),
                  std::move(result)};
  }
  if (result.code) {
    return Answer{pageAnswer("Connected to Mervane", "You can close this browser tab and return to Mervane."),
                  std::move(result)};
  }
  return Answer{std::string(kBadRequestAnswer), std::nullopt};
}

struct Connection {
  enum class Phase { reading, sending, draining };

  UniqueDescriptor fd;
  Clock::time_point deadline;
  Phase phase = Phase::reading;
  // The request head while reading, the answer while sending.
  std::string buffer;
  std::size_t sent = 0;
  std::optional<OAuthCallbackResult> accepted;
};

bool wouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One read of the request head. Closes the connection on a read error, at the end of the input or when the
// head grows too long; turns to sending as soon as the head holds a line that can be answered.
void readRequest(Connection& connection, std::string_view callbackPath, std::string_view expectedState) {
  char chunk[kReadChunkBytes];
  const ssize_t count = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
  if (count < 0 && wouldBlock(errno)) return;
  if (count <= 0) {
    connection.fd.reset();
    return;
  }
  connection.buffer.append(chunk, static_cast<std::size_t>(count));
  if (connection.buffer.size() > kMaxHeadBytes) {
    connection.fd.reset();
    return;
  }
  if (connection.buffer.find("\r\n") == std::string::npos) return;
  std::optional<Answer> answer = answerRequest(connection.buffer, callbackPath, expectedState);
  if (!answer) {
    connection.fd.reset();
    return;
  }
  connection.buffer = std::move(answer->bytes);
  connection.accepted = std::move(answer->accepted);
  connection.phase = Connection::Phase::sending;
}

// Hands as much of the answer to the network as it takes. Once all of it is out, the write side is shut
// and what the peer still sends is read and dropped until it closes, so that closing our side never
// resets the connection before the peer has read the answer.
void sendAnswer(Connection& connection) {
  while (connection.sent < connection.buffer.size()) {
    const ssize_t count = ::send(connection.fd.get(), connection.buffer.data() + connection.sent,
                                 connection.buffer.size() - connection.sent, MSG_NOSIGNAL);
    if (count < 0 && wouldBlock(errno)) {
      if (errno == EINTR) continue;
      return;
    }
    if (count < 0) {
      connection.fd.reset();
      return;
    }
    connection.sent += static_cast<std::size_t>(count);
  }
  ::shutdown(connection.fd.get(), SHUT_WR);
  connection.buffer.clear();
  connection.phase = Connection::Phase::draining;
}

void drainInput(Connection& connection) {
  char chunk[kReadChunkBytes];
  const ssize_t count = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
  if (count == 0 || (count < 0 && !wouldBlock(errno))) connection.fd.reset();
}

// Errors of accept() that pass once descriptors or memory are given back.
bool isOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Errors of accept() that concern only the one connection that died while it waited to be accepted.
bool isConnectionError(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Closes the most recently accepted connection that waits on its peer (for its request, or to close after
// its answer); failing that, the most recent one whose answer is not the accepted redirect. The connections
// held longest keep their places, so a browser that connected before a stream of others is still answered.
// False when none is left. `connections` is in the order accepted.
bool closeNewestIdle(std::vector<Connection>& connections) {
  auto newest = std::find_if(connections.rbegin(), connections.rend(), [](const Connection& connection) {
    return connection.phase != Connection::Phase::sending && !connection.accepted;
  });
  if (newest == connections.rend()) {
    newest = std::find_if(connections.rbegin(), connections.rend(),
                          [](const Connection& connection) { return !connection.accepted; });
  }
  if (newest == connections.rend()) return false;
  connections.erase(std::next(newest).base());
  return true;
}

bool hasPendingConnection(int listenerFd) {
  pollfd listener{listenerFd, POLLIN, 0};
  return ::poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN) != 0;
}

// Accepts pending connections, at most kMaxConnections in one call so that a stream of new ones cannot keep
// the thread from serving those it holds. Beyond kMaxConnections held, each newcomer replaces the newest idle
// one, and so does a newcomer that finds the process out of descriptors. Returns 0, the error that keeps the
// listener from accepting, or an out-of-resources error when accepting has to pause.
int acceptConnections(int listenerFd, std::vector<Connection>& connections,
                      Clock::duration connectionTimeout) {
  for (std::size_t accepted = 0; accepted < kMaxConnections;) {
    const int fd = ::accept4(listenerFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      ++accepted;
      if (connections.size() >= kMaxConnections) closeNewestIdle(connections);
      Connection& connection = connections.emplace_back();
      connection.fd.reset(fd);
      connection.deadline = Clock::now() + connectionTimeout;
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return 0;
    if (error == EINTR || isConnectionError(error)) continue;
    if (isOutOfResources(error)) {
      // accept() finds no descriptor before it looks for a connection, so one may not even be waiting.
      if (!hasPendingConnection(listenerFd)) return 0;
      if (closeNewestIdle(connections)) continue;
    }
    return error;
  }
  return 0;
}

int startListening(int fd, std::uint16_t port) {
  const int reuse = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
  if (::listen(fd, SOMAXCONN) != 0) return errno;
  return 0;
}

}  // namespace

OAuthLoopbackServer::OAuthLoopbackServer(std::uint16_t port, std::string callbackPath,
                                         std::chrono::milliseconds connectionTimeout)
    : port_(port), callbackPath_(std::move(callbackPath)), connectionTimeout_(connectionTimeout) {}

OAuthLoopbackServer::~OAuthLoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    wakeLocked();
  }
  if (serving_.joinable()) serving_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string OAuthLoopbackServer::redirectURI() const {
  return "http://127.0.0.1:" + std::to_string(port_) + callbackPath_;
}

OAuthCallbackResult OAuthLoopbackServer::waitForCallback(const std::string& expectedState,
                                                         double timeoutSeconds,
                                                         const std::function<void()>& onReady,
                                                         std::stop_token stopToken) {
  // Port 0 would let the system pick a port, which no redirect address can name.
  if (port_ == 0) throw MervaneError("Invalid OAuth loopback port " + std::to_string(port_) + ".");
  if (expectedState.empty()) throw std::invalid_argument("An OAuth sign-in needs a non-empty state value.");

  UniqueDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) {
    throw std::system_error(errno, std::generic_category(), "Could not create the OAuth listener");
  }
  UniqueDescriptor wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) throw std::system_error(errno, std::generic_category(), "Could not create the OAuth listener");

  const std::stop_callback cancelOnStop(stopToken, [this] { cancel(true); });
  {
    std::lock_guard lock(mutex_);
    if (started_ || finished_) throw CancellationError();
    started_ = true;
    wakeFd_ = wake.release();
  }
  const Clock::time_point deadline = Clock::now() + timeLimit(timeoutSeconds);

  bool serving = false;
  if (const int error = startListening(listener.get(), port_); error != 0) {
    complete(std::nullopt, listenerFailure(error));
  } else {
    try {
      serving_ = std::thread([this, fd = std::move(listener), state = expectedState]() mutable {
        serve(fd.release(), std::move(state));
      });
      serving = true;
    } catch (...) {
      complete(std::nullopt, std::current_exception());
    }
  }
  if (!serving) {
    listener.reset();
    std::lock_guard lock(mutex_);
    listenerClosed_ = true;
  }

  bool notifyReady = false;
  {
    std::lock_guard lock(mutex_);
    notifyReady = !finished_ && onReady;
  }
  if (notifyReady) {
    try {
      onReady();
    } catch (...) {
      complete(std::nullopt, std::current_exception());
    }
  }

  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [this] { return finished_; })) {
    lock.unlock();
    complete(std::nullopt, std::make_exception_ptr(MervaneError(std::string(kTimedOutMessage))));
    lock.lock();
  }
  // Returning only once the listening socket is closed leaves the port free for the caller.
  changed_.wait(lock, [this] { return listenerClosed_; });
  if (failure_) std::rethrow_exception(failure_);
  return *result_;
}

void OAuthLoopbackServer::cancel(bool asTaskCancellation) {
  complete(std::nullopt, asTaskCancellation
                             ? std::make_exception_ptr(CancellationError())
                             : std::make_exception_ptr(MervaneError("Sign-in was cancelled.")));
}

void OAuthLoopbackServer::complete(std::optional<OAuthCallbackResult> result, std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  finished_ = true;
  result_ = std::move(result);
  failure_ = std::move(failure);
  wakeLocked();
  changed_.notify_all();
}

void OAuthLoopbackServer::wakeLocked() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  (void)written;
}

// Runs on the serving thread, which alone touches the sockets. It stops accepting when the object finishes
// and ends once the listener is closed and every connection has finished its exchange or passed its
// deadline, or at once when the object is destroyed.
void OAuthLoopbackServer::serve(int listenerFd, std::string expectedState) {
  UniqueDescriptor listener(listenerFd);
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  // While the process lacks descriptors the pending connection stays pending, and the listener would report
  // it again at once; it is left out of the poll until then.
  Clock::time_point acceptPausedUntil = Clock::time_point::min();
  const auto markListenerClosed = [this] {
    std::lock_guard lock(mutex_);
    listenerClosed_ = true;
    changed_.notify_all();
  };

  while (true) {
    bool finished = false;
    {
      std::lock_guard lock(mutex_);
      if (shuttingDown_) break;
      finished = finished_;
    }
    if (finished && listener) {
      listener.reset();
      markListenerClosed();
    }
    if (!listener && connections.empty()) break;

    polled.clear();
    polled.push_back(pollfd{wakeFd_, POLLIN, 0});
    const std::size_t listenerSlot = polled.size();
    const bool accepting = listener && Clock::now() >= acceptPausedUntil;
    if (accepting) polled.push_back(pollfd{listener.get(), POLLIN, 0});
    const std::size_t firstConnectionSlot = polled.size();
    Clock::time_point wakeBy = listener && !accepting ? acceptPausedUntil : Clock::time_point::max();
    for (const Connection& connection : connections) {
      const short events = connection.phase == Connection::Phase::sending ? POLLOUT : POLLIN;
      polled.push_back(pollfd{connection.fd.get(), events, 0});
      wakeBy = std::min(wakeBy, connection.deadline);
    }
    int timeoutMs = -1;
    if (wakeBy != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeBy - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }

    if (::poll(polled.data(), polled.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      complete(std::nullopt, listenerFailure(errno));
      break;
    }
    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      const ssize_t read = ::read(wakeFd_, &count, sizeof count);
      (void)read;
    }

    const std::size_t polledConnections = connections.size();
    for (std::size_t i = 0; i < polledConnections; ++i) {
      Connection& connection = connections[i];
      if (polled[firstConnectionSlot + i].revents != 0) {
        switch (connection.phase) {
          case Connection::Phase::reading:
            readRequest(connection, callbackPath_, expectedState);
            if (connection.fd && connection.phase == Connection::Phase::sending) sendAnswer(connection);
            break;
          case Connection::Phase::sending:
            sendAnswer(connection);
            break;
          case Connection::Phase::draining:
            drainInput(connection);
            break;
        }
      }
      if (connection.fd && Clock::now() >= connection.deadline) connection.fd.reset();
      // An accepted redirect ends the wait once its answer is out or can no longer be sent.
      if (connection.accepted && (!connection.fd || connection.phase == Connection::Phase::draining)) {
        complete(std::move(connection.accepted), nullptr);
        connection.accepted.reset();
      }
    }
    std::erase_if(connections, [](const Connection& connection) { return !connection.fd; });

    if (accepting && polled[listenerSlot].revents != 0) {
      {
        std::lock_guard lock(mutex_);
        if (finished_) continue;
      }
      if (const int error = acceptConnections(listener.get(), connections, connectionTimeout_); error != 0) {
        if (isOutOfResources(error)) {
          acceptPausedUntil = Clock::now() + kAcceptPause;
        } else {
          complete(std::nullopt, listenerFailure(error));
        }
      }
    }
  }

  connections.clear();
  listener.reset();
  markListenerClosed();
}

}  // namespace mervane
