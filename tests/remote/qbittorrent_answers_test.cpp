#include "remote/qbittorrent_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvel::qbittorrent {
namespace {

struct LoginCase {
  long status;  // NOLINT(google-runtime-int): libcurl's type
  std::string body;
  StatusCode want;
};

TEST(QbittorrentAnswers, LoginAnswers) {
  const LoginCase cases[] = {
      {200, "Ok.", StatusCode::kOk},
      {200, "Ok.\n", StatusCode::kOk},
      {200, "Fails.", StatusCode::kLoginRefused},
      {401, "Fails.", StatusCode::kLoginRefused},
      {403, "Your IP address has been banned after too many failed authentication attempts.",
       StatusCode::kLoginRefused},
      {403, "Forbidden", StatusCode::kLoginRefused},
      {404, "Not Found", StatusCode::kNotTheClient},
      {501, "<html>Unsupported method ('POST')</html>", StatusCode::kNotTheClient},
      {200, "<!DOCTYPE html><html>Ok.</html>", StatusCode::kNotTheClient},
      {401, "Unauthorized", StatusCode::kNotTheClient},
      {500, "Ok.", StatusCode::kNotTheClient},
  };
  for (const LoginCase& c : cases) {
    EXPECT_EQ(ReadLoginAnswer(c.status, c.body).code(), c.want) << c.status << " " << c.body;
  }
  EXPECT_NE(ReadLoginAnswer(403, "banned").text().find("banned"), std::string::npos);
}

TEST(QbittorrentAnswers, LoginTextNeverShowsTheAnswer) {
  // A server that is not the client may echo the login form back.
  const std::string echoed = "username=admin&password=s3cret";
  for (const long status : {200L, 400L, 403L, 500L}) {  // NOLINT(google-runtime-int)
    EXPECT_EQ(ReadLoginAnswer(status, echoed).text().find("s3cret"), std::string::npos) << status;
  }
}

TEST(QbittorrentAnswers, WebApiVersions) {
  struct Case {
    std::string body;
    bool ok;
    WebApiVersion want;
  };
  const Case cases[] = {
      {"2.8.19", true, {2, 8, 19}},
      {"2.13.0\n", true, {2, 13, 0}},
      {"2.2", true, {2, 2, 0}},
      {"3", true, {3, 0, 0}},
      {"", false, {}},
      {"2.", false, {}},
      {".2", false, {}},
      {"2..1", false, {}},
      {"2.8.19.1", false, {}},
      {"v4.5.2", false, {}},
      {"2.-1.0", false, {}},
      {"2.8.9999999", false, {}},
      {"<html>2.8</html>", false, {}},
  };
  for (const Case& c : cases) {
    Result<WebApiVersion> version = ParseWebApiVersion(c.body);
    ASSERT_EQ(version.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(version.value(), c.want) << c.body;
    } else {
      EXPECT_EQ(version.status().code(), StatusCode::kNotTheClient) << c.body;
    }
  }
}

TEST(QbittorrentAnswers, CallsByVersionCompareNumbers) {
  // As text, "2.8" sorts after "2.13".
  EXPECT_EQ(EditTrackerUrlKey({2, 8, 19}), "origUrl");
  EXPECT_EQ(EditTrackerUrlKey({2, 12, 99}), "origUrl");
  EXPECT_EQ(EditTrackerUrlKey({2, 13, 0}), "url");
  EXPECT_EQ(EditTrackerUrlKey({3, 0, 0}), "url");
  EXPECT_FALSE(HasTrackerCalls({2, 1, 1}));
  EXPECT_TRUE(HasTrackerCalls({2, 2, 0}));
  EXPECT_TRUE(HasTrackerCalls({2, 10, 0}));
}

TEST(QbittorrentAnswers, TorrentList) {
  Result<std::vector<RemoteTorrent>> listed = ParseTorrentList(
      R"([{"hash":"A03506C637EBD7B91495F099EE17EB01959FCAC9","name":"old-http","state":"stalledUP"},)"
      R"( {"hash":"0123456789abcdef0123456789abcdef01234567","name":"","tracker":""}])");
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  ASSERT_EQ(listed.value().size(), 2U);
  EXPECT_EQ(listed.value()[0].info_hash, "a03506c637ebd7b91495f099ee17eb01959fcac9");
  EXPECT_EQ(listed.value()[0].handle, listed.value()[0].info_hash);
  EXPECT_EQ(listed.value()[0].name, "old-http");
  EXPECT_TRUE(listed.value()[0].trackers.empty());
  EXPECT_EQ(listed.value()[1].name, "");
  ASSERT_TRUE(ParseTorrentList("[]").ok());
  EXPECT_TRUE(ParseTorrentList("[]").value().empty());
}

TEST(QbittorrentAnswers, TrackerList) {
  Result<std::vector<RemoteTracker>> trackers =
      ParseTrackerList(R"([{"msg":"","status":0,"tier":-1,"url":"** [DHT] **"},)"
                       R"( {"status":0,"tier":-1,"url":"** [PeX] **"},)"
                       R"( {"status":0,"tier":"","url":"** [LSD] **"},)"
                       R"( {"status":4,"tier":0,"url":"http://t.example/a?passkey=old"},)"
                       R"( {"status":0,"tier":1,"url":"udp://off.example:80"},)"
                       R"( {"tier":"2","url":"https://n.example/a"},)"
                       R"( {"status":1,"tier":-1,"url":"http://not-a-tracker.example/"}])");
  ASSERT_TRUE(trackers.ok()) << trackers.error_text();
  ASSERT_EQ(trackers.value().size(), 3U);
  EXPECT_EQ(trackers.value()[0].url, "http://t.example/a?passkey=old");
  EXPECT_EQ(trackers.value()[0].tier, 0);
  EXPECT_TRUE(trackers.value()[0].enabled);
  EXPECT_EQ(trackers.value()[1].url, "udp://off.example:80");
  EXPECT_FALSE(trackers.value()[1].enabled);
  EXPECT_EQ(trackers.value()[2].tier, 2);
  EXPECT_TRUE(trackers.value()[2].enabled);
}

TEST(QbittorrentAnswers, RefusesAnswersOfAnotherShape) {
  const std::string bad_torrent_lists[] = {
      "",
      "Forbidden",
      "<!DOCTYPE html>",
      "[{\"hash\":\"ab\"",  // cut short
      "{\"hash\":\"ab\",\"name\":\"x\"}",
      "[1]",
      "[{\"name\":\"x\"}]",
      "[{\"hash\":12,\"name\":\"x\"}]",
      "[{\"hash\":\"\",\"name\":\"x\"}]",
      "[{\"hash\":\"xyz\",\"name\":\"x\"}]",
      "[{\"hash\":\"ab\",\"name\":null}]",
      "[{\"hash\":\"ab\",\"name\":[\"x\"]}]",
  };
  for (const std::string& body : bad_torrent_lists) {
    Result<std::vector<RemoteTorrent>> listed = ParseTorrentList(body);
    ASSERT_FALSE(listed.ok()) << body;
    EXPECT_EQ(listed.status().code(), StatusCode::kNotTheClient) << body;
  }
  const std::string bad_tracker_lists[] = {
      "",
      "null",
      "{}",
      "[\"http://t.example/a\"]",
      "[{\"tier\":0}]",
      "[{\"tier\":0,\"url\":7}]",
      "[{\"url\":\"http://t.example/a\"}]",
      "[{\"tier\":1.5,\"url\":\"http://t.example/a\"}]",
      "[{\"tier\":\"one\",\"url\":\"http://t.example/a\"}]",
      "[{\"tier\":-2,\"url\":\"http://t.example/a\"}]",
      "[{\"tier\":4294967296,\"url\":\"http://t.example/a\"}]",
      "[{\"tier\":18446744073709551615,\"url\":\"http://t.example/a\"}]",
      "[{\"tier\":0,\"url\":\"http://t.example/a\",\"status\":\"working\"}]",
      "[{\"tier\":0,\"url\":\"http://t.example/a\",\"status\":-1}]",
  };
  for (const std::string& body : bad_tracker_lists) {
    Result<std::vector<RemoteTracker>> trackers = ParseTrackerList(body);
    ASSERT_FALSE(trackers.ok()) << body;
    EXPECT_EQ(trackers.status().code(), StatusCode::kNotTheClient) << body;
  }
}

TEST(QbittorrentAnswers, EditAnswers) {
  struct Case {
    long status;  // NOLINT(google-runtime-int): libcurl's type
    std::string body;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {200, "", true, ""},
      {204, "", true, ""},
      {409, "Tracker not found", false,
       "qBittorrent refused the change: Tracker not found (HTTP 409)"},
      {409, "New tracker URL already exists", false,
       "qBittorrent refused the change: New tracker URL already exists (HTTP 409)"},
      {404, "Not Found", false, "the torrent is no longer in qBittorrent (HTTP 404)"},
      {403, "Forbidden", false, "qBittorrent no longer accepts the login (HTTP 403)"},
      {400, "Bad Request", false,
       "qBittorrent found the request's parameters wrong: Bad Request (HTTP 400)"},
      {500, std::string(300, 'x'), false, "qBittorrent did not make the change (HTTP 500)"},
      {502, "bad\x01gateway", false, "qBittorrent did not make the change (HTTP 502)"},
  };
  for (const Case& c : cases) {
    Status read = ReadEditAnswer(c.status, c.body);
    EXPECT_EQ(read.ok(), c.ok) << c.status;
    EXPECT_EQ(read.text(), c.text) << c.status;
  }
}

}  // namespace
}  // namespace zarvel::qbittorrent
