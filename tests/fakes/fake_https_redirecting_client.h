#pragma once

#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/http_client.h"

namespace mervane {

// Lets code that insists on "https" addresses talk to FakeHttpService stand-ins, which serve plain HTTP
// only. A request for an address on "https://catalog.test" or "https://art.test" goes to the base given for
// that host (e.g. a FakeHttpService's baseURL()) with the rest of the address kept, over a CurlHttpClient.
// Every request is recorded as the caller made it; one for any other address ends with HttpTransportError
// (cannotConnect) and never leaves the process. May be called from several threads at once.
class FakeHttpsRedirectingClient final : public HttpClient {
 public:
  static constexpr const char* kCatalogueHost = "https://catalog.test";
  static constexpr const char* kArtHost = "https://art.test";

  FakeHttpsRedirectingClient(std::string catalogueBase, std::string artBase);

  HttpResponse send(const HttpRequest& request, std::stop_token stopToken) override;

  // Every request so far, in order, as asked (the https address included).
  std::vector<HttpRequest> requests() const;
  // Their addresses.
  std::vector<std::string> addresses() const;

 private:
  std::string catalogueBase_;
  std::string artBase_;
  CurlHttpClient client_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
};

}  // namespace mervane
