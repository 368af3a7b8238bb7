// Lexical path handling: no look at the file system.
#pragma once

#include <string>
#include <string_view>

namespace zarvel {

/// The shortest path naming the same file as `path` by text alone: runs of
/// "/" become one, "." elements go, an element other than ".." followed by
/// ".." goes with it, ".." right after the leading "/" of an absolute path
/// goes, and a trailing "/" is dropped. Leading ".." elements of a relative
/// path stay. An empty result is ".".
/// "./torrents/" -> "torrents", "a/../b" -> "b", "/../x" -> "/x".
std::string CleanPath(std::string_view path);

/// `dir`, "/" and `name` joined, then cleaned: JoinPath(".", "a") is "a".
std::string JoinPath(std::string_view dir, std::string_view name);

/// The folder that holds `path` by text alone: the part before its last "/",
/// "/" when that is the leading one, "." when `path` has no "/".
std::string DirName(std::string_view path);

/// The part of `path` after its last "/", or all of it when it has none;
/// empty when `path` ends in "/".
std::string_view BaseName(std::string_view path);

}  // namespace zarvel
