// rTorrent's call sequence replayed through the client's SCGI seam: the
// version and the calls it has, the trust probe of the versions behind a
// front that may mark a connection untrusted, the listing (d.multicall2,
// then the trackers of many torrents in one system.multicall), and each
// move in one system.multicall (old trackers disabled, the new one
// inserted or enabled, the record of the move, the save), read back. The
// fake keeps the torrents as rTorrent does, by index and group, and writes
// its answers as rTorrent writes them, control bytes raw; a table of
// hostile answers follows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/client_run.h"
#include "remote/clients/rtorrent_client.h"
#include "remote/clients/rtorrent_moves.h"
#include "support/replayed_run.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::rtorrent_replay_test {
namespace {

using test::CountIn;
using test::kReplayNew;
using test::kReplayOld;
using Kind = XmlRpcValue::Kind;

const std::string kOther = "http://other.example/announce";

struct RtTracker {
  std::string url;
  int64_t group = 0;
  bool enabled = true;
  bool operator==(const RtTracker&) const = default;
};

struct RtTorrent {
  std::string hash;
  std::string name;
  std::vector<RtTracker> trackers;
  std::string record = {};  // the custom field of zarvel's moves
  int saves = 0;
};

struct RtorrentState {
  std::string version = "0.9.8";  // Debian 12's
  std::vector<RtTorrent> torrents;
  // Each request: its method, a system.multicall with its calls' methods.
  std::vector<std::string> requests;
  bool untrusted = false;                 // a front marks the connection untrusted
  bool ignores_enable = false;            // t.is_enabled.set answers, changes nothing
  bool one_result_short = false;          // the answer to a torrent's read misses a result
  std::map<std::string, int64_t> faults;  // by call: the fault it gets
};

// A value or a fault, as one call of rTorrent's ends.
struct Reply {
  XmlRpcValue value;
  int64_t fault = 0;
  std::string fault_text = {};
};

Reply Fault(int64_t code, std::string text) { return {XmlRpcValue::Int(0), code, std::move(text)}; }

XmlRpcValue Struct(std::vector<std::string> names, std::vector<XmlRpcValue> items) {
  XmlRpcValue value;
  value.kind = Kind::kStruct;
  value.names = std::move(names);
  value.items = std::move(items);
  return value;
}

// A methodResponse of `value`, written by the call writer: both hold their
// values in <params><param>.
std::string WriteResponse(const Reply& reply) {
  std::string xml = WriteXmlRpcCall("r", {reply.value});
  if (reply.fault != 0) {
    xml = WriteXmlRpcCall(
        "r", {Struct({"faultCode", "faultString"},
                     {XmlRpcValue::Int(reply.fault), XmlRpcValue::String(reply.fault_text)})});
    xml.replace(xml.find("<params><param>"), 15, "<fault>");
    xml.replace(xml.find("</param></params>"), 17, "</fault>");
  }
  xml.replace(xml.find("<methodCall><methodName>r</methodName>"), 38, "<methodResponse>");
  xml.replace(xml.find("</methodCall>"), 13, "</methodResponse>");
  return xml;
}

// The method and parameters of a methodCall, read by the response reader
// from the same call rewritten as a response that holds them in an array.
std::pair<std::string, std::vector<XmlRpcValue>> ReadCall(std::string_view xml) {
  const size_t name = xml.find("<methodName>") + 12;
  std::string method(xml.substr(name, xml.find("</methodName>") - name));
  const size_t params = xml.find("<params>") + 8;
  std::string values(xml.substr(params, xml.find("</params>") - params));
  for (const std::string tag : {"<param>", "</param>"}) {
    for (size_t at = values.find(tag); at != std::string::npos; at = values.find(tag))
      values.erase(at, tag.size());
  }
  Result<XmlRpcValue> read =
      ReadXmlRpcResponse("<methodResponse><params><param><value><array><data>" + values +
                         "</data></array></value></param></params></methodResponse>");
  EXPECT_TRUE(read.ok()) << read.error_text();
  return {method, read.ok() ? read.value().items : std::vector<XmlRpcValue>{}};
}

const std::vector<std::string> kMethods = {
    "system.client_version", "system.listMethods", "system.multicall",   "session.path",
    "d.multicall2",          "t.multicall",        "d.custom",           "d.custom.set",
    "t.is_enabled.set",      "d.tracker.insert",   "d.save_full_session"};

// Answers as rTorrent does (src/command_download.cc, command_tracker.cc,
// rpc/command_map.cc).
class FakeRtorrent {
 public:
  explicit FakeRtorrent(RtorrentState& state) : state_(state) {}

