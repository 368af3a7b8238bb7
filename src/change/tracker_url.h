// The form in which tracker URLs are compared.
#pragma once

#include <string_view>

namespace zarvel {

/// The comparison form of a tracker URL, so that "http://" and "https://"
/// name the same tracker: when `url` contains "https://" anywhere, it
/// without its first 8 bytes; else when it contains "http://" anywhere, it
/// without its first 7 bytes; else `url` unchanged. Case-sensitive. The
/// result is a view into `url`: comparing costs no copy per torrent.
[[nodiscard]] std::string_view RemoveHttpPrefix(std::string_view url);

}  // namespace zarvel
