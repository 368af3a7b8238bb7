#include "remote/net/http_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/file_handle.h"

namespace zarvel {
namespace {

// A TCP port on 127.0.0.1 that answers every connection with `answer`
// and closes it, for the one connection a test makes.
class OneAnswerServer {
 public:
  explicit OneAnswerServer(std::string answer) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(socket_.get(), 1), 0);
    EXPECT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answer = std::move(answer)] {
      FileHandle client(::accept(socket_.get(), nullptr, nullptr));
      char request[4096];
      const ssize_t got = ::read(client.get(), request, sizeof request);
      if (got > 0) request_.assign(request, static_cast<size_t>(got));
      (void)::write(client.get(), answer.data(), answer.size());
    });
  }
  ~OneAnswerServer() {
    if (thread_.joinable()) thread_.join();
  }
  OneAnswerServer(const OneAnswerServer&) = delete;
  OneAnswerServer& operator=(const OneAnswerServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  /// The request it read, once its one connection is over.
  const std::string& Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  FileHandle socket_;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

HttpRequest Get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

TEST(HttpSession, TellsAServerThatIsNotHttpFromNoServer) {
  struct Case {
    std::string answer;
    StatusCode code;
  };
  for (const Case& c : {Case{"\x01garbage\xff nonsense\r\n\r\n", StatusCode::kNotTheClient},
                        Case{"", StatusCode::kNotTheClient},
                        Case{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", StatusCode::kOk}}) {
    SCOPED_TRACE(c.answer);
    OneAnswerServer server(c.answer);
    HttpSession session;
    Result<HttpResponse> response = session.Send(Get(server.url()));
    EXPECT_EQ(response.status().code(), c.code) << response.status().text();
  }
  // A port bound but not listening refuses the connection.
  FileHandle bound(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  HttpSession session;
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  EXPECT_EQ(session.Send(Get(url)).status().code(), StatusCode::kUnreachable);
}

// A redirect is named with its target, never followed, and shows no password
// the target may hold; an answer over the bound says it is too large.
TEST(HttpSession, SaysWhatARedirectOrAnOversizedAnswerIs) {
  struct Case {
    std::string answer;
    std::string text;
  };
  const std::string redirect = "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\nLocation: ";
  const Case cases[] = {
      {redirect + "https://u:pa/ss@example.net:8443/api?x=1\r\n\r\n",
       "the client answered with a redirect (HTTP 301) to https://***@example.net:8443/api?x=1, "
       "which zarvel does not follow"},
      {redirect + "/login?pw=s%20cret&p2=s cret\r\n\r\n",
       "the client answered with a redirect (HTTP 301) to /login?pw=***&p2=***, which zarvel "
       "does not follow"},
      {"HTTP/1.1 307 Temporary Redirect\r\nContent-Length: 0\r\n\r\n",
       "the client answered with a redirect (HTTP 307), which zarvel does not follow"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'x'),
       "the answer is larger than 1 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 80));
    OneAnswerServer server(c.answer);
    HttpSession session;
    HttpRequest request = Get(server.url());
    request.user = "u";
    request.password = "s cret";
    request.max_body = 1000;
    Result<HttpResponse> response = session.Send(request);
    EXPECT_EQ(response.status().code(), StatusCode::kNotTheClient);
    EXPECT_EQ(response.status().text(), c.text);
  }
}

// The environment's proxy, as libcurl takes it, never for this machine.
// A client on this machine is asked for its answers as they are:
// compressing them costs it more than the bytes would.
TEST(HttpSession, AsksThisMachineForNoCompression) {
  OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  HttpSession session;
  Result<HttpResponse> response = session.Send(Get(server.url()));
  ASSERT_TRUE(response.ok()) << response.status().text();
  EXPECT_EQ(response.value().body, "ok");
  EXPECT_EQ(server.Request().find("Accept-Encoding"), std::string::npos) << server.Request();
}

TEST(HttpSession, KeepsLoopbackAddressesOffTheProxy) {
  ProxyEnvironment env;
  env.http_proxy = "http://proxy.example:3128";
  env.no_proxy = "intra.example, .corp.example";
  struct Case {
    std::string host;
    bool through;
  };
  for (const Case& c :
       {Case{"127.0.0.1", false}, Case{"127.8.9.1", false}, Case{"::1", false},
        Case{"localhost", false}, Case{"LOCALHOST", false}, Case{"seedbox.example", true},
        Case{"intra.example", false}, Case{"a.intra.example", false}, Case{"xintra.example", true},
        Case{"box.corp.example", false}, Case{"corp.example", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(GoesThroughHttpProxy(c.host, env), c.through);
  }
  EXPECT_FALSE(GoesThroughHttpProxy("seedbox.example", ProxyEnvironment{}));
  env.no_proxy = "*";
  EXPECT_FALSE(GoesThroughHttpProxy("seedbox.example", env));
  EXPECT_EQ(NoProxyList(env), "127.0.0.0/8,::1,localhost,*");

  // libcurl itself: with a proxy that does not exist, 127.0.0.1 is still
  // reached directly.
  ASSERT_EQ(setenv("http_proxy", "http://127.0.0.1:9", 1), 0);
  ASSERT_EQ(setenv("no_proxy", "other.example", 1), 0);
  {
    OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    HttpSession session;
    Result<HttpResponse> response = session.Send(Get(server.url()));
    EXPECT_TRUE(response.ok()) << response.status().text();
  }
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

// Another host goes through http_proxy as libcurl takes it from the
// environment, and a line says that the credentials cross it in plain HTTP.
TEST(HttpSession, WarnsWhenCredentialsCrossAProxyInPlainHttp) {
  OneAnswerServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::string proxy_url = proxy.url();
  ASSERT_EQ(setenv("http_proxy", proxy_url.c_str(), 1), 0);
  testing::internal::CaptureStderr();
  {
    HttpSession session;
    HttpRequest request = Get("http://seedbox.example:9091/transmission/rpc");
    request.user = "u";
    request.password = "p";
    Result<HttpResponse> response = session.Send(request);
    EXPECT_TRUE(response.ok()) << response.status().text();
    if (response.ok()) {
      EXPECT_EQ(response.value().body, "ok");
    }
  }
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("http_proxy");
  EXPECT_NE(said.find("warning: the credentials for seedbox.example go in plain HTTP through the "
                      "proxy"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace zarvel
