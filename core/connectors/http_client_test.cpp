/*
 * Runs CurlHttpClient against FakeHttpService over real loopback connections, so what is checked
 * is the bytes that crossed a socket. A typical test queues a reply for a method and path, sends a
 * request through the client, then compares both ends: the HttpResponse or HttpTransportError the
 * caller gets, and the request list the service recorded. A reply or handler has to be registered
 * before the send that needs it. Tests of refused input instead expect that list to stay empty.
 * The TLS check uses a small endpoint of its own in a separate process, and the last tests pin
 * down the behaviour of the fake service that the others lean on.
 */
#include "core/connectors/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <iterator>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/model/cancellation_error.h"
#include "tests/fakes/fake_http_service.h"

namespace mervane {

namespace MERVANE_TEST_FILE_ID {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::UnorderedElementsAreArray;

// Folds only the ASCII letters A to Z, whatever the locale, and leaves other bytes as they are;
// this suits header names, which HTTP compares without regard to case.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      // For 'C' this gives 67 - 65 + 97 = 99, which is 'c'.
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Works on its own copy, so the caller's list keeps its spelling. Values are left alone: a
// comparison made through this still fails when a value differs in case.
std::vector<HttpHeader> withLoweredNames(std::vector<HttpHeader> headers) {
  for (HttpHeader& header : headers) {
    header.name = lowered(header.name);
  }
  return headers;
}

// GoogleTest builds a new fixture object for each test, so each starts with its own service and an
// empty request list. That is what lets a test conclude from an empty list that nothing was sent.
class HttpClientTest : public ::testing::Test {
 protected:
  // Expects pathAndQuery to begin with a slash, since it is appended to the base URL as it stands.
  // Headers, body, limits and time-out keep their defaults until the test sets them.
  HttpRequest request(std::string method, std::string pathAndQuery) {
    HttpRequest built;
    built.method = std::move(method);
    built.url = service_.baseURL() + pathAndQuery;
    return built;
  }

  std::string hostHeader() const { return service_.baseURL().substr(std::string("http://").size()); }

