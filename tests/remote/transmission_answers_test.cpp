#include "remote/transmission_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvel {
namespace {

TEST(TransmissionAnswers, ReadsTheTorrentsAndTheirTrackers) {
  Result<std::vector<RemoteTorrent>> list = ParseTorrentList(
      R"({"arguments":{"torrents":[{"id":3,"hashString":"ab12","name":"n\u00e9",)"
      R"("trackers":[{"announce":"http://a/x","id":0,"tier":0,"scrape":""},)"
      R"({"announce":"http://b/x","id":5,"tier":1}]},)"
      R"({"id":4,"hashString":"cd","name":"bare","trackers":[]}]},"result":"success"})");
  ASSERT_TRUE(list.ok()) << list.error_text();
  ASSERT_EQ(list.value().size(), 2U);
  const RemoteTorrent& first = list.value()[0];
  EXPECT_EQ(first.handle, "3");
  EXPECT_EQ(first.name, "n\xC3\xA9");
  ASSERT_EQ(first.trackers.size(), 2U);
  EXPECT_EQ(first.trackers[1].url, "http://b/x");
  EXPECT_EQ(first.trackers[1].tier, 1);
  EXPECT_EQ(first.trackers[1].handle, "5");
  Result<int> version =
      ParseRpcVersion(R"({"arguments":{"rpc-version":16,"version":"3.00"},"result":"success"})");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version.value(), 16);
}

TEST(TransmissionAnswers, RefusesWhatIsNotTransmissions) {
  for (const char* answer : {
           "",
           "<html>",
           "[]",
           "{}",
           R"({"result":"success"})",
           R"({"result":"success","arguments":{"torrents":{}}})",
           R"({"result":"success","arguments":{"torrents":[{"id":"1"}]}})",
           R"({"result":"success","arguments":{"torrents":[{"id":1,"hashString":"a","name":"b",)"
           R"("trackers":[{"announce":1,"id":0,"tier":0}]}]}})",
           R"({"result":"success","arguments":{"torrents":[{"id":1,"hashString":"a","name":"b",)"
           R"("trackers":[{"announce":"u","id":0,"tier":99999999999}]}]}})",
       }) {
    SCOPED_TRACE(answer);
    Result<std::vector<RemoteTorrent>> list = ParseTorrentList(answer);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.status().code(), StatusCode::kNotTheClient);
  }
  EXPECT_FALSE(ParseRpcVersion(R"({"result":"success","arguments":{"rpc-version":"17"}})").ok());
  // A refusal of the daemon's own is its text, not a wrong client.
  Status refused = ParseRpcResult(R"({"result":"invalid or corrupt torrent file","arguments":{}})");
  EXPECT_EQ(refused.code(), StatusCode::kFailed);
  EXPECT_NE(refused.text().find("invalid or corrupt torrent file"), std::string::npos);
}

TEST(TransmissionAnswers, TrackerListTextSeparatesTiers) {
  const std::vector<RemoteTracker> trackers = {
      {"http://a", 2, true, {}}, {"http://b", 0, true, {}}, {"http://c", 2, true, {}}};
  EXPECT_EQ(MakeTrackerListText(trackers), "http://b\n\nhttp://a\nhttp://c\n");
}

}  // namespace
}  // namespace zarvel
