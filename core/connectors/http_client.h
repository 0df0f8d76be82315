#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace mervane {

// One header line: a name and its value, both sent and received as written.
struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// One request as its caller builds it. Only these headers are sent, in this order, plus the ones HTTP itself
// requires (Host, and Content-Length when there is a body or the method is POST, PUT or PATCH). `timeout`
// bounds the whole exchange, from connecting to the last byte of the reply. `maxResponseBytes` bounds the
// body of the reply: one that grows beyond it, or is announced as longer, ends the exchange with
// HttpTransportError as soon as that shows.
struct HttpRequest {
  static constexpr std::size_t kDefaultMaxResponseBytes = 64 * 1024 * 1024;

  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::size_t maxResponseBytes = kDefaultMaxResponseBytes;

  friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

// The reply of the service, whatever its status. `headers` keeps every header line of the final reply in the
// order received, repeated names included.
struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  // The value of the first header called `name`, compared without regard to ASCII case; absent when none.
  std::optional<std::string> header(std::string_view name) const;
  // The values of every header called `name`, in the order received.
  std::vector<std::string> headerValues(std::string_view name) const;

  friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// A request that produced no reply: it could not be sent as given, the service could not be reached, the
// time limit passed, or the connection broke. The message is a readable sentence that names the host but
// never a header value, a query or a body.
class HttpTransportError : public std::runtime_error {
 public:
  enum class Kind { invalidRequest, cannotConnect, timedOut, failed };

  HttpTransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Sends HTTP requests. `send` blocks until the reply has arrived in full and returns it whatever its status;
// it follows no redirects, so a 3xx reply is returned as it is. It throws HttpTransportError when no reply
// arrives and CancellationError, unwrapped, when `stopToken` is triggered before or during the exchange.
// Implementations may be called from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  virtual HttpResponse send(const HttpRequest& request, std::stop_token stopToken) = 0;
};

// The client on libcurl. Only http and https URLs without a user name or password are accepted, TLS peers are
// always verified, TLS session secrets are never written to a key log file (whatever SSLKEYLOGFILE says),
// proxies are taken from the environment (never for the loopback address), and no header is added beyond
// those HTTP requires. Idle connections are kept for reuse by later requests to the same origin.
class CurlHttpClient final : public HttpClient {
 public:
  // Initialises libcurl once per process; throws std::runtime_error when that fails.
  CurlHttpClient();
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpResponse send(const HttpRequest& request, std::stop_token stopToken) override;

 private:
  class Transfer;

  std::unique_ptr<Transfer> takeTransfer();
  void giveBack(std::unique_ptr<Transfer> transfer);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> idle_;
};

// The one client the whole process shares, a CurlHttpClient made on first use; that first use fails as the
// client's constructor does.
std::shared_ptr<HttpClient> sharedHttpClient();

}  // namespace mervane