  // Declared before the client and therefore destroyed after it, so the client is gone before the
  // service it talked to goes away.
  FakeHttpService service_;
  CurlHttpClient client_;
};

struct ExactRequestCase {
  std::string method;
  std::vector<HttpHeader> headers;
  std::string body;
  // True where a Content-Length header must arrive. POST and PUT cases carry one even for an empty
  // body ("0"), while GET and a DELETE without a body must not have one.
  bool carriesLength;
};

// Compares the complete set of received headers, not just the expected ones, so any header libcurl
// would add by itself, such as User-Agent or a default Accept, makes the test fail.
TEST_F(HttpClientTest, ServerSeesMethodBodyAndOnlyTheCallersHeaders) {
  // Above every size at which libcurl would start sending "Expect: 100-continue".
  const std::string largeJSON = "{\"ids\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}";
  // Some cases aim at libcurl habits: a header line with nothing after its colon makes libcurl
  // drop the header, so "X-Empty" needs special handling to arrive, and a POST body without a
  // content type would get a form type by default. "a%41+b" must arrive without being decoded.
  const std::vector<ExactRequestCase> cases = {
      {"GET", {{"Authorization", "Bearer token-1"}}, "", false},
      {"GET", {}, "", false},
      {"GET", {{"X-Empty", ""}, {"Accept", "application/json"}, {"X-Escaped", "a%41+b"}}, "", false},
      {"POST",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "grant_type=refresh_token&refresh_token=r%2B1",
       true},
      {"POST", {{"Authorization", "Bearer t"}}, "", true},
      {"POST", {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}}, largeJSON, true},
      {"POST", {{"X-Raw", "1"}}, "no content type given", true},
      {"PUT",
       {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
       "{\"ids\":[\"a\"]}",
       true},
      {"PUT", {{"Authorization", "Bearer t"}}, "", true},
      {"DELETE",
       {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
       "{\"ids\":[\"b\"]}",
       true},
      {"DELETE", {{"Authorization", "Bearer t"}}, "", false},
      {"PATCH", {{"Accept", "application/json"}, {"X-Request-Id", "7"}}, "{}", true},
  };
  for (const ExactRequestCase& testCase : cases) {
    // Names the body by its size because one of the cases is over 2 MiB long.
    SCOPED_TRACE(testCase.method + " with " + std::to_string(testCase.body.size()) + " body bytes");
    service_.enqueue(testCase.method, "/v1/echo", FakeHttpResponse::json("{}"));
    // The service keeps its records across the loop, so each round is judged by growth: exactly
    // one more request than before. A retry or a second connection attempt that reached the
    // service would show up here.
    const std::size_t before = service_.requests().size();
    HttpRequest sent = request(testCase.method, "/v1/echo?limit=50&offset=0");
    sent.headers = testCase.headers;
    sent.body = testCase.body;

    // The second argument is an empty stop token, which has no stop source behind it, so this
    // exchange cannot be cancelled.
    const HttpResponse response = client_.send(sent, {});

    EXPECT_EQ(response.status, 200);
    const std::vector<RecordedHttpRequest> seen = service_.requests();
    // Must be an ASSERT: the next line takes the last element, which does not exist if nothing was
    // recorded.
    ASSERT_EQ(seen.size(), before + 1);
    const RecordedHttpRequest& received = seen.back();
    EXPECT_EQ(received.method, testCase.method);
    EXPECT_EQ(received.path, "/v1/echo");
    EXPECT_EQ(received.query, "limit=50&offset=0");
    // Compared inside EXPECT_TRUE so that a mismatch reports a size; EXPECT_EQ would print both
    // bodies, megabytes of them.
    EXPECT_TRUE(received.body == testCase.body) << "body of " << received.body.size() << " bytes differs";
    // The caller's headers plus Host, and Content-Length where the case calls for it, are the
    // whole of what may arrive.
    std::vector<HttpHeader> expected = testCase.headers;
    expected.push_back({"Host", hostHeader()});
    if (testCase.carriesLength) {
      expected.push_back({"Content-Length", std::to_string(testCase.body.size())});
    }
    // Order is ignored here because the place of Host and Content-Length among the others is not
    // part of the contract; names are folded on both sides for the same reason.
    EXPECT_THAT(withLoweredNames(received.headers), UnorderedElementsAreArray(withLoweredNames(expected)));
    // With the two transport headers filtered out, what remains must equal the case's list in the
    // caller's order, this time without folding the names first.
    std::vector<HttpHeader> callersInOrder;
    std::copy_if(received.headers.begin(), received.headers.end(), std::back_inserter(callersInOrder),
                 [](const HttpHeader& header) {
                   return lowered(header.name) != "host" && lowered(header.name) != "content-length";
                 });
    EXPECT_EQ(callersInOrder, testCase.headers);
  }
}

// A reply to HEAD has headers but no body, so a client that waited for one would hang until its
// time limit instead of returning.
TEST_F(HttpClientTest, HeadRequestReturnsStatusAndHeadersWithoutBody) {
  service_.enqueue("HEAD", "/probe", FakeHttpResponse{200, {{"X-Probe", "yes"}}, "", {}});

  const HttpResponse response = client_.send(request("HEAD", "/probe"), {});

  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.header("x-probe"), Optional(std::string("yes")));
  EXPECT_THAT(response.body, IsEmpty());
}

// Error statuses are ordinary results for the client: 4xx and 5xx replies come back with their
// headers and body, and an exception would fail the test. Callers need those bodies, for instance
// to tell "invalid_grant" from other 400 replies.
TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfEveryReplyAsReceived) {
  // The length has to be given because the text contains zero bytes; without it the string would
  // end after the first byte. It counts 3 leading bytes, 7 for {"a":1} and 1 trailing zero, 11 in
  // total.
  const std::string binary("\xff\x00\xfe{\"a\":1}\x00", 11);
  const std::vector<FakeHttpResponse> replies = {
      FakeHttpResponse::json("{\"id\":\"user\"}"),
      FakeHttpResponse{204, {}, "", {}},
      FakeHttpResponse{400, {{"Content-Type", "application/json"}}, "{\"error\":\"invalid_grant\"}", {}},
      FakeHttpResponse{401, {{"WWW-Authenticate", "Bearer"}}, "expired", {}},
      FakeHttpResponse{404, {}, std::string(1000, 'x'), {}},
      FakeHttpResponse{429, {{"Retry-After", "3"}}, "slow down", {}},
      FakeHttpResponse{500, {{"Content-Type", "application/octet-stream"}}, binary, {}},
      FakeHttpResponse{503, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "busy", {}},
  };
  for (const FakeHttpResponse& reply : replies) {
    SCOPED_TRACE("status " + std::to_string(reply.status));
    service_.enqueue("GET", "/reply", reply);

    const HttpResponse response = client_.send(request("GET", "/reply"), {});

    EXPECT_EQ(response.status, reply.status);
    EXPECT_TRUE(response.body == reply.body) << "body of " << response.body.size() << " bytes differs";
    for (const HttpHeader& header : reply.headers) {
      EXPECT_THAT(response.header(header.name), Optional(header.value));
    }
  }
}

// Pins three lookup rules: names match in any case, surrounding blanks are stripped from values ("
// 2.5 " reads as "2.5"), and repeated headers are all kept in arrival order.
TEST_F(HttpClientTest, LooksUpHeadersWithoutRegardToCaseAndKeepsRepeatedValues) {
  service_.enqueue(
      "GET", "/headers",
      FakeHttpResponse{429, {{"Retry-After", " 2.5 "}, {"X-Multi", "first"}, {"X-Multi", "second"}}, "", {}});

  const HttpResponse response = client_.send(request("GET", "/headers"), {});

  for (const char* name : {"Retry-After", "retry-after", "RETRY-AFTER", "rEtRy-AfTeR"}) {
    EXPECT_THAT(response.header(name), Optional(std::string("2.5"))) << name;
  }
  // One letter short and one suffix too long: the lookup has to match whole names, not prefixes.
  EXPECT_EQ(response.header("Retry-Afte"), std::nullopt);
  EXPECT_EQ(response.header("Retry-After-Extra"), std::nullopt);
  EXPECT_THAT(response.headerValues("x-multi"), ElementsAre("first", "second"));
  // With several values under one name, header() gives the first; headerValues() is the way to see
  // the rest.
  EXPECT_THAT(response.header("X-MULTI"), Optional(std::string("first")));
  EXPECT_THAT(response.headerValues("absent"), IsEmpty());
}

TEST_F(HttpClientTest, ReturnsRedirectsAsTheyAreWithoutFollowingThem) {
  // The redirect target gets a working handler so that a client which did follow would succeed and
  // leave a record under this path, which the last check looks for.
  service_.handle("GET", "/elsewhere",
                  [](const RecordedHttpRequest&) { return FakeHttpResponse::json("{}"); });
  // The reply is queued again in each round because a queued reply serves a single request.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string location = service_.baseURL() + "/elsewhere";
    service_.enqueue("GET", "/moved", FakeHttpResponse{status, {{"Location", location}}, "moved", {}});
    HttpRequest sent = request("GET", "/moved");
    sent.headers = {{"Authorization", "Bearer secret"}};

    const HttpResponse response = client_.send(sent, {});

    EXPECT_EQ(response.status, status);
    EXPECT_THAT(response.header("location"), Optional(location));
    EXPECT_EQ(response.body, "moved");
  }
  EXPECT_THAT(service_.requests("GET", "/elsewhere"), IsEmpty());
}

