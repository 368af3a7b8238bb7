// The answers of qBittorrent's Web API (v2), read into our own types. Each
// reader takes the answer's status and text as they came and never trusts
// their shape: anything else is a Status that says what was wrong.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "remote/remote_torrent.h"

namespace zarvel::qbittorrent {

/// The Web API's own version ("2.8.19"), apart from the program's.
struct WebApiVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  // clang-tidy takes the 0 the generated comparison is checked against for a null pointer.
  auto operator<=>(const WebApiVersion&) const = default;  // NOLINT(modernize-use-nullptr)
};

/// The answer of /api/v2/auth/login: "Ok." logs in; "Fails." and a ban
/// (403) are kLoginRefused; anything else is kNotTheClient.
[[nodiscard]] Status ReadLoginAnswer(long status,  // NOLINT(google-runtime-int): libcurl's type
                                     std::string_view body);

/// The answer of /api/v2/app/webapiVersion: one to three numbers with dots.
[[nodiscard]] Result<WebApiVersion> ParseWebApiVersion(std::string_view body);

/// True when the version has the tracker calls: editTracker and
/// removeTrackers came with 2.2.
[[nodiscard]] bool HasTrackerCalls(const WebApiVersion& version);

/// The name editTracker gives the URL to replace: "origUrl" before 2.13,
/// "url" from it.
[[nodiscard]] std::string_view EditTrackerUrlKey(const WebApiVersion& version);

/// The answer of /api/v2/torrents/info: each torrent's hash (lower-cased,
/// also its handle) and name; the trackers are left empty.
[[nodiscard]] Result<std::vector<RemoteTorrent>> ParseTorrentList(std::string_view body);

/// The answer of /api/v2/torrents/trackers: the real trackers in the
/// client's order, without the entries that stand for DHT, PeX and LSD. A
/// tracker whose status is 0 ("disabled") is not enabled.
[[nodiscard]] Result<std::vector<RemoteTracker>> ParseTrackerList(std::string_view body);

/// What a call that changes the client answered: Ok for a 2xx status,
/// otherwise a text that says what the client refused, with its own short
/// message where it gave one ("Tracker not found").
[[nodiscard]] Status ReadEditAnswer(long status,  // NOLINT(google-runtime-int): libcurl's type
                                    std::string_view body);

/// `body` for an error text: its first line when short and printable,
/// otherwise empty.
[[nodiscard]] std::string ShortAnswerText(std::string_view body);

}  // namespace zarvel::qbittorrent
