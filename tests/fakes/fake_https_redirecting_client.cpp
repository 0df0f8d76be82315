/*
 * Sends requests for two fixed https test hosts to the bases given for them, using a real HTTP
 * client. send() records the request first and looks for a target afterwards, so requests it
 * refuses are listed too. The mutex guards the recorded list; the bases are set once, in the
 * constructor.
 */
#include "tests/fakes/fake_https_redirecting_client.h"

#include <optional>
#include <string_view>
#include <utility>

namespace mervane {

namespace {

// The address with `host` replaced by `base`, when it is on that host: the host is followed by nothing, a
// "/", a "?" or a "#".
std::optional<std::string> redirected(const std::string& url, std::string_view host,
                                      const std::string& base) {
  if (!url.starts_with(host)) return std::nullopt;
  const std::string_view rest = std::string_view(url).substr(host.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return base + std::string(rest);
}

}  // namespace

FakeHttpsRedirectingClient::FakeHttpsRedirectingClient(std::string catalogueBase, std::string artBase)
    : catalogueBase_(std::move(catalogueBase)), artBase_(std::move(artBase)) {}

HttpResponse FakeHttpsRedirectingClient::send(const HttpRequest& request, std::stop_token stopToken) {
  {
    // The lock ends with this block, so a slow reply does not block other threads that send or
    // read the list.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::optional<std::string> target = redirected(request.url, kCatalogueHost, catalogueBase_);
  if (!target) target = redirected(request.url, kArtHost, artBase_);
  if (!target)
    throw HttpTransportError(HttpTransportError::Kind::cannotConnect, "No stand-in serves this address.");
  // The copy leaves the caller's request, and the recorded one, with the https address.
  HttpRequest sent = request;
  sent.url = *target;
  return client_.send(sent, std::move(stopToken));
}

std::vector<HttpRequest> FakeHttpsRedirectingClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeHttpsRedirectingClient::addresses() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> addresses;
  addresses.reserve(requests_.size());
  for (const HttpRequest& request : requests_)
    addresses.push_back(request.url);
  return addresses;
}

}  // namespace mervane
