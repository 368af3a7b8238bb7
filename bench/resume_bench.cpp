// The resume data editors on records shaped like the clients' own: a
// qBittorrent .fastresume with its piece map and peers, Deluge's
// torrents.fastresume and torrents.state for 1,000 torrents, and an
// rTorrent .libtorrent_resume. Bytes per second are of the input.
#include <benchmark/benchmark.h>

#include <string>

using namespace std::string_literals;

#include "resume/session_file.h"

namespace zarvel {
namespace {

const TrackerMove kMove{"t.example/announce", "https://new.example/announce?passkey=0123"};

std::string S(const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes; }

// Some 6 KB, as a torrent of 4,000 pieces has.
std::string Fastresume() {
  return "d11:active_timei86400e10:added_timei1700000000e14:completed_timei1700003600e"
         "13:file_priorityli1ei1ee9:info-hash" +
         S(std::string(20, 'h')) + "5:peers" + S(std::string(600, 'p')) + "6:pieces" +
         S(std::string(4000, '\x01')) + "9:save_path" + S("/srv/downloads") + "8:trackersll" +
         S("http://t.example/announce") + "el" + S("udp://other.example:80") +
         "ee8:url-listle7:versioni2ee";
}

void RunMove(benchmark::State& state, SessionFile kind, const std::string& input) {
  for (auto _ : state) {
    Result<MovedBytes> moved = MoveResumeTrackers(kind, input, kMove);
    if (!moved.ok() || !moved.value().matched) {
      state.SkipWithError(moved.ok() ? "no match" : moved.error_text().c_str());
      break;
    }
    benchmark::DoNotOptimize(moved);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_MoveFastresume(benchmark::State& state) {
  RunMove(state, SessionFile::kFastresume, Fastresume());
}
BENCHMARK(BM_MoveFastresume);

void BM_MoveDelugeFastresume1000(benchmark::State& state) {
  std::string input = "d";
  for (int i = 0; i < 1000; ++i) {
    std::string id = std::to_string(1000000 + i);
    input += S(id + std::string(40 - id.size(), 'a')) + S(Fastresume());
  }
  RunMove(state, SessionFile::kDelugeFastresume, input + "e");
}
BENCHMARK(BM_MoveDelugeFastresume1000);

// Protocol 2, shaped as Deluge writes its states: per torrent a dictionary
// of texts, numbers and a list of tracker dictionaries.
void BM_MoveDelugeState1000(benchmark::State& state) {
  auto text = [](const std::string& t) {
    std::string op = "X";
    for (int shift = 0; shift < 32; shift += 8) op.push_back(static_cast<char>(t.size() >> shift));
    return op + t;
  };
  std::string input = "\x80\x02]q\x00("s;
  for (int i = 0; i < 1000; ++i) {
    input += "}q\x01(" + text("torrent_id") + text(std::string(40, 'a')) + text("save_path") +
             text("/srv/downloads") + text("max_connections") + "J\xff\xff\xff\xff" +
             text("trackers") + "]q\x02(}q\x03(" + text("url") + text("http://t.example/announce") +
             text("tier") + "K\x00u}q\x04("s + text("url") + text("udp://other.example:80") +
             text("tier") + "K\x01ueu";
  }
  input += "e.";
  RunMove(state, SessionFile::kDelugeState, input);
}
BENCHMARK(BM_MoveDelugeState1000);

void BM_MoveRtorrentResume(benchmark::State& state) {
  std::string settings = "d7:enabledi1e13:extra_trackeri0e5:groupi0ee";
  std::string input = "d8:bitfield" + S(std::string(500, '\xff')) + "5:filesld8:priorityi1eee" +
                      "8:trackersd" + S("dht://") + settings + S("http://t.example/announce") +
                      settings + S("udp://other.example:80") + settings + "ee";
  RunMove(state, SessionFile::kRtorrentResume, input);
}
BENCHMARK(BM_MoveRtorrentResume);

}  // namespace
}  // namespace zarvel
