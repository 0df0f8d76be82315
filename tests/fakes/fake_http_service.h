#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/connectors/http_client.h"

namespace mervane {

// One request as the fake service received it. `path` and `query` are the request target split at its first
// "?", as sent and not decoded (`query` is empty when there is none). `headers` holds every header line the
// client sent, in the order sent: the name as written and the value without the blanks around it, so a
// header sent with an empty value is there too. `body` is the content after any chunked framing is undone.
struct RecordedHttpRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<HttpHeader> headers;
  std::string body;

  // "<method> <path>[?<query>] HTTP/1.1": the request line as sent, without its line end.
  std::string requestLine() const;
  // The value of the first header called `name`, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The query items in the order sent, with percent escapes decoded and "+" read as a blank.
  std::vector<std::pair<std::string, std::string>> queryItems() const;
  // The value of the first query item called `name`, decoded as in queryItems().
  std::optional<std::string> queryValue(std::string_view name) const;
  // The body read as an "application/x-www-form-urlencoded" form, decoded as in queryItems().
  std::vector<std::pair<std::string, std::string>> formFields() const;
};

// Shows a request in test failure messages with its credentials masked: the values of the Authorization,
// Proxy-Authorization, Cookie, Set-Cookie, Music-User-Token and X-User-Auth-Token headers, and of query
// items and form fields that carry codes, tokens, verifiers or secrets.
void PrintTo(const RecordedHttpRequest& request, std::ostream* out);

// A scripted reply. The service adds "Connection: close", "Content-Length" and, to a body without a content
// type, "Content-Type: text/plain".
//   delay: the reply waits this long after the request has been recorded.
//   hold:  the reply waits until releaseHeldReplies() is called.
// Either wait ends early when the service is destroyed; together they let a test run a client into its time
// limit or cancel a request while the service holds it open.
//   announcedLength:     when set (to at least 1), the reply announces this Content-Length instead, sends
//                        `body` and then nothing more until the service is destroyed.
//   unendingChunkedBody: the body goes out with chunked framing and without a Content-Length, and its last
//                        chunk never follows: the connection stays open until the service is destroyed.
// These two let a test see whether a client gives up on a reply before it has all of it.
struct FakeHttpResponse {
  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool hold = false;
  std::optional<std::size_t> announcedLength = std::nullopt;
  bool unendingChunkedBody = false;

  // A reply whose body is the given JSON text, with "Content-Type: application/json".
  static FakeHttpResponse json(std::string body, int status = 200);
};

// Shows a header as "Name: value" in test failure messages; the value of a credential header (see the
// request's printer) as "<masked>".
void PrintTo(const HttpHeader& header, std::ostream* out);

using FakeHttpHandler = std::function<FakeHttpResponse(const RecordedHttpRequest&)>;

// A stand-in for a web service: an HTTP/1.1 server on 127.0.0.1 at a port the system picks, serving GET,
// HEAD, POST, PUT, PATCH, DELETE and OPTIONS on threads of its own from construction until destruction.
//
//   FakeHttpService service;
//   service.enqueue("GET", "/v1/me", FakeHttpResponse::json(R"({"id":"u1"})"));
//   ... point the code under test at service.baseURL() + "/v1" ...
//   EXPECT_EQ(service.requests("GET", "/v1/me").at(0).header("Authorization"), "Bearer t");
//
// Every request is recorded in arrival order, then answered by its method and path (query excluded): first
// from that route's queue of scripted replies, each used once; when the queue is empty, by the route's
// handler; without either, with a 404 whose body names the route. A handler that throws answers 500. As
// front servers do, a request line of 8,191 bytes or more (over 8 KB with its line end) is answered 414
// before any route sees it; such a request is recorded too, without its body. Each connection carries one
// request and is then closed. All members may be called from any thread; handlers run on the service's
// threads.
class FakeHttpService {
 public:
  // Throws std::runtime_error when no port can be bound.
  FakeHttpService();
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  // Stops serving: afterwards no handler runs and none is running. A fake whose handlers read its own
  // members calls it first in its destructor, before those members go. Stopping twice does nothing more.
  void stop();

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string baseURL() const;

  // Adds a reply to the end of the queue of `method` `path`.
  void enqueue(const std::string& method, const std::string& path, FakeHttpResponse response);
  // Answers `method` `path` by calling `handler` whenever the route's queue is empty; replaces an earlier
  // one.
  void handle(const std::string& method, const std::string& path, FakeHttpHandler handler);
  // Lets every reply that is held right now go out.
  void releaseHeldReplies();

  // Every request recorded so far, in arrival order.
  std::vector<RecordedHttpRequest> requests() const;
  // The recorded requests of one route, in arrival order.
  std::vector<RecordedHttpRequest> requests(std::string_view method, std::string_view path) const;
  // Waits until at least `count` requests have been recorded or `limit` has passed; true in the first case.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  class Server;
  using Route = std::pair<std::string, std::string>;

  FakeHttpResponse answer(const RecordedHttpRequest& recorded);
  // Blocks until the service is being destroyed.
  void waitForShutdown();

  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::atomic<bool> listenEnded_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t releases_ = 0;
  std::vector<RecordedHttpRequest> recorded_;
  std::map<Route, std::deque<FakeHttpResponse>> queues_;
  std::map<Route, FakeHttpHandler> handlers_;
};

}  // namespace mervane