  Result<std::string> Exchange(std::string_view request) {
    // The netstring of the SCGI headers, then the body.
    const size_t colon = request.find(':');
    const size_t length = std::stoul(std::string(request.substr(0, colon)));
    auto [method, params] = ReadCall(request.substr(colon + 1 + length + 1));
    std::string noted = method;
    if (method == "system.multicall") {
      noted += "(";
      for (const XmlRpcValue& call : params[0].items)
        noted += call.Member("methodName")->text + (&call == &params[0].items.back() ? "" : ",");
      noted += ")";
    }
    state_.requests.push_back(noted);
    return "Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n" +
           WriteResponse(Dispatch(method, params));
  }

 private:
  RtTorrent* Find(const std::string& hash) {
    for (RtTorrent& torrent : state_.torrents) {
      if (torrent.hash == hash) return &torrent;
    }
    return nullptr;
  }

  Reply Dispatch(const std::string& method, const std::vector<XmlRpcValue>& params) {
    if (method == "system.client_version") return {XmlRpcValue::String(state_.version)};
    if (method == "system.listMethods") {
      std::vector<XmlRpcValue> names;
      names.reserve(kMethods.size());
      for (const std::string& name : kMethods) names.push_back(XmlRpcValue::String(name));
      return {XmlRpcValue::Array(names)};
    }
    if (method == "session.path") return {XmlRpcValue::String("")};
    if (method == "system.multicall") return Multicall(params[0].items);
    if (method == "d.multicall2") {
      std::vector<XmlRpcValue> rows;
      for (const RtTorrent& torrent : state_.torrents) {
        rows.push_back(XmlRpcValue::Array({XmlRpcValue::String(torrent.hash),
                                           XmlRpcValue::String(torrent.name),
                                           XmlRpcValue::String(torrent.record)}));
      }
      return {XmlRpcValue::Array(rows)};
    }
    if (const auto fault = state_.faults.find(method); fault != state_.faults.end())
      return Fault(fault->second, "Could not add tracker.");
    // Refused before the target is looked at (CommandMap::call_command).
    if (state_.untrusted && (method == "d.tracker.insert" || method == "d.custom.set"))
      return Fault(kRtorrentRefusedFault, "Command not allowed on an untrusted connection.");
    const std::string target = params.empty() ? "" : params[0].text;
    RtTorrent* torrent = Find(target.substr(0, target.find(':')));
    if (torrent == nullptr) return Fault(-501, "Could not find info-hash.");
    return OnTorrent(method, *torrent, target, params);
  }

  Reply OnTorrent(const std::string& method, RtTorrent& torrent, const std::string& target,
                  const std::vector<XmlRpcValue>& params) {
    if (method == "t.multicall") {
      std::vector<XmlRpcValue> rows;
      for (const RtTracker& tracker : torrent.trackers) {
        rows.push_back(
            XmlRpcValue::Array({XmlRpcValue::String(tracker.url), XmlRpcValue::Int(tracker.group),
                                XmlRpcValue::Int(tracker.enabled ? 1 : 0)}));
      }
      return {XmlRpcValue::Array(rows)};
    }
    if (method == "d.custom") return {XmlRpcValue::String(torrent.record)};
    if (method == "d.custom.set") {
      torrent.record = params[2].text;
    } else if (method == "t.is_enabled.set") {
      const size_t index = std::stoul(target.substr(target.find(":t") + 2));
      if (index >= torrent.trackers.size()) return Fault(-501, "Could not find tracker.");
      if (!state_.ignores_enable) torrent.trackers[index].enabled = params[1].number != 0;
    } else if (method == "d.tracker.insert") {
      // After the last tracker of the group or a lower one.
      const int64_t group = params[1].number;
      auto at = torrent.trackers.begin();
      while (at != torrent.trackers.end() && at->group <= group) ++at;
      torrent.trackers.insert(at, {params[2].text, group, true});
    } else if (method == "d.save_full_session") {
      ++torrent.saves;
    }
    return {XmlRpcValue::Int(0)};
  }

