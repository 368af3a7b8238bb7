// The parts of Transmission's RPC answers that a move reads, as pure
// functions of the answer's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "remote/remote_torrent.h"

namespace zarvel {

/// The "rpc-version" of a session-get answer. An answer that is not
/// Transmission's is kNotTheClient.
[[nodiscard]] Result<int> ParseRpcVersion(std::string_view answer);

/// The torrents of a torrent-get answer for the fields id, hashString,
/// name and trackers, in the answer's order.
[[nodiscard]] Result<std::vector<RemoteTorrent>> ParseTorrentList(std::string_view answer);

/// The ids of a torrent-get answer for the field id alone.
[[nodiscard]] Result<std::vector<int64_t>> ParseTorrentIds(std::string_view answer);

/// Ok when the answer's "result" is "success"; else its text.
[[nodiscard]] Status ParseRpcResult(std::string_view answer);

/// The "trackerList" text of a torrent-set (RPC 17 and later): one URL a
/// line, the tiers in ascending order, a blank line between two tiers.
[[nodiscard]] std::string MakeTrackerListText(const std::vector<RemoteTracker>& trackers);

}  // namespace zarvel
