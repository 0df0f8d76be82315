#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mervane {

// One request as the fake service received it. `path` and `query` are as sent, not decoded; `query` is the
// text after "?" (empty when there is none). `headers` holds every header the client sent, ordered by name,
// except headers with an empty value, which the server library drops.
struct RecordedHttpRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header called `name`, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The query items in the order sent, with percent escapes decoded and "+" read as a blank.
  std::vector<std::pair<std::string, std::string>> queryItems() const;
  // The value of the first query item called `name`, decoded as in queryItems().
  std::optional<std::string> queryValue(std::string_view name) const;
};

// A canned reply. `delay` holds the reply back after the request has been recorded (a shutting-down service
// stops waiting), which lets a test run into its client's time limit or cancel a request in flight.
struct FakeHttpResponse {
  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds delay{0};

  // A reply whose body is the given JSON text, with "Content-Type: application/json".
  static FakeHttpResponse json(std::string body, int status = 200);
};

// Shows a header as "Name: value" in test failure messages.
void PrintTo(const HttpHeader& header, std::ostream* out);

using FakeHttpHandler = std::function<FakeHttpResponse(const RecordedHttpRequest&)>;

// A stand-in for a web service: an HTTP server on 127.0.0.1 at a free port, serving on threads of its own
// from construction until destruction. Every request is recorded in arrival order, then answered by method
// and path (query excluded): first from that route's queue of canned replies, once the queue is empty by
// its handler, and without either with a 404. Each connection serves one request and is then closed. All
// members may be called from any thread; handlers run on the service's threads.
class FakeHttpService {
 public:
  FakeHttpService();
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string baseURL() const;

  // Adds a reply to the end of the queue of `method` `path`; each reply answers one request.
  void enqueue(const std::string& method, const std::string& path, FakeHttpResponse response);
  // Answers `method` `path` by calling `handler` whenever the route's queue is empty; replaces an earlier one.
  void handle(const std::string& method, const std::string& path, FakeHttpHandler handler);

  // Every request recorded so far, in arrival order.
  std::vector<RecordedHttpRequest> requests() const;
  // The recorded requests of one route, in arrival order.
  std::vector<RecordedHttpRequest> requests(std::string_view method, std::string_view path) const;
  // Waits until at least `count` requests have been recorded or `limit` has passed; true in the first case.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  using Route = std::pair<std::string, std::string>;

  void serve(const httplib::Request& request, httplib::Response& response);
  FakeHttpResponse reply(const RecordedHttpRequest& request);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::atomic<bool> listenEnded_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<RecordedHttpRequest> recorded_;
  std::map<Route, std::deque<FakeHttpResponse>> queues_;
  std::map<Route, FakeHttpHandler> handlers_;
};

}  // namespace mervane
