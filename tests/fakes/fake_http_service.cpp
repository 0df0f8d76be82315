#include "tests/fakes/fake_http_service.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <stdexcept>

namespace mervane {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// Headers the server library adds to each request it hands over; the client never sent them.
bool isAddedByServer(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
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

// The server library writes without MSG_NOSIGNAL: a reply to a client that has already gone (a cancelled or
// timed-out request) would otherwise end the test process with SIGPIPE.
void ignoreBrokenPipes() {
  static const bool ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

}  // namespace

std::optional<std::string> RecordedHttpRequest::header(std::string_view name) const {
  for (const HttpHeader& line : headers) {
    if (equalsIgnoringASCIICase(line.name, name)) {
      return line.value;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RecordedHttpRequest::queryItems() const {
  std::vector<std::pair<std::string, std::string>> items;
  std::string_view rest = query;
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

std::optional<std::string> RecordedHttpRequest::queryValue(std::string_view name) const {
  for (auto& [itemName, value] : queryItems()) {
    if (itemName == name) {
      return value;
    }
  }
  return std::nullopt;
}

void PrintTo(const HttpHeader& header, std::ostream* out) { *out << header.name << ": " << header.value; }

FakeHttpResponse FakeHttpResponse::json(std::string body, int status) {
  return FakeHttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body), {}};
}

FakeHttpService::FakeHttpService() : server_(std::make_unique<httplib::Server>()) {
  ignoreBrokenPipes();
  // One request per connection: no idle connection can hold up the shutdown of the server.
  server_->set_keep_alive_max_count(1);
  // A reply goes out in several writes; without this each would wait for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  const auto serveAny = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  server_->Get(".*", serveAny);
  server_->Post(".*", serveAny);
  server_->Put(".*", serveAny);
  server_->Patch(".*", serveAny);
  server_->Delete(".*", serveAny);
  server_->Options(".*", serveAny);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("The fake HTTP service could not listen on 127.0.0.1.");
  }
  // The socket listens from here on, so requests sent before the accept loop starts simply wait for it.
  // The loop must have started before stop() can end it, hence the wait.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  while (!server_->is_running() && !listenEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttpService::~FakeHttpService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeHttpService::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpService::enqueue(const std::string& method, const std::string& path, FakeHttpResponse response) {
  std::lock_guard lock(mutex_);
  queues_[{method, path}].push_back(std::move(response));
}

void FakeHttpService::handle(const std::string& method, const std::string& path, FakeHttpHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{method, path}] = std::move(handler);
}

std::vector<RecordedHttpRequest> FakeHttpService::requests() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::vector<RecordedHttpRequest> FakeHttpService::requests(std::string_view method, std::string_view path) const {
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

void FakeHttpService::serve(const httplib::Request& request, httplib::Response& response) {
  RecordedHttpRequest recorded;
  recorded.method = request.method;
  const std::size_t question = request.target.find('?');
  recorded.path = request.target.substr(0, question);
  recorded.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    if (!isAddedByServer(name)) {
      recorded.headers.push_back({name, value});
    }
  }
  recorded.body = request.body;
  {
    std::lock_guard lock(mutex_);
    recorded_.push_back(recorded);
  }
  changed_.notify_all();

  FakeHttpResponse canned;
  try {
    canned = reply(recorded);
  } catch (const std::exception& error) {
    canned = FakeHttpResponse{500, {{"Content-Type", "text/plain"}}, std::string("Handler failed: ") + error.what(), {}};
  }
  if (canned.delay > std::chrono::milliseconds::zero()) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, canned.delay, [this] { return stopping_; });
  }
  response.status = canned.status;
  for (const HttpHeader& header : canned.headers) {
    response.set_header(header.name, header.value);
  }
  response.body = std::move(canned.body);
}

FakeHttpResponse FakeHttpService::reply(const RecordedHttpRequest& request) {
  FakeHttpHandler handler;
  {
    std::lock_guard lock(mutex_);
    const Route route{request.method, request.path};
    if (auto queue = queues_.find(route); queue != queues_.end() && !queue->second.empty()) {
      FakeHttpResponse next = std::move(queue->second.front());
      queue->second.pop_front();
      return next;
    }
    if (auto found = handlers_.find(route); found != handlers_.end()) {
      handler = found->second;
    }
  }
  if (handler) {
    return handler(request);
  }
  return FakeHttpResponse{
      404, {{"Content-Type", "text/plain"}}, "No scripted reply for " + request.method + " " + request.path, {}};
}

}  // namespace mervane
