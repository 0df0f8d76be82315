#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/connectors/pkce_sign_in.h"

namespace mervane {

// The detours and changes a FakeBrowser makes.
struct FakeBrowserScript {
  // Asks the listener for "/favicon.ico" before the redirect.
  bool faviconFirst = false;
  // Plays the redirect with another state first, then the real one.
  bool wrongStateFirst = false;
  // Plays the redirect with "code=" (an empty code) in place of the code.
  bool emptyCode = false;
};

// A stand-in for the user's browser during a sign-in. Hand opener() to the sign-in as its URL opener: the
// browser takes the first URL it is given, checks that it is an http or https address whose "redirect_uri"
// points at 127.0.0.1 and which has a "state", and visits it from a thread of its own, as a real browser
// would, while the sign-in waits: it loads the authorization page, takes the redirect the page answers with
// and plays it to the loopback listener. The script can put detours first or alter the redirect. The
// browser follows one redirect and no further.
class FakeBrowser {
 public:
  explicit FakeBrowser(FakeBrowserScript script = {});
  // Waits for the visit to end.
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  URLOpener opener();

  // Every URL the opener was given, in order.
  std::vector<std::string> openedURLs() const;
  // The query items of the first URL, decoded, in order.
  std::vector<std::pair<std::string, std::string>> openedItems() const;
  // The statuses the listener answered, in order (the favicon's and the wrong state's first). Waits for a
  // visit that has begun to end first.
  std::vector<int> listenerStatuses();
  // What went wrong during the visit, in order; empty when it went as scripted. Waits as listenerStatuses().
  std::vector<std::string> problems();

 private:
  void visit(std::string url);
  void note(std::string problem);
  void waitForVisit();

  const FakeBrowserScript script_;
  // Guards the visiting thread's start and end; mutex_ guards what the visit records.
  std::mutex visitorMutex_;
  mutable std::mutex mutex_;
  std::vector<std::string> openedURLs_;
  std::vector<int> listenerStatuses_;
  std::vector<std::string> problems_;
  std::thread visitor_;
};

}  // namespace mervane
