/*
 * Runs one scripted visit to an authorization page on a thread of its own and records how it went.
 * The opener starts that thread and returns without waiting for it, so the sign-in can go on to
 * its listener; visit() then checks the URL, fetches the page and sends its redirect to the
 * listener. Results are written under mutex_, and the readers of statuses and problems join the
 * thread before they look. Where both mutexes are held, visitorMutex_ is taken first; the visiting
 * thread takes only mutex_, so a join under visitorMutex_ cannot stall it.
 */
#include "tests/fakes/fake_browser.h"

#include <exception>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/connectors/http_client.h"
#include "tests/fakes/fake_http_service.h"

namespace mervane {

namespace {

constexpr std::chrono::seconds kPageTimeout{30};

std::vector<std::pair<std::string, std::string>> itemsOf(std::string_view url) {
  const std::size_t question = url.find('?');
  RecordedHttpRequest parsed;
  parsed.query = question == std::string_view::npos ? std::string() : std::string(url.substr(question + 1));
  return parsed.queryItems();
}

std::optional<std::string> itemOf(std::string_view url, std::string_view name) {
  for (auto& [itemName, value] : itemsOf(url)) {
    if (itemName == name) return value;
  }
  return std::nullopt;
}

// The URL with the raw value of every item called `name` replaced by `rawValue`.
std::string withItem(std::string_view url, std::string_view name, std::string_view rawValue) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string result(url.substr(0, question + 1));
  std::string_view rest = url.substr(question + 1);
  bool first = true;
  // Works on the raw text, so the other items keep their encoding: with the name "code" and an
  // empty value, "cb?code=abc&state=S" becomes "cb?code=&state=S". An item without "=" is compared
  // whole.
  while (true) {
    const std::size_t end = rest.find('&');
    std::string_view item = rest.substr(0, end);
    if (!first) result += '&';
    first = false;
    if (item.substr(0, item.find('=')) == name) {
      result += std::string(name) + "=" + std::string(rawValue);
    } else {
      result += item;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

}  // namespace

FakeBrowser::FakeBrowser(FakeBrowserScript script) : script_(script) {}

FakeBrowser::~FakeBrowser() {
  waitForVisit();
}

void FakeBrowser::waitForVisit() {
  std::lock_guard lock(visitorMutex_);
  // Not joinable before a visit begins or once it was joined, so repeated calls return at once.
  // Call without mutex_ held, because the visit needs it to record its results.
  if (visitor_.joinable()) visitor_.join();
}

URLOpener FakeBrowser::opener() {
  return [this](const std::string& url) {
    std::lock_guard visitorLock(visitorMutex_);
    std::lock_guard lock(mutex_);
    openedURLs_.push_back(url);
    // Only the first URL starts a thread; assigning over a thread that is still joinable would end
    // the program.
    if (openedURLs_.size() == 1) {
      visitor_ = std::thread([this, url] { visit(url); });
    } else {
      problems_.push_back("the opener was called more than once");
    }
  };
}

std::vector<std::string> FakeBrowser::openedURLs() const {
  std::lock_guard lock(mutex_);
  return openedURLs_;
}

std::vector<std::pair<std::string, std::string>> FakeBrowser::openedItems() const {
  std::lock_guard lock(mutex_);
  if (openedURLs_.empty()) return {};
  return itemsOf(openedURLs_.front());
}

std::vector<int> FakeBrowser::listenerStatuses() {
  waitForVisit();
  std::lock_guard lock(mutex_);
  return listenerStatuses_;
}

std::vector<std::string> FakeBrowser::problems() {
  waitForVisit();
  std::lock_guard lock(mutex_);
  return problems_;
}

void FakeBrowser::note(std::string problem) {
  std::lock_guard lock(mutex_);
  problems_.push_back(std::move(problem));
}

void FakeBrowser::visit(std::string url) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return note("the URL is not http or https");
  const std::optional<std::string> redirectURI = itemOf(url, "redirect_uri");
  if (!redirectURI || !redirectURI->starts_with("http://127.0.0.1:")) {
    return note("the URL has no redirect_uri on 127.0.0.1");
  }
  if (!itemOf(url, "state")) return note("the URL has no state");

  CurlHttpClient client;
  const auto get = [&client](const std::string& address) {
    return client.send(
        HttpRequest{.method = "GET", .url = address, .headers = {}, .body = {}, .timeout = kPageTimeout},
        std::stop_token());
  };
  const auto playToListener = [&](const std::string& address) {
    const HttpResponse answer = get(address);
    // Locked only after the answer is in, so other callers are not held up by a slow request.
    std::lock_guard lock(mutex_);
    listenerStatuses_.push_back(answer.status);
  };
  try {
    const HttpResponse page = get(url);
    const std::optional<std::string> location = page.header("Location");
    if (page.status != 302 || !location) {
      return note("the authorization page answered " + std::to_string(page.status) + " without a redirect");
    }
    if (!location->starts_with(*redirectURI)) return note("the authorization page redirected elsewhere");
    const std::string origin =
        redirectURI->substr(0, redirectURI->find('/', std::string_view("http://").size()));
    if (script_.faviconFirst) playToListener(origin + "/favicon.ico");
    if (script_.wrongStateFirst)
      playToListener(withItem(*location, "state", "0123456789ABCDEF0123456789ABCDEF"));
    // Only this last request loses the code; a wrong-state request before it still carries the
    // real one.
    playToListener(script_.emptyCode ? withItem(*location, "code", "") : *location);
  } catch (const std::exception& error) {
    note(std::string("the visit failed: ") + error.what());
  }
}

}  // namespace mervane