// The refusal has to come from the client itself. The URLs that name a host use the port of the
// running service, so a request wrongly sent there would reach a live listener instead of failing
// for lack of one.
TEST_F(HttpClientTest, RefusesURLsThatAreNotHttpOrHttpsWithoutSendingAnything) {
  const std::string hostAndPort = hostHeader();
  // The entry without a scheme matters because libcurl guesses one, usually http, when it is
  // missing; the client must refuse such a URL rather than let it be guessed.
  for (const std::string& url : std::vector<std::string>{
           "file:///etc/passwd", "ftp://" + hostAndPort + "/file", "FTP://" + hostAndPort + "/",
           "gopher://" + hostAndPort + "/", "dict://" + hostAndPort + "/d", "telnet://" + hostAndPort,
           "scp://" + hostAndPort + "/x", hostAndPort + "/no-scheme", "", "not a url"}) {
    SCOPED_TRACE(url);
    HttpRequest sent;
    sent.url = url;
    try {
      client_.send(sent, {});
      // ADD_FAILURE records the failure and carries on, so the remaining URLs are still tried;
      // FAIL would leave the test at the first one.
      ADD_FAILURE() << "the request was sent";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.kind(), HttpTransportError::Kind::invalidRequest);
    }
  }
  EXPECT_THAT(service_.requests(), IsEmpty());
}

// libcurl would send the user name and password of such a URL as Basic credentials to whoever answers.
TEST_F(HttpClientTest, RefusesURLsWithUserInfoWithoutSendingAnything) {
  const std::string hostAndPort = hostHeader();
  for (const std::string& url : std::vector<std::string>{
           "http://user:secret@" + hostAndPort + "/v1/me", "http://user@" + hostAndPort + "/v1/me",
           "http://:secret@" + hostAndPort + "/v1/me", "http://@" + hostAndPort + "/v1/me",
           "http://:@" + hostAndPort + "/", "HTTP://user%40example.com:secret@" + hostAndPort + "/",
           "https://user:secret@" + hostAndPort + "/v1/me"}) {
    SCOPED_TRACE(url);
    HttpRequest sent;
    sent.url = url;
    try {
      client_.send(sent, {});
      ADD_FAILURE() << "the request was sent";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.kind(), HttpTransportError::Kind::invalidRequest);
      // Matching the full text also proves that the message does not repeat the URL, which would
      // put the password into logs and dialogs.
      EXPECT_STREQ(error.what(), "Cannot send a request to a URL that carries a user name or password.");
    }
  }
  EXPECT_THAT(service_.requests(), IsEmpty());
}

