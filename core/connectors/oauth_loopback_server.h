#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace mervane {

// The query parameters of the browser redirect that ended a sign-in. In a result returned by
// OAuthLoopbackServer::waitForCallback, `state` is present and equals the expected state.
struct OAuthCallbackResult {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> errorDescription;

  friend bool operator==(const OAuthCallbackResult&, const OAuthCallbackResult&) = default;
};

// A one-shot HTTP listener on 127.0.0.1 that receives the browser's redirect at the end of an OAuth
// sign-in. One object serves one sign-in: it accepts the first redirect to its callback path that carries
// the expected state and a code or an error, answers it with a confirmation page and stops listening.
// Other requests get 404 (other paths) or 400 (wrong or missing state, neither code nor error) and the
// wait goes on; a request whose target is not UTF-8 is closed unanswered. Every accepted connection has its
// own deadline. At most 64 connections are held at once: a newcomer beyond them replaces the newest idle one,
// and so does a newcomer that finds the process out of descriptors (with none to replace, accepting pauses
// briefly); neither ends the wait, and the connections held longest, a browser's that came before a flood of
// others among them, keep their places. The object owns one thread that does all
// socket work; all members may be called from any thread. It must not be destroyed while a wait runs;
// destroying it closes every connection still open.
class OAuthLoopbackServer final {
 public:
  // How long one accepted connection may take to deliver its request line and take its answer.
  static constexpr std::chrono::milliseconds kDefaultConnectionTimeout{10'000};

  // Stores the values; starts nothing.
  OAuthLoopbackServer(std::uint16_t port, std::string callbackPath,
                      std::chrono::milliseconds connectionTimeout = kDefaultConnectionTimeout);
  ~OAuthLoopbackServer();
  OAuthLoopbackServer(const OAuthLoopbackServer&) = delete;
  OAuthLoopbackServer& operator=(const OAuthLoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& callbackPath() const { return callbackPath_; }
  // "http://127.0.0.1:" + the port in decimal + the callback path.
  std::string redirectURI() const;

  // Listens on 127.0.0.1:port, calls `onReady` (if given) once on the calling thread when connections are
  // accepted, and blocks until a redirect is accepted, `timeoutSeconds` pass, the listener fails,
  // `cancel` is called or `stopToken` is stopped. Returns the accepted redirect's parameters, even when
  // they carry an error from the provider. Throws MervaneError on a refused port, a listener failure or
  // the time limit; CancellationError when stopped, or when the object has already been used; a socket
  // that cannot be created passes through as std::system_error; an exception from `onReady` ends the
  // wait and passes through. `expectedState` must not be empty (std::invalid_argument).
  OAuthCallbackResult waitForCallback(const std::string& expectedState, double timeoutSeconds,
                                      const std::function<void()>& onReady, std::stop_token stopToken);

  // Ends the wait with CancellationError (`asTaskCancellation` true) or with MervaneError "Sign-in was
  // cancelled."; an object that has not waited yet can then never wait. No effect once the wait has ended.
  void cancel(bool asTaskCancellation);

 private:
  void complete(std::optional<OAuthCallbackResult> result, std::exception_ptr failure);
  void wakeLocked();
  void serve(int listenerFd, std::string expectedState);

  const std::uint16_t port_;
  const std::string callbackPath_;
  const std::chrono::milliseconds connectionTimeout_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool finished_ = false;
  bool listenerClosed_ = false;
  bool shuttingDown_ = false;
  std::optional<OAuthCallbackResult> result_;
  std::exception_ptr failure_;
  // Wakes the serving thread when the object finishes or is destroyed; -1 until a wait starts.
  int wakeFd_ = -1;
  std::thread serving_;
};

}  // namespace mervane
