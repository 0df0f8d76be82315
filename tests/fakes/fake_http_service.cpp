#include "tests/fakes/fake_http_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace mervane {

namespace {

// Enough threads for every request a test holds open at once plus a few that are answered meanwhile.
constexpr std::size_t kWorkerThreads = 16;
// Keeps a client that stops sending in the middle of a request from occupying a thread for good.
constexpr int kStalledClientMs = 30'000;

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string_view trimmedBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == text.npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string decodeQueryComponent(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The header lines of a request head as they were sent; the request line is skipped and a folded
// continuation line joins the header before it.
std::vector<HttpHeader> sentHeaders(std::string_view received) {
  std::string_view head = received.substr(0, received.find("\r\n\r\n"));
  std::vector<HttpHeader> headers;
  bool requestLine = true;
  while (!head.empty()) {
    const std::size_t end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(std::min(end + 2, head.size()));
    if (std::exchange(requestLine, false)) {
      continue;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!headers.empty()) {
        headers.back().value += " ";
        headers.back().value += trimmedBlanks(line);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    headers.push_back(
        {std::string(line.substr(0, colon)),
         colon == line.npos ? std::string() : std::string(trimmedBlanks(line.substr(colon + 1)))});
  }
  return headers;
}

// Whether a route answered the calling thread's current connection.
thread_local bool routed = false;

// The server library answers 414 to a request line longer than this, without its line end, before any
// route sees the request: as front servers, whose 8 KB buffer must hold the line and its CR LF.
constexpr std::size_t kLongestRequestLine = 8190;

// The request that a head starts with, as its request line ("<method> <target> HTTP/1.1") and its header
// lines tell.
RecordedHttpRequest requestOfHead(std::string_view received) {
  RecordedHttpRequest request;
  request.headers = sentHeaders(received);
  const std::string_view line = received.substr(0, received.find("\r\n"));
  const std::size_t methodEnd = line.find(' ');
  const std::size_t targetEnd = line.rfind(' ');
  if (methodEnd == line.npos || targetEnd <= methodEnd) {
    request.method = std::string(line);
    return request;
  }
  request.method = std::string(line.substr(0, methodEnd));
  const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != target.npos) request.query = std::string(target.substr(question + 1));
  return request;
}

// A connection's socket for the server library that keeps a copy of every byte received, so the request
// can be recorded as sent; the library's own parsing drops empty headers and alters values. Every wait also
// ends when the service shuts down, and writes never raise SIGPIPE at a client that has gone.
class RecordingStream final : public httplib::Stream {
 public:
  // `onRefused` gets a request that the server library refuses for its request line's length, before the
  // refusal goes out.
  RecordingStream(int fd, int shutdownFd, const std::function<void(RecordedHttpRequest)>& onRefused)
      : fd_(fd), shutdownFd_(shutdownFd), onRefused_(onRefused) {}

  using httplib::Stream::write;

  bool is_readable() const override { return waitFor(POLLIN); }
  bool is_writable() const override { return waitFor(POLLOUT); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (!waitFor(POLLIN)) {
      return -1;
    }
    ssize_t count = 0;
    do {
      count = ::recv(fd_, ptr, size, 0);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
      received_.append(ptr, static_cast<std::size_t>(count));
    }
    return count;
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!std::exchange(replying_, true) && !routed && onRefused_ &&
        std::min(received_.find("\r\n"), received_.size()) > kLongestRequestLine) {
      onRefused_(requestOfHead(received_));
    }
    if (!waitFor(POLLOUT)) {
      return -1;
    }
    ssize_t count = 0;
    do {
      count = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (count < 0 && errno == EINTR);
    return count;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    describe(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override { describe(::getsockname, ip, port); }
  int socket() const override { return fd_; }

  const std::string& received() const { return received_; }

 private:
  bool waitFor(short events) const {
    pollfd watched[2] = {{fd_, events, 0}, {shutdownFd_, POLLIN, 0}};
    while (true) {
      const int ready = ::poll(watched, 2, kStalledClientMs);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      return ready > 0 && watched[1].revents == 0;
    }
  }

  void describe(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = {};
    if (name(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(address.sin_port);
    }
  }

  int fd_;
  int shutdownFd_;
  const std::function<void(RecordedHttpRequest)>& onRefused_;
  std::string received_;
  bool replying_ = false;
};

// The connection whose request the calling thread is handling.
thread_local const RecordingStream* currentConnection = nullptr;
}  // namespace

// The server library with its connection handling replaced: one request per connection, read through a
// RecordingStream.
class FakeHttpService::Server final : public httplib::Server {
 public:
  Server() : shutdownFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (shutdownFd_ < 0) {
      throw std::runtime_error("The fake HTTP service could not be created.");
    }
    new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  }
  ~Server() override { ::close(shutdownFd_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The library listens with a backlog of 5: a burst of connections from several client threads then loses
  // SYNs and each lost one costs its client a second before it retries.
  bool widenBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }

  // Called with a request whose request line was too long for the server library, which refused it.
  std::function<void(RecordedHttpRequest)> onRefusedRequest;

  // Ends every wait of every open connection, now and later.
  void interruptConnections() {
    const std::uint64_t one = 1;
    const ssize_t written = ::write(shutdownFd_, &one, sizeof one);
    (void)written;
  }

 private:
  bool process_and_close_socket(int fd) override {
    // Replies go out in several writes; without this each would wait for the client's delayed ACK.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      RecordingStream stream(fd, shutdownFd_, onRefusedRequest);
      currentConnection = &stream;
      routed = false;
      bool closed = false;
      process_request(stream, true, closed, nullptr);
      currentConnection = nullptr;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return true;
  }

  int shutdownFd_;
};

std::string RecordedHttpRequest::requestLine() const {
  return method + " " + path + (query.empty() ? "" : "?" + query) + " HTTP/1.1";
}

std::optional<std::string> RecordedHttpRequest::header(std::string_view name) const {
  for (const HttpHeader& line : headers) {
    if (equalsIgnoringASCIICase(line.name, name)) {
      return line.value;
    }
  }
  return std::nullopt;
}

namespace {

// Name and value pairs joined by "&", each decoded as a query component.
std::vector<std::pair<std::string, std::string>> decodedPairs(std::string_view rest) {
  std::vector<std::pair<std::string, std::string>> items;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view item = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (item.empty()) {
      continue;
    }
    const std::size_t equals = item.find('=');
    items.emplace_back(decodeQueryComponent(item.substr(0, equals)),
                       equals == item.npos ? std::string() : decodeQueryComponent(item.substr(equals + 1)));
  }
  return items;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RecordedHttpRequest::queryItems() const {
  return decodedPairs(query);
}

std::vector<std::pair<std::string, std::string>> RecordedHttpRequest::formFields() const {
  return decodedPairs(body);
}

std::optional<std::string> RecordedHttpRequest::queryValue(std::string_view name) const {
  for (auto& [itemName, value] : queryItems()) {
    if (itemName == name) {
      return value;
    }
  }
  return std::nullopt;
}

namespace {

bool isCredentialHeader(std::string_view name) {
  for (const std::string_view credential : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie",
                                            "Music-User-Token", "X-User-Auth-Token"}) {
    if (equalsIgnoringASCIICase(name, credential)) {
      return true;
    }
  }
  return false;
}

bool isCredentialItem(std::string_view name) {
  for (const std::string_view credential :
       {"code", "code_verifier", "refresh_token", "access_token", "id_token", "client_secret", "password"}) {
    if (name == credential) {
      return true;
    }
  }
  return false;
}

void printItems(const std::vector<std::pair<std::string, std::string>>& items, std::ostream* out) {
  const char* separator = "";
  for (const auto& [name, value] : items) {
    *out << separator << name << "=" << (isCredentialItem(name) ? "<masked>" : value);
    separator = "&";
  }
}

}  // namespace

void PrintTo(const HttpHeader& header, std::ostream* out) {
  *out << header.name << ": " << (isCredentialHeader(header.name) ? "<masked>" : header.value);
}

void PrintTo(const RecordedHttpRequest& request, std::ostream* out) {
  *out << request.method << " " << request.path;
  if (!request.query.empty()) {
    *out << "?";
    printItems(request.queryItems(), out);
  }
  for (const HttpHeader& header : request.headers) {
    *out << "\n  ";
    PrintTo(header, out);
  }
  if (request.body.empty()) {
    return;
  }
  *out << "\n  body: ";
  const std::optional<std::string> type = request.header("Content-Type");
  if (type && type->starts_with("application/x-www-form-urlencoded")) {
    printItems(request.formFields(), out);
  } else {
    *out << request.body;
  }
}

FakeHttpResponse FakeHttpResponse::json(std::string body, int status) {
  FakeHttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(body);
  return response;
}

FakeHttpService::FakeHttpService() : server_(std::make_unique<Server>()) {
  const auto serve = [this](const httplib::Request& request, std::string received,
                            httplib::Response& response) {
    routed = true;
    RecordedHttpRequest recorded;
    recorded.method = request.method;
    const std::size_t question = request.target.find('?');
    recorded.path = request.target.substr(0, question);
    recorded.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
    if (currentConnection != nullptr) {
      recorded.headers = sentHeaders(currentConnection->received());
    }
    recorded.body = std::move(received);

    FakeHttpResponse reply = answer(recorded);
    response.status = reply.status;
    const bool streamed = reply.announcedLength || reply.unendingChunkedBody;
    std::string contentType = "text/plain";
    for (const HttpHeader& header : reply.headers) {
      // The library sets the content type of a streamed body itself.
      if (streamed && equalsIgnoringASCIICase(header.name, "Content-Type")) {
        contentType = header.value;
        continue;
      }
      response.set_header(header.name, header.value);
    }
    if (!streamed) {
      response.body = std::move(reply.body);
      return;
    }
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    if (reply.unendingChunkedBody) {
      const auto sendBodyThenStall = [this, body](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0 && !body->empty()) {
          return sink.write(body->data(), body->size());
        }
        waitForShutdown();
        return false;
      };
      response.set_chunked_content_provider(contentType, sendBodyThenStall);
    } else {
      response.set_content_provider(
          *reply.announcedLength, contentType,
          [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset < body->size()) {
              return sink.write(body->data() + offset, std::min(length, body->size() - offset));
            }
            waitForShutdown();
            return false;
          });
    }
  };
  const auto serveAny = [serve](const httplib::Request& request, httplib::Response& response) {
    serve(request, request.body, response);
  };
  // A body is read here rather than by the library, which refuses a form-encoded body over 8 KB that a
  // service takes.
  const auto serveWithBody = [serve](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
    std::string body;
    if (!reader([&body](const char* data, std::size_t length) {
          body.append(data, length);
          return true;
        })) {
      response.status = 400;
      return;
    }
    serve(request, std::move(body), response);
  };
  server_->Get(".*", serveAny);
  server_->Post(".*", serveAny);
  server_->Post(".*", serveWithBody);
  server_->Put(".*", serveAny);
  server_->Put(".*", serveWithBody);
  server_->Patch(".*", serveAny);
  server_->Patch(".*", serveWithBody);
  server_->Delete(".*", serveAny);
  server_->Delete(".*", serveWithBody);
  server_->Options(".*", serveAny);

  server_->onRefusedRequest = [this](RecordedHttpRequest refused) {
    {
      std::lock_guard lock(mutex_);
      recorded_.push_back(std::move(refused));
    }
    changed_.notify_all();
  };

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0 || !server_->widenBacklog()) {
    throw std::runtime_error("The fake HTTP service could not listen on 127.0.0.1.");
  }
  // The socket listens from here on, so requests sent before the accept loop starts wait for it; the loop
  // must have started before stop() can end it, hence the wait.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  while (!server_->is_running() && !listenEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttpService::~FakeHttpService() {
  stop();
}

void FakeHttpService::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->interruptConnections();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpService::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpService::enqueue(const std::string& method, const std::string& path, FakeHttpResponse response) {
  std::lock_guard lock(mutex_);
  queues_[{method, path}].push_back(std::move(response));
}

void FakeHttpService::handle(const std::string& method, const std::string& path, FakeHttpHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{method, path}] = std::move(handler);
}