TEST_F(HttpClientTest, AcceptsUpperCaseHttpScheme) {
  service_.enqueue("GET", "/case", FakeHttpResponse::json("{}"));
  HttpRequest sent;
  sent.url = "HTTP://" + hostHeader() + "/case";

  EXPECT_EQ(client_.send(sent, {}).status, 200);
}

// Method and header text go into the request as they are, so a line break in either would end its
// line early and turn the rest into lines of its own. The client has to refuse such input before
// connecting.
TEST_F(HttpClientTest, RefusesMethodsAndHeadersThatWouldAlterTheRequestLine) {
  struct Case {
    std::string method;
    HttpHeader header;
  };
  // Covers a line break as CR LF and as a bare LF, a zero byte (its string is built with an
  // explicit length of 3, as it would otherwise end after "a"), names that are empty or hold a
  // space or colon, and methods that are empty or smuggle in a whole request line.
  const std::vector<Case> cases = {
      {"GET", {"X-Token", "a\r\nX-Injected: 1"}},
      {"GET", {"X-Token", "a\nb"}},
      {"GET", {"X-Token", std::string("a\0b", 3)}},
      {"GET", {"X Token", "a"}},
      {"GET", {"X-Token:", "a"}},
      {"GET", {"", "a"}},
      {"GET /other HTTP/1.1\r\nX:", {"X-Token", "a"}},
      {"", {"X-Token", "a"}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.method + " / " + testCase.header.name);
    HttpRequest sent = request(testCase.method, "/never");
    sent.headers = {testCase.header};
    try {
      client_.send(sent, {});
      ADD_FAILURE() << "the request was sent";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.kind(), HttpTransportError::Kind::invalidRequest);
      // The error text must not echo the refused value with its line break, or it would split
      // across lines wherever it is printed.
      EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("a\r\n")));
    }
  }
  EXPECT_THAT(service_.requests(), IsEmpty());
}

// The limit is inclusive: 1000 bytes pass with a limit of 1000, and only the byte after that is
// too many.
TEST_F(HttpClientTest, ReplyBodiesUpToTheLimitArriveWhole) {
  constexpr std::size_t kLimit = 1000;
  struct Case {
    std::string name;
    std::string method;
    FakeHttpResponse reply;
  };
  // The HEAD case describes a body of 1001 bytes, one over the limit, but none of it is sent. The
  // limit applies to body bytes that can arrive, so the announced size alone must not fail a HEAD
  // exchange.
  const std::vector<Case> cases = {
      {"exactly the limit", "GET", FakeHttpResponse{200, {}, std::string(kLimit, 'x')}},
      {"empty", "GET", FakeHttpResponse{204, {}, ""}},
      {"HEAD reply announcing a longer body", "HEAD",
       FakeHttpResponse{200, {}, std::string(kLimit + 1, 'x')}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    service_.enqueue(testCase.method, "/sized", testCase.reply);
    HttpRequest sent = request(testCase.method, "/sized");
    sent.maxResponseBytes = kLimit;

    const HttpResponse response = client_.send(sent, {});

    EXPECT_EQ(response.status, testCase.reply.status);
    EXPECT_EQ(response.body.size(), testCase.method == "HEAD" ? 0 : testCase.reply.body.size());
  }
}

// A reply that never ends, or announces gigabytes, must not fill memory or hold the caller until its time
// limit.
TEST_F(HttpClientTest, ReplyBodyBeyondTheLimitEndsTheExchangeAsSoonAsItShows) {
  constexpr std::size_t kLimit = 1000;
  // Only 10 bytes are sent against a limit of 1000, so counting received bytes would not catch
  // this reply; the client has to judge the announced length of 2,000,000,000.
  FakeHttpResponse announced{200, {}, std::string(10, 'x')};
  announced.announcedLength = 2'000'000'000;
  // The opposite case: a chunked body announces no length, so the client has to count as it reads
  // and stop at byte 1001 rather than wait for an end that does not come.
  FakeHttpResponse unending{200, {}, std::string(kLimit + 1, 'x')};
  unending.unendingChunkedBody = true;
  struct Case {
    std::string name;
    FakeHttpResponse reply;
  };
  const std::vector<Case> cases = {
      {"one byte more than the limit", FakeHttpResponse{200, {}, std::string(kLimit + 1, 'x')}},
      {"error reply with a long body", FakeHttpResponse{500, {}, std::string(3 * kLimit, 'e')}},
      {"2 GB announced, little sent", announced},
      {"chunked body that passes the limit and never ends", unending},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    service_.enqueue("GET", "/large", testCase.reply);
    HttpRequest sent = request("GET", "/large");
    sent.maxResponseBytes = kLimit;

    try {
      client_.send(sent, {});
      ADD_FAILURE() << "the reply was accepted";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.kind(), HttpTransportError::Kind::failed);
      // The message names the host without its port and states the limit from the request, here
      // 1000.
      EXPECT_STREQ(
          error.what(),
          "The exchange with 127.0.0.1 failed (the reply body is larger than the limit of 1000 bytes).");
    }
  }
  // Broken-off exchanges leave unread data behind on their connections; a normal request through
  // the same client shows that none of it leaks into later work.
  service_.enqueue("GET", "/after", FakeHttpResponse::json("{}"));
  EXPECT_EQ(client_.send(request("GET", "/after"), {}).status, 200);
}

