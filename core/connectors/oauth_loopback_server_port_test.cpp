/*
 * Runs a complete sign-in redirect over real sockets on ports 43821, 43822 and 43823, twice in a
 * row on each. The wait runs on a worker thread, while the test thread blocks on a promise until
 * onReady reports that connections are accepted. It then sends the redirect with a plain client
 * and checks the status line and the code that the wait returns. A server object lives for one
 * round, so the second round binds a port that has just served a connection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <stop_token>
#include <string>

#include "core/connectors/oauth_loopback_server.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Sends one request to 127.0.0.1:port and returns everything the server sends until it closes.
std::string roundTrip(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char chunk[4096];
    ssize_t count = 0;
    while ((count = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
      received.append(chunk, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return received;
}

TEST(OAuthLoopbackServerSignInPorts, EachSignInPortServesItsRedirectAddressAndIsFreedAfterwards) {
  for (const std::uint16_t port : {43821, 43822, 43823}) {
    SCOPED_TRACE(port);
    for (int round = 0; round < 2; ++round) {
      OAuthLoopbackServer server(port, "/callback");
      const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
      ASSERT_EQ(server.redirectURI(), prefix + "/callback");
      // A server that cannot listen (the port taken by another program) fails the test instead of
      // leaving it waiting for a listener that never comes.
      std::promise<void> listening;
      // Tells a failure before onReady from a later one. A promise can be fulfilled once, so
      // set_exception after set_value would itself throw and hide the real error.
      std::atomic<bool> listened = false;
      auto wait = std::async(std::launch::async, [&] {
        try {
          return server.waitForCallback(
              "0123456789ABCDEF0123456789ABCDEF", 60,
              [&] {
                listened = true;
                listening.set_value();
              },
              std::stop_token());
        } catch (...) {
          if (!listened) listening.set_exception(std::current_exception());
          throw;
        }
      });
      ASSERT_NO_THROW(listening.get_future().get());
      // Cutting the prefix off the URI leaves "/callback", so the request goes to the path the
      // server itself announced.
      const std::string target = server.redirectURI().substr(prefix.size()) + "?code=round" +
                                 std::to_string(round) + "&state=0123456789ABCDEF0123456789ABCDEF";
      // "HTTP/1.1 200 OK" has 15 characters and the line end 2, hence 17.
      EXPECT_EQ(roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").substr(0, 17),
                "HTTP/1.1 200 OK\r\n");
      EXPECT_EQ(wait.get().code, "round" + std::to_string(round));
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID
