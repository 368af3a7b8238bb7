// Transmission's RPC answers: any bytes are read or refused, never a crash.
// The first input byte picks the answer's kind; what reads as a torrent list
// keeps its trackers' ids usable as numbers (the moves pass them back).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/transmission_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      zarvel::Result<std::vector<zarvel::RemoteTorrent>> list = zarvel::ParseTorrentList(answer);
      if (!list.ok()) break;
      for (const zarvel::RemoteTorrent& torrent : list.value()) {
        for (const zarvel::RemoteTracker& tracker : torrent.trackers) {
          if (tracker.handle.empty() || tracker.handle.size() > 20) std::abort();
        }
        (void)zarvel::MakeTrackerListText(torrent.trackers);
      }
      break;
    }
    case 1: (void)zarvel::ParseRpcVersion(answer); break;
    case 2: (void)zarvel::ParseTorrentIds(answer); break;
    default: (void)zarvel::ParseRpcResult(answer); break;
  }
  return 0;
}