// The reply is due after 30 seconds and the request allows 200 milliseconds, so the margin is wide
// enough for a slow machine and the client's own limit is what ends the exchange.
TEST_F(HttpClientTest, LateReplyEndsWithTimeOutError) {
  service_.enqueue("GET", "/slow", FakeHttpResponse{200, {}, "late", std::chrono::seconds(30)});
  HttpRequest sent = request("GET", "/slow");
  sent.timeout = std::chrono::milliseconds(200);

  try {
    client_.send(sent, {});
    FAIL() << "the request did not time out";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.kind(), HttpTransportError::Kind::timedOut);
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.1"));
    EXPECT_THAT(error.what(), HasSubstr("timed out"));
  }
}

// The held reply is not released in this test, so cancellation is the only thing that can end the
// send early.
TEST_F(HttpClientTest, CancellingWhileWaitingForReplyEndsWithCancellationErrorAndClientStaysUsable) {
  FakeHttpResponse held{200, {}, "late"};
  held.hold = true;
  service_.enqueue("POST", "/slow", held);
  std::stop_source stop;
  HttpRequest sent = request("POST", "/slow");
  sent.body = "payload";
  // Runs on its own thread because send() blocks. The lambda refers to locals declared before the
  // future, and a future from std::async waits in its destructor, so they outlive the task even if
  // an assertion leaves the test early.
  auto outcome = std::async(std::launch::async, [&] { return client_.send(sent, stop.get_token()); });
  // Waits until the request has arrived at the service. Cancelling sooner could stop it before it
  // was sent, which is the separate case tested next.
  ASSERT_TRUE(service_.waitForRequests(1));

  stop.request_stop();

  EXPECT_THROW(outcome.get(), CancellationError);
  service_.enqueue("GET", "/after", FakeHttpResponse::json("{\"ok\":true}"));
  EXPECT_EQ(client_.send(request("GET", "/after"), {}).body, "{\"ok\":true}");
}

// The token is checked before any traffic: with a stop already requested, the client throws
// without the service seeing a request.
TEST_F(HttpClientTest, AlreadyCancelledTokenSendsNothing) {
  std::stop_source stop;
  stop.request_stop();

  EXPECT_THROW(client_.send(request("GET", "/never"), stop.get_token()), CancellationError);
  EXPECT_THAT(service_.requests(), IsEmpty());
}

TEST(HttpClient, UnreachableServiceIsAConnectError) {
  // Takes its port from a service that exists only within the inner block. Once that is destroyed
  // nothing listens there, and the address is still a well-formed one to connect to.
  std::string url;
  {
    FakeHttpService closed;
    url = closed.baseURL() + "/gone";
  }
  CurlHttpClient client;
  HttpRequest sent;
  sent.url = url;

  try {
    client.send(sent, {});
    FAIL() << "a closed port answered";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.kind(), HttpTransportError::Kind::cannotConnect);
    EXPECT_THAT(error.what(), HasSubstr("Could not connect to 127.0.0.1"));
  }
}