  Reply Multicall(const std::vector<XmlRpcValue>& calls) {
    std::vector<XmlRpcValue> entries;
    for (const XmlRpcValue& call : calls) {
      const Reply reply = Dispatch(call.Member("methodName")->text, call.Member("params")->items);
      entries.push_back(reply.fault == 0 ? XmlRpcValue::Array({reply.value})
                                         : Struct({"faultCode", "faultString"},
                                                  {XmlRpcValue::Int(reply.fault),
                                                   XmlRpcValue::String(reply.fault_text)}));
    }
    if (state_.one_result_short && calls.size() == 2 &&
        calls[1].Member("methodName")->text == "d.custom")
      entries.pop_back();
    return {XmlRpcValue::Array(entries)};
  }

  RtorrentState& state_;
};

std::string Hash(char c) {
  std::string hash(40, c);
  return hash;
}

// A: the old tracker alone; B: beside another in group 1; C: another
// tracker only; D: the old one enabled, the new one there but disabled.
void AddTorrents(RtorrentState& state) {
  state.torrents = {
      {Hash('A'), "a", {{kReplayOld, 0}}},
      {Hash('B'), "b", {{kReplayOld, 0}, {kOther, 1}}},
      {Hash('C'), "c", {{kOther, 0}}},
      {Hash('D'), "d", {{kReplayOld, 0}, {kReplayNew, 1, false}}},
  };
}

test::ReplayedRun RunMove(RtorrentState& state) {
  ClientAddress address;
  address.kind = ClientKind::kRtorrent;
  address.transport = Transport::kScgiTcp;
  address.host = "rtorrent.invalid";
  address.port = 5000;
  auto fake = std::make_shared<FakeRtorrent>(state);
  RtorrentClient client(address, nullptr,
                        [fake](std::string_view request) { return fake->Exchange(request); });
  return test::RunReplayedMove(client);
}

std::vector<RtTracker> Trackers(const RtorrentState& state, char torrent) {
  for (const RtTorrent& one : state.torrents) {
    if (one.hash == Hash(torrent)) return one.trackers;
  }
  return {};
}

TEST(RtorrentReplay, MovesEachTorrentInOneMulticallAndReadsItBack) {
  const std::string read = "system.multicall(t.multicall,d.custom)";
  const std::string insert =
      "system.multicall(t.is_enabled.set,d.tracker.insert,d.custom.set,d.save_full_session)";
  const std::vector<std::string> start = {"system.client_version", "system.listMethods",
                                          "session.path"};
  const std::vector<std::string> listing_and_moves = {
      "d.multicall2", "system.multicall(t.multicall,t.multicall,t.multicall,t.multicall)", read,
      insert, read, read, insert, read,
      // D holds the new tracker: the old one disabled, the new one enabled.
      read, "system.multicall(t.is_enabled.set,t.is_enabled.set,d.custom.set,d.save_full_session)",
      read};
  const struct {
    const char* version;
    std::vector<std::string> probe;  // between session.path and the listing
  } cases[] = {
      {"0.9.8", {}},
      {"0.16.9", {"system.multicall(d.tracker.insert,d.custom.set)"}},
  };
  for (const auto& c : cases) {
    RtorrentState state;
    state.version = c.version;
    AddTorrents(state);
    const test::ReplayedRun run = RunMove(state);
    EXPECT_EQ(run.status, 0) << c.version << "\n" << run.err;
    std::vector<std::string> expected = start;
    expected.insert(expected.end(), c.probe.begin(), c.probe.end());
    expected.insert(expected.end(), listing_and_moves.begin(), listing_and_moves.end());
    EXPECT_EQ(state.requests, expected) << c.version;
    using T = std::vector<RtTracker>;
    EXPECT_EQ(Trackers(state, 'A'), (T{{kReplayOld, 0, false}, {kReplayNew, 0}})) << c.version;
    EXPECT_EQ(Trackers(state, 'B'), (T{{kReplayOld, 0, false}, {kReplayNew, 0}, {kOther, 1}}))
        << c.version;
    EXPECT_EQ(Trackers(state, 'C'), (T{{kOther, 0}})) << c.version;
    EXPECT_EQ(Trackers(state, 'D'), (T{{kReplayOld, 0, false}, {kReplayNew, 1}})) << c.version;
    for (const RtTorrent& torrent : state.torrents) {
      const bool moved = torrent.hash != Hash('C');
      EXPECT_EQ(torrent.saves, moved ? 1 : 0) << torrent.name;
      EXPECT_EQ(torrent.record.empty(), !moved) << torrent.name;
    }
    EXPECT_EQ(CountIn(run.err, "successfully moved torrent"), 3) << run.err;
  }
}

TEST(RtorrentReplay, HostileAndFailingAnswers) {
  const struct {
    const char* name;
    void (*set_up)(RtorrentState&);
    int status;
    std::string line;  // a line the run prints
    int moved;         // torrents whose old tracker ends disabled
  } cases[] = {
      // A and B are put back; D, which needs no insert, moves.
      {"d.tracker.insert fails", [](RtorrentState& s) { s.faults["d.tracker.insert"] = -503; },
       kExitSomeFailed,
       "fault -503: Could not add tracker.; its trackers were put back as they were", 1},
      {"t.is_enabled.set changes nothing", [](RtorrentState& s) { s.ignores_enable = true; },
       kExitSomeFailed, "the client still lists the old tracker " + kReplayOld, 0},
      {"a front marks the connection untrusted",
       [](RtorrentState& s) {
         s.version = "0.16.9";
         s.untrusted = true;
       },
       kExitSomeFailed, "the connection is marked untrusted (UNTRUSTED_CONNECTION=1)", 0},
      // The read before each move: nothing is changed.
      {"a system.multicall answer one result short",
       [](RtorrentState& s) { s.one_result_short = true; }, kExitSomeFailed,
       "rTorrent's answer to system.multicall has not one result a call", 0},
      {"a torrent row of another shape",
       [](RtorrentState& s) {
         s.torrents.push_back({"not-a-hash", "e", {{kReplayOld, 0}}});
       },
       0, "torrent 5 of rTorrent's list is skipped: its info hash is not 40 hex digits", 3},
      // rTorrent writes ESC and BEL raw into its XML: read, and shown escaped.
      {"control bytes in a name",
       [](RtorrentState& s) { s.torrents[0].name = "a\x1b]0;title\x07\r"; }, 0,
       "successfully moved torrent: a\\x1b]0;title\\a\\r (", 3},
  };
  for (const auto& c : cases) {
    RtorrentState state;
    AddTorrents(state);
    c.set_up(state);
    const test::ReplayedRun run = RunMove(state);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.find_first_of("\x1b\x07"), std::string::npos) << c.name;
    int moved = 0;
    for (const RtTorrent& torrent : state.torrents)
      moved += !torrent.trackers.empty() && torrent.trackers[0].url == kReplayOld &&
                       !torrent.trackers[0].enabled
                   ? 1
                   : 0;
    EXPECT_EQ(moved, c.moved) << c.name;
  }
}

}  // namespace
}  // namespace zarvel::rtorrent_replay_test
