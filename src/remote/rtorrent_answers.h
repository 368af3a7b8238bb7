// What rTorrent's answers to the listing calls hold, read from their value
// trees. Pure functions: any answer can be fed to them, and one that is not
// of the expected shape is refused with what is wrong.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "remote/remote_torrent.h"
#include "remote/xmlrpc.h"

namespace zarvel {

/// One torrent of d.multicall2 "" main d.hash= d.name= d.custom=KEY.
struct RtorrentRow {
  std::string hash;  // as rTorrent writes it: 40 hex digits, upper case
  std::string name;
  std::string moves;  // the custom field KEY, empty when unset
};

/// The rows of that call: an array of arrays of three strings, the first
/// one 40 hex digits.
[[nodiscard]] Result<std::vector<RtorrentRow>> ReadTorrentRows(const XmlRpcValue& answer);

/// The trackers of t.multicall HASH "" t.url= t.group= t.is_enabled=, in
/// rTorrent's order: the group is the tier, the index in that order the
/// handle (a tracker's target is "HASH:tINDEX").
[[nodiscard]] Result<std::vector<RemoteTracker>> ReadTrackerRows(const XmlRpcValue& answer);

}  // namespace zarvel