// A TLS endpoint on 127.0.0.1 whose certificate nobody trusts. It takes one connection and runs the server
// side of the handshake, which gets far enough for both sides to hold their session secrets before the client
// rejects the certificate.
class UntrustedTLSEndpoint {
 public:
  // Builds a self-signed certificate in memory, opens the listener, and starts the serving thread
  // last, since that thread uses the context and the listener as soon as it runs.
  UntrustedTLSEndpoint() {
    key_ = EVP_EC_gen("P-256");
    certificate_ = X509_new();
    // The version field counts from zero, so 2 stands for X.509 version 3.
    X509_set_version(certificate_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    // The offsets are seconds from now: valid at once and for one hour. The certificate is thus
    // within its dates, and what the client objects to is its unknown issuer.
    X509_gmtime_adj(X509_getm_notBefore(certificate_), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 3600);
    X509_set_pubkey(certificate_, key_);
    // This pointer belongs to the certificate, so adding an entry changes the certificate directly
    // and the name must not be freed separately.
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed.
    X509_set_issuer_name(certificate_, name);
    // Signing comes after the other fields are set because the signature covers them; a later
    // change would invalidate it.
    X509_sign(certificate_, key_, EVP_sha256());
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate_);
    SSL_CTX_use_PrivateKey(context_, key_);

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one; getsockname() then reads the choice
    // back into the same structure. Connections queue from listen() on, so a client may connect
    // before the thread reaches accept.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "TLS endpoint");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  // The order matters: the thread uses the listener and the context, so it is woken and joined
  // before either is released.
  ~UntrustedTLSEndpoint() {
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept() that is still waiting
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }
  // The object owns raw handles, and its thread holds a pointer to it, so a copy would release the
  // handles twice.
  UntrustedTLSEndpoint(const UntrustedTLSEndpoint&) = delete;
  UntrustedTLSEndpoint& operator=(const UntrustedTLSEndpoint&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/v1/me"; }

 private:
  void serveOne() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Reached when the destructor shuts the listener down before any client has connected.
    if (fd < 0) {
      return;
    }
    // Limits each wait for client data to 30 seconds, so a client that connects and then goes
    // silent cannot block the join in the destructor forever.
    const timeval guard{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    SSL* session = SSL_new(context_);
    SSL_set_fd(session, fd);
    // The result is ignored on purpose: the client is expected to refuse the certificate, so a
    // failed handshake is a normal outcome here.
    SSL_accept(session);
    SSL_free(session);
    ::close(fd);
  }

  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  // Kept in host byte order, ready to be printed into the URL.
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// libcurl writes the session secrets of every TLS connection to the file named by SSLKEYLOGFILE when that
// variable is set as it starts, and whoever can read that file can read the traffic, tokens included. The
// variable must be there before libcurl starts, so the check runs in a fresh process of its own.
TEST(CurlHttpClientTLS, NeverWritesSessionSecretsToAKeyLogFile) {
  // In this style the child process runs the test program anew instead of continuing from a fork,
  // so libcurl has not been initialised there by earlier tests and reads the variable set below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, which reports through its exit code and stderr; both must match.
  // An absent log file counts as 0 bytes. The rejection is required too, since an exchange that
  // never got as far as TLS would also leave no secrets and prove nothing.
  EXPECT_EXIT(
      {
        const std::filesystem::path keyLog =
            std::filesystem::path(::testing::TempDir()) / ("mervane-key-log-" + std::to_string(::getpid()));
        std::filesystem::remove(keyLog);
        ::setenv("SSLKEYLOGFILE", keyLog.c_str(), 1);
        bool rejected = false;
        {
          UntrustedTLSEndpoint endpoint;
          CurlHttpClient client;
          HttpRequest sent;
          sent.url = endpoint.url();
          try {
            client.send(sent, {});
          } catch (const HttpTransportError& error) {
            // A refused certificate is reported as cannotConnect, the same kind as a closed port.
            rejected = error.kind() == HttpTransportError::Kind::cannotConnect;
            std::fprintf(stderr, "%s\n", error.what());
          }
        }
        std::error_code ignored;
        const auto logged = std::filesystem::exists(keyLog) ? std::filesystem::file_size(keyLog, ignored) : 0;
        std::filesystem::remove(keyLog, ignored);
        std::fprintf(stderr, "certificate rejected: %s; key log bytes: %ju\n", rejected ? "yes" : "no",
                     static_cast<std::uintmax_t>(logged));
        std::exit(rejected && logged == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "certificate rejected: yes; key log bytes: 0");
}

// Sends 8 x 12 = 96 requests through one client at once. Each carries its own tag in query and
// body, so a reply handed to the wrong thread, or state shared between transfers, shows as a
// mismatch.
TEST_F(HttpClientTest, SeveralThreadsShareOneClient) {
  constexpr int kThreads = 8;
  constexpr int kRequestsPerThread = 12;
  // Echoes the body and puts the query into a header, which lets the sender check both parts of
  // the reply against its own tag.
  service_.handle("POST", "/echo", [](const RecordedHttpRequest& received) {
    FakeHttpResponse reply = FakeHttpResponse::json(received.body);
    reply.headers.push_back({"X-Query", received.query});
    // A short delay keeps exchanges open long enough to overlap; immediate replies might let them
    // run almost one after another.
    reply.delay = std::chrono::milliseconds(5);
    return reply;
  });
  std::vector<std::future<std::vector<std::string>>> workers;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop variable changes while the workers
    // run.
    workers.push_back(std::async(std::launch::async, [this, thread] {
      // Workers collect the tags that went wrong and return them, so the assertions are made on
      // the main thread.
      std::vector<std::string> problems;
      for (int index = 0; index < kRequestsPerThread; ++index) {
        const std::string tag = std::to_string(thread) + "-" + std::to_string(index);
        HttpRequest sent = request("POST", "/echo?tag=" + tag);
        sent.headers = {{"Content-Type", "application/json"}};
        sent.body = "{\"tag\":\"" + tag + "\"}";
        const HttpResponse response = client_.send(sent, {});
        if (response.status != 200 || response.body != sent.body ||
            response.header("x-query") != "tag=" + tag) {
          problems.push_back(tag);
        }
      }
      return problems;
    }));
  }
  for (auto& worker : workers) {
    // get() also rethrows an exception from the worker, so a failed send ends the test rather than
    // passing unnoticed.
    EXPECT_THAT(worker.get(), IsEmpty());
  }
  EXPECT_EQ(service_.requests("POST", "/echo").size(), std::size_t{kThreads * kRequestsPerThread});
}

// Fixes the order in which the fake service looks for an answer: queued replies first, in the
// order queued and each used once, then the handler for that method and path, then 404.
TEST(FakeHttpService, AnswersFromQueueThenHandlerThenWith404AndRecordsEverything) {
  FakeHttpService service;
  CurlHttpClient client;
  service.enqueue("GET", "/v1/me", FakeHttpResponse::json("{\"n\":1}"));
  service.enqueue("GET", "/v1/me", FakeHttpResponse{503, {}, "busy", {}});
  service.handle("GET", "/v1/me", [](const RecordedHttpRequest& received) {
    return FakeHttpResponse::json("{\"q\":\"" + received.queryValue("q").value_or("") + "\"}");
  });
  auto get = [&](const std::string& pathAndQuery) {
    HttpRequest sent;
    sent.url = service.baseURL() + pathAndQuery;
    return client.send(sent, {});
  };

  EXPECT_EQ(get("/v1/me").body, "{\"n\":1}");
  EXPECT_EQ(get("/v1/me").status, 503);
  // The handler sees the decoded value: "+" becomes a blank and "%26" becomes "&", giving "a b&c".
  // The recorded query checked below keeps the form that was sent.
  EXPECT_EQ(get("/v1/me?q=a+b%26c").body, "{\"q\":\"a b&c\"}");
  EXPECT_EQ(get("/v1/me?q=again").body, "{\"q\":\"again\"}");
  EXPECT_EQ(get("/v1/other").status, 404);

  const std::vector<RecordedHttpRequest> seen = service.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].query, "q=a+b%26c");
  EXPECT_EQ(seen[4].path, "/v1/other");
  // Four of the five requests count, including the two with a query: the filter compares the path
  // alone.
  EXPECT_EQ(service.requests("GET", "/v1/me").size(), 4u);
}

// The server library's own parsing drops headers with an empty value and percent-decodes the others, which
// would hide exactly the headers a client must not add.
TEST(FakeHttpService, RecordsHeaderLinesExactlyAsSent) {
  FakeHttpService service;
  service.enqueue("POST", "/v1/x", FakeHttpResponse{201, {{"X-Reply", "r"}}, "done"});
  const std::string port = service.baseURL().substr(service.baseURL().rfind(':') + 1);
  // Uses a bare socket because the test needs odd spacing, name casing and repeated headers on the
  // wire exactly as written, with no client in between to tidy them.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string sent =
      "POST /v1/x?a=%20b&c HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Empty:\r\nx-lower:  Va%41lue \r\nX-Dup: 1\r\n"
      "Accept: */*\r\nX-Dup: 2\r\nContent-Length: 4\r\n\r\nbody";
  // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of a
  // SIGPIPE that would end the test program.
  ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  std::string reply;
  char chunk[1024];
  // Reads until the service closes the connection, since nothing here parses the reply's length;
  // the loop relies on that close to end.
  for (ssize_t count = 0; (count = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    reply.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(fd);

  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 201"));
  EXPECT_THAT(reply, HasSubstr("X-Reply: r\r\n"));
  EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\ndone"));
  const std::vector<RecordedHttpRequest> seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/x");
  EXPECT_EQ(seen[0].query, "a=%20b&c");
  EXPECT_EQ(seen[0].body, "body");
  // Blanks around a value are stripped ("  Va%41lue " is recorded as "Va%41lue"), but nothing is
  // decoded, names keep their case, and the two X-Dup lines stay separate and in their places.
  EXPECT_THAT(seen[0].headers, ElementsAre(HttpHeader{"Host", "127.0.0.1"}, HttpHeader{"X-Empty", ""},
                                           HttpHeader{"x-lower", "Va%41lue"}, HttpHeader{"X-Dup", "1"},
                                           HttpHeader{"Accept", "*/*"}, HttpHeader{"X-Dup", "2"},
                                           HttpHeader{"Content-Length", "4"}));
  EXPECT_THAT(seen[0].header("X-DUP"), Optional(std::string("1")));
}

// Front servers hold a request line and its line end in 8 KB; every fake service answers a longer one 414
// before its routes see it, and records it so that a test can tell which request it was.
TEST(FakeHttpService, RefusesARequestLineOver8KBWith414AndRecordsIt) {
  FakeHttpService service;
  service.handle("GET", "/search", [](const RecordedHttpRequest&) { return FakeHttpResponse::json("{}"); });
  CurlHttpClient client;
  // The parts of the request line that stay fixed, 23 characters. Padding the query with length -
  // 23 letters gives a line of the wanted size, 8167 letters for 8190.
  const std::string fixed = "GET /search?q= HTTP/1.1";
  for (const std::size_t length :
       {std::size_t{8190}, std::size_t{8191}, std::size_t{8192}, std::size_t{20000}}) {
    SCOPED_TRACE(length);
    const std::string query = "q=" + std::string(length - fixed.size(), 'a');
    HttpRequest sent;
    sent.url = service.baseURL() + "/search?" + query;
    const std::size_t before = service.requests().size();

    // The limit of 8192 bytes includes the two of the line end: 8190 + 2 just fits, 8191 + 2 does
    // not.
    EXPECT_EQ(client.send(sent, {}).status, length <= 8190 ? 200 : 414);
    const std::vector<RecordedHttpRequest> seen = service.requests();
    ASSERT_EQ(seen.size(), before + 1);
    // Even a refused request is recorded in full, and requestLine() leaves out the line end, so
    // its size equals the length chosen above.
    EXPECT_EQ(seen.back().requestLine().size(), length);
    EXPECT_EQ(seen.back().path, "/search");
    EXPECT_EQ(seen.back().query, query);
    EXPECT_EQ(seen.back().header("Host"), service.baseURL().substr(7));
  }
}

TEST(FakeHttpService, HeldReplyGoesOutOnlyWhenReleased) {
  FakeHttpService service;
  FakeHttpResponse held = FakeHttpResponse::json("{\"held\":true}");
  held.hold = true;
  service.enqueue("GET", "/held", held);
  service.enqueue("GET", "/held", FakeHttpResponse::json("{\"held\":false}"));
  CurlHttpClient client;
  HttpRequest sent;
  sent.url = service.baseURL() + "/held";
  auto first = std::async(std::launch::async, [&] { return client.send(sent, {}); });
  // Makes sure the first request has taken the held reply; otherwise the second send could take it
  // from the queue and block.
  ASSERT_TRUE(service.waitForRequests(1));

  // The second request is answered while the first still waits, so a held reply does not stall the
  // service for others.
  EXPECT_EQ(client.send(sent, {}).body, "{\"held\":false}");
  // Still pending after 50 milliseconds, which shows that the reply waits for the release and is
  // not merely slow.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  service.releaseHeldReplies();
  EXPECT_EQ(first.get().body, "{\"held\":true}");
}

TEST(FakeHttpService, DecodesQueryItemsInTheOrderSent) {
  // Filled in by hand: decoding depends only on the query text, so no service is needed.
  RecordedHttpRequest received;
  // Packs the edge cases together: "%3A" decodes to a colon, the empty item between "&&" is
  // skipped, "flag" without "=" gets an empty value, and "%zz", which is not valid hex, stays as
  // written.
  received.query = "type=track&q=isrc%3AUSRC1&&limit=1&flag&q=second&bad=%zz";

  using Item = std::pair<std::string, std::string>;
  EXPECT_THAT(received.queryItems(),
              ElementsAre(Item{"type", "track"}, Item{"q", "isrc:USRC1"}, Item{"limit", "1"},
                          Item{"flag", ""}, Item{"q", "second"}, Item{"bad", "%zz"}));
  // "q" occurs twice, and the first occurrence is the one returned.
  EXPECT_THAT(received.queryValue("q"), Optional(std::string("isrc:USRC1")));
  EXPECT_EQ(received.queryValue("missing"), std::nullopt);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
