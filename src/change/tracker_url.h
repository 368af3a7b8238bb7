// The form in which tracker URLs are compared.
#pragma once

#include <string>
#include <string_view>

namespace zarvel {

/// The comparison form of a tracker URL, so that "http://" and "https://"
/// name the same tracker: when `url` contains "https://" anywhere, it
/// without its first 8 bytes; else when it contains "http://" anywhere, it
/// without its first 7 bytes; else `url` unchanged. Case-sensitive.
[[nodiscard]] std::string RemoveHttpPrefix(std::string_view url);

}  // namespace zarvel
