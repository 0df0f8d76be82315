#include "core/connectors/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "core/model/cancellation_error.h"

namespace mervane {

namespace {

// Idle handles kept per client; enough for the few requests that run side by side.
constexpr std::size_t kMaxIdleTransfers = 4;
constexpr int kPollIntervalMs = 1000;
constexpr const char* kAllowedProtocols = "http,https";

using Kind = HttpTransportError::Kind;

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool isSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos;
}

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& header) { return equalsIgnoringASCIICase(header.name, name); });
}

std::string_view trimmedOWS(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == text.npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

void ensureCurlInitialised() {
  static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (status != CURLE_OK) {
    throw std::runtime_error("The HTTP library could not be initialised.");
  }
}

struct CurlURLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(owned.get());
}

// Parses the URL strictly (no guessed scheme) and admits only http and https.
CurlURL parseURL(const std::string& text, std::string& host) {
  CurlURL url(curl_url());
  if (!url) {
    throw HttpTransportError(Kind::failed, "Could not start an HTTP request.");
  }
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    throw HttpTransportError(Kind::invalidRequest, "Cannot send a request to a malformed URL.");
  }
  const std::optional<std::string> scheme = urlPart(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    throw HttpTransportError(Kind::invalidRequest,
                             "Cannot send a request to a URL that is not http or https.");
  }
  // libcurl would send them as Basic credentials to whoever answers.
  if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) ||
      urlPart(url.get(), CURLUPART_OPTIONS)) {
    throw HttpTransportError(Kind::invalidRequest,
                             "Cannot send a request to a URL that carries a user name or password.");
  }
  host = urlPart(url.get(), CURLUPART_HOST).value_or("");
  return url;
}

struct CurlHeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

void append(CurlHeaderList& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (extended == nullptr) {
    throw HttpTransportError(Kind::failed, "Could not start an HTTP request.");
  }
  list.release();
  list.reset(extended);
}

// The caller's headers, then empty overrides that keep libcurl from adding Accept, Expect and a form
// Content-Type of its own. "Name;" is libcurl's way of sending a header whose value is empty.
CurlHeaderList headerList(const std::vector<HttpHeader>& headers) {
  CurlHeaderList list;
  for (const HttpHeader& header : headers) {
    if (!isToken(header.name) || !isSafeHeaderValue(header.value)) {
      throw HttpTransportError(Kind::invalidRequest,
                               "Cannot send a request with a malformed header name or value.");
    }
    append(list, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!hasHeader(headers, name)) {
      append(list, std::string(name) + ":");
    }
  }
  return list;
}

// What the callbacks collect during one exchange.
struct Exchange {
  std::stop_token stopToken;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  HttpResponse response{};
};

// Taking less than offered makes libcurl end the transfer at once.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  try {
    Exchange& exchange = *static_cast<Exchange*>(context);
    if (size * count > exchange.maxBodyBytes - exchange.response.body.size()) {
      exchange.bodyTooLarge = true;
      return 0;
    }
    exchange.response.body.append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

// Receives the status line and header lines one at a time. A status line starts a new reply (an interim 1xx
// reply may precede the final one), so only the last reply's headers remain.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  try {
    std::vector<HttpHeader>& headers = static_cast<Exchange*>(context)->response.headers;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
      headers.clear();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!headers.empty()) {
        headers.back().value += " ";
        headers.back().value += trimmedOWS(line);
      }
    } else if (const auto colon = line.find(':'); colon != line.npos) {
      headers.push_back(
          {std::string(trimmedOWS(line.substr(0, colon))), std::string(trimmedOWS(line.substr(colon + 1)))});
    }
    return size * count;
  } catch (...) {
    return 0;
  }
}

int checkStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<Exchange*>(context)->stopToken.stop_requested() ? 1 : 0;
}

// libcurl has no per-transfer switch for the key log it keeps when SSLKEYLOGFILE is set as it starts: it
// hands each new TLS context a callback that writes the session secrets there. This runs after that, before
// the handshake, and takes the callback away again.
CURLcode withoutKeyLog(CURL*, void* sslContext, void*) noexcept {
  SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(sslContext), nullptr);
  return CURLE_OK;
}

HttpTransportError transportError(CURLcode code, const std::string& host, const char* detailBuffer) {
  const std::string detail = detailBuffer[0] != '\0' ? detailBuffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpTransportError(Kind::timedOut, "The request to " + host + " timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpTransportError(Kind::cannotConnect, "Could not connect to " + host + " (" + detail + ").");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpTransportError(Kind::invalidRequest,
                                "Cannot send a request to " + host + " (" + detail + ").");
    default:
      return HttpTransportError(Kind::failed, "The exchange with " + host + " failed (" + detail + ").");
  }
}

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
    throw HttpTransportError(Kind::failed, "Could not start an HTTP request.");
  }
}

}  // namespace

// An easy handle with a multi handle of its own: the multi handle lets a waiting transfer be woken when the
// caller cancels, and keeps the connections for the next request that takes this pair.
class CurlHttpClient::Transfer {
 public:
  Transfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) {
    if (easy_ == nullptr || multi_ == nullptr) {
      cleanup();
      throw HttpTransportError(Kind::failed, "Could not start an HTTP request.");
    }
  }
  ~Transfer() { cleanup(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }

  // Runs the configured exchange to its end. Returns true when the stop token ended it.
  bool perform(const std::stop_token& stopToken, CURLcode& result) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      throw HttpTransportError(Kind::failed, "Could not start an HTTP request.");
    }
    bool stopped = false;
    bool finished = false;
    {
      std::stop_callback wake(stopToken, [this] { curl_multi_wakeup(multi_); });
      int running = 1;
      while (true) {
        if (stopToken.stop_requested()) {
          stopped = true;
          break;
        }
        if (curl_multi_perform(multi_, &running) != CURLM_OK || running == 0) {
          break;
        }
        if (curl_multi_poll(multi_, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) {
          break;
        }
      }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        finished = true;
      }
    }
    curl_multi_remove_handle(multi_, easy_);
    if (!finished && !stopped) {
      result = CURLE_RECV_ERROR;
    }
    return stopped || result == CURLE_ABORTED_BY_CALLBACK;
  }

 private:
  void cleanup() {
    if (multi_ != nullptr) {
      curl_multi_cleanup(multi_);
    }
    if (easy_ != nullptr) {
      curl_easy_cleanup(easy_);
    }
  }

  CURL* easy_;
  CURLM* multi_;
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& line : headers) {
    if (equalsIgnoringASCIICase(line.name, name)) {
      return line.value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const HttpHeader& line : headers) {
    if (equalsIgnoringASCIICase(line.name, name)) {
      values.push_back(line.value);
    }
  }
  return values;
}

CurlHttpClient::CurlHttpClient() {
  ensureCurlInitialised();
}

CurlHttpClient::~CurlHttpClient() = default;

std::shared_ptr<HttpClient> sharedHttpClient() {
  static const std::shared_ptr<HttpClient> client = std::make_shared<CurlHttpClient>();
  return client;
}

std::unique_ptr<CurlHttpClient::Transfer> CurlHttpClient::takeTransfer() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Transfer> transfer = std::move(idle_.back());
      idle_.pop_back();
      return transfer;
    }
  }
  return std::make_unique<Transfer>();
}

void CurlHttpClient::giveBack(std::unique_ptr<Transfer> transfer) {
  // The handle still points at the finished call's buffers and callbacks; an idle one must not.
  curl_easy_reset(transfer->easy());
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleTransfers) {
    idle_.push_back(std::move(transfer));
  }
}

HttpResponse CurlHttpClient::send(const HttpRequest& request, std::stop_token stopToken) {
  if (stopToken.stop_requested()) {
    throw CancellationError();
  }
  if (!isToken(request.method)) {
    throw HttpTransportError(Kind::invalidRequest, "Cannot send a request with a malformed method.");
  }
  if (request.timeout <= std::chrono::milliseconds::zero()) {
    throw HttpTransportError(Kind::invalidRequest, "Cannot send a request without a positive time limit.");
  }
  const bool isHead = request.method == "HEAD";
  if (isHead && !request.body.empty()) {
    throw HttpTransportError(Kind::invalidRequest, "Cannot send a HEAD request with a body.");
  }
  std::string host;
  const CurlURL url = parseURL(request.url, host);
  const CurlHeaderList headers = headerList(request.headers);

  std::unique_ptr<Transfer> transfer = takeTransfer();
  CURL* easy = transfer->easy();

  Exchange exchange{.stopToken = stopToken, .maxBodyBytes = request.maxResponseBytes};
  char detail[CURL_ERROR_SIZE] = {};
  setOption(easy, CURLOPT_CURLU, url.get());
  setOption(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  setOption(easy, CURLOPT_SSL_CTX_FUNCTION, withoutKeyLog);
  // Proxies come from the environment as usual (http_proxy, https_proxy, no_proxy), except that this
  // machine's own loopback address is always reached directly.
  if (host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1") {
    setOption(easy, CURLOPT_PROXY, "");
  }
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  setOption(easy, CURLOPT_HTTPHEADER, headers.get());
  setOption(easy, CURLOPT_ERRORBUFFER, detail);
  setOption(easy, CURLOPT_WRITEFUNCTION, collectBody);
  setOption(easy, CURLOPT_WRITEDATA, &exchange);
  setOption(easy, CURLOPT_HEADERFUNCTION, collectHeader);
  setOption(easy, CURLOPT_HEADERDATA, &exchange);
  setOption(easy, CURLOPT_NOPROGRESS, 0L);
  setOption(easy, CURLOPT_XFERINFOFUNCTION, checkStop);
  setOption(easy, CURLOPT_XFERINFODATA, &exchange);

  const bool sendsBody = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                         request.method == "PATCH";
  // A reply whose Content-Length is beyond the limit ends before its body is read. A HEAD reply announces the
  // body it does not send, and 0 would mean no limit to libcurl; collectBody holds every limit regardless.
  if (!isHead && request.maxResponseBytes > 0) {
    setOption(easy, CURLOPT_MAXFILESIZE_LARGE,
              static_cast<curl_off_t>(std::min<std::uintmax_t>(request.maxResponseBytes,
                                                               std::numeric_limits<curl_off_t>::max())));
  }
  if (isHead) {
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    setOption(easy, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    setOption(easy, CURLOPT_HTTPGET, 1L);
  }
  if (request.method != (sendsBody ? "POST" : "GET") && !isHead) {
    setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode result = CURLE_OK;
  const bool stopped = transfer->perform(stopToken, result);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // A transfer cut short has its connection closed by libcurl; the handles themselves stay usable.
  giveBack(std::move(transfer));
  // Cancellation wins over whatever else ended an unfinished exchange, a time-out included.
  if (stopped || (result != CURLE_OK && stopToken.stop_requested())) {
    throw CancellationError();
  }
  if (exchange.bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    throw HttpTransportError(Kind::failed, "The exchange with " + host +
                                               " failed (the reply body is larger than the limit of " +
                                               std::to_string(request.maxResponseBytes) + " bytes).");
  }
  if (result != CURLE_OK) {
    throw transportError(result, host, detail);
  }
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

}  // namespace mervane