void FakeHttpService::releaseHeldReplies() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

std::vector<RecordedHttpRequest> FakeHttpService::requests() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::vector<RecordedHttpRequest> FakeHttpService::requests(std::string_view method,
                                                           std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedHttpRequest> matching;
  for (const RecordedHttpRequest& request : recorded_) {
    if (request.method == method && request.path == path) {
      matching.push_back(request);
    }
  }
  return matching;
}

bool FakeHttpService::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return recorded_.size() >= count; });
}

void FakeHttpService::waitForShutdown() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_; });
}

FakeHttpResponse FakeHttpService::answer(const RecordedHttpRequest& recorded) {
  std::uint64_t releasesAtArrival = 0;
  std::optional<FakeHttpResponse> scripted;
  FakeHttpHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Recording, choosing the reply and noting the releases so far happen together: replies then pair with
    // requests in the order recorded, and a release the test sends once it has seen the request counts.
    releasesAtArrival = releases_;
    recorded_.push_back(recorded);
    const Route route{recorded.method, recorded.path};
    if (auto queue = queues_.find(route); queue != queues_.end() && !queue->second.empty()) {
      scripted = std::move(queue->second.front());
      queue->second.pop_front();
    } else if (auto found = handlers_.find(route); found != handlers_.end()) {
      handler = found->second;
    }
  }
  changed_.notify_all();

  FakeHttpResponse reply;
  if (scripted) {
    reply = std::move(*scripted);
  } else if (handler) {
    try {
      reply = handler(recorded);
    } catch (const std::exception& error) {
      reply = FakeHttpResponse{
          500, {{"Content-Type", "text/plain"}}, std::string("Handler failed: ") + error.what()};
    }
  } else {
    reply = FakeHttpResponse{404,
                             {{"Content-Type", "text/plain"}},
                             "No scripted reply for " + recorded.method + " " + recorded.path};
  }

  std::unique_lock lock(mutex_);
  if (reply.delay > std::chrono::milliseconds::zero()) {
    changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
  }
  if (reply.hold) {
    changed_.wait(lock, [&] { return stopping_ || releases_ != releasesAtArrival; });
  }
  return reply;
}

}  // namespace mervane
