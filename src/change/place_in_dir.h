// Where a file of a given base name lands inside a directory.
#pragma once

#include <string>
#include <string_view>

namespace zarvel {

/// `dir` without its trailing "/" characters, then "/", then the base name of
/// `path` (the part after its last "/"). Nothing else in `dir` is rewritten:
/// PlaceInDir("backup//", "t/a.torrent") is "backup/a.torrent", and a `dir`
/// of "/" gives "/a.torrent".
[[nodiscard]] std::string PlaceInDir(std::string_view dir, std::string_view path);

}  // namespace zarvel
